// The path pass of the .orv verifier (see persistentcode_verify.h).
//
// States are kept at leaders (offset 0, jump and handler targets, and the instructions after the
// ones whose outcome depends on a run-time value); between leaders a working copy is walked
// straight on. A leader keeps one state per shape (depth, handler records, the VM's own words in
// place): states of the same shape are joined, others are kept apart, so a finally body is
// followed once for each way it can be entered. Every instruction may raise (a call, an
// allocation, an interrupt at a check point), so each one also flows into the handler the VM's
// exception path would pick.
#include "py/persistentcode_verify.h"

#include <string.h>

#include "py/misc.h"
#include "py/runtime.h"

namespace {

typedef uint32_t kind_t;

// Sorts of object word, as a set.
constexpr kind_t K_NULL = 0x001;
constexpr kind_t K_NONE = 0x002;
constexpr kind_t K_SINT = 0x004;
constexpr kind_t K_STR = 0x008;
constexpr kind_t K_TUPLE = 0x010;
constexpr kind_t K_LIST = 0x020;
constexpr kind_t K_DICT = 0x040;
constexpr kind_t K_SET = 0x080;
constexpr kind_t K_EXC = 0x100;
constexpr kind_t K_CELL = 0x200;
constexpr kind_t K_OTHER = 0x400;
constexpr kind_t K_FALSE = 0x800;
// Any object a Python operation can hand back (a cell never escapes to Python code).
constexpr kind_t K_ANY = K_NONE | K_SINT | K_STR | K_TUPLE | K_LIST | K_DICT | K_SET | K_EXC | K_OTHER | K_FALSE;
// Objects that are neither an exception nor a class: an exception match on one is always false.
constexpr kind_t K_NEVER_MATCHES = K_NONE | K_SINT | K_STR | K_TUPLE | K_LIST | K_DICT | K_SET | K_FALSE;

// The VM's own words: tag in bits 24-30, payload below.
constexpr kind_t K_SPECIAL = 0x80000000u;
enum : uint32_t { T_JUNK = 1, T_RET, T_UNW, T_DEST, T_ITER };
constexpr kind_t special(uint32_t tag, uint32_t payload) { return K_SPECIAL | (tag << 24) | payload; }
constexpr uint32_t tag_of(kind_t k) { return (k >> 24) & 0x7F; }
constexpr uint32_t payload_of(kind_t k) { return k & 0xFFFFFF; }
constexpr kind_t K_JUNK = special(T_JUNK, 0);  // a word nothing may read
constexpr kind_t K_RET = special(T_RET, 0);    // the -1 marker of a return through a finally

constexpr bool is_simple(kind_t k) { return k != 0 && (k & K_SPECIAL) == 0; }
// The markers are small ints: objects like any other.
constexpr bool is_marker(kind_t k) { return (k & K_SPECIAL) && (tag_of(k) == T_RET || tag_of(k) == T_UNW); }
// An object operand: never null, never a cell.
constexpr bool is_obj(kind_t k) { return (is_simple(k) && (k & (K_NULL | K_CELL)) == 0) || is_marker(k); }
// An object or the null word (the operands where null has a meaning).
constexpr bool is_objn(kind_t k) { return (is_simple(k) && (k & K_CELL) == 0) || is_marker(k); }
constexpr bool is_iter(kind_t k) { return (k & K_SPECIAL) && tag_of(k) == T_ITER; }

constexpr kind_t join(kind_t a, kind_t b) { return a == b ? a : (is_simple(a) && is_simple(b)) ? (a | b) : K_JUNK; }

// 0: the word is never a small int, 1: always, 2: either.
unsigned small_int_ness(kind_t k) {
    if (k & K_SPECIAL) {
        uint32_t t = tag_of(k);
        return (t == T_RET || t == T_UNW) ? 1 : 2;  // a code address may be odd
    }
    if (k == K_SINT) {
        return 1;
    }
    return (k & K_SINT) ? 2 : 0;
}

struct rec_t {
    uint32_t handler;  // offset of the handler
    uint16_t val;      // value-stack depth the handler restores
    uint8_t is_finally;
    uint8_t pad;
};

struct vhdr_t {
    uint32_t off;
    uint32_t next;  // next state at the same leader, + 1; 0 ends
    uint16_t depth;
    uint8_t n_rec;
    uint8_t queued;
};

constexpr uint32_t kMaxVariants = 64;  // states of different shape at one leader
constexpr uint32_t kMaxRecords = 64;   // handler nesting the pass follows
constexpr uint32_t kMaxForks = 32;
constexpr uint32_t kMaxStateWords = 8192;  // locals and value stack of one function

struct fv_t {
    const ov_flow_input_t *in;
    uint32_t room, n_locals, n_exc;
    size_t ssz;  // bytes of one state
    // leaders
    uint8_t *is_leader;  // bitmap over offsets
    uint32_t *leaders;   // sorted offsets
    uint32_t n_leaders;
    uint32_t *heads;  // per leader: first state + 1
    uint32_t *n_var;  // per leader: states kept
    // states
    byte *pool;
    uint32_t n_states, cap_states;
    uint32_t *work;
    uint32_t n_work, cap_work;
    uint64_t steps, budget;
    byte *scratch;   // one state for building successors
    byte *escratch;  // one state for building a handler's entry
    byte *w;         // the working state of the walk
    uint32_t need_cells;
};

inline vhdr_t *hdr(byte *s) { return (vhdr_t *)s; }
inline kind_t *slots(byte *s) { return (kind_t *)(s + sizeof(vhdr_t)); }
inline kind_t *locals(const fv_t *v, byte *s) { return slots(s) + v->room; }
inline rec_t *recs(const fv_t *v, byte *s) { return (rec_t *)(locals(v, s) + v->n_locals); }
inline byte *state_at(fv_t *v, uint32_t id) { return v->pool + (size_t)id * v->ssz; }

bool leader(const fv_t *v, uint32_t off) { return (v->is_leader[off / 8] >> (off % 8)) & 1; }
void mark(fv_t *v, uint32_t off) { v->is_leader[off / 8] |= (uint8_t)(1u << (off % 8)); }

int32_t leader_index(const fv_t *v, uint32_t off) {
    uint32_t lo = 0, hi = v->n_leaders;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (v->leaders[mid] < off) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return (lo < v->n_leaders && v->leaders[lo] == off) ? (int32_t)lo : -1;
}

bool same_shape(const fv_t *v, byte *a, byte *b) {
    vhdr_t *ha = hdr(a), *hb = hdr(b);
    if (ha->depth != hb->depth || ha->n_rec != hb->n_rec ||
        memcmp(recs(v, a), recs(v, b), ha->n_rec * sizeof(rec_t)) != 0) {
        return false;
    }
    const kind_t *sa = slots(a), *sb = slots(b);
    for (uint32_t i = 0; i < ha->depth; i++) {
        if (((sa[i] | sb[i]) & K_SPECIAL) && sa[i] != sb[i]) {
            return false;
        }
    }
    return true;
}

bool queue(fv_t *v, uint32_t id) {
    byte *s = state_at(v, id);
    if (hdr(s)->queued) {
        return true;
    }
    if (v->n_work == v->cap_work) {
        uint32_t cap = v->cap_work * 2;
        v->work = m_renew(uint32_t, v->work, v->cap_work, cap);
        v->cap_work = cap;
    }
    hdr(s)->queued = 1;
    v->work[v->n_work++] = id;
    return true;
}

// Flows state s (its depth, records, kinds) into offset off, a leader.
bool flow_to(fv_t *v, uint32_t off, byte *s) {
    if (off >= v->in->code_len) {
        return false;
    }
    int32_t li = leader_index(v, off);
    if (li < 0) {
        return false;  // every target was marked: cannot happen
    }
    for (uint32_t id = v->heads[li]; id != 0;) {
        byte *t = state_at(v, id - 1);
        if (same_shape(v, s, t)) {
            bool changed = false;
            kind_t *ts = slots(t), *ss = slots(s);
            for (uint32_t i = 0; i < hdr(s)->depth; i++) {
                kind_t j = join(ts[i], ss[i]);
                changed |= j != ts[i];
                ts[i] = j;
            }
            kind_t *tl = locals(v, t), *sl = locals(v, s);
            for (uint32_t i = 0; i < v->n_locals; i++) {
                kind_t j = join(tl[i], sl[i]);
                changed |= j != tl[i];
                tl[i] = j;
            }
            return changed ? queue(v, id - 1) : true;
        }
        id = hdr(t)->next;
    }
    if (v->n_var[li] >= kMaxVariants) {
        return false;
    }
    if (v->n_states == v->cap_states) {
        uint32_t cap = v->cap_states * 2;
        // s may point into the pool (it never does: callers pass the scratch or working state)
        v->pool = m_renew(byte, v->pool, v->cap_states * v->ssz, (size_t)cap * v->ssz);
        v->cap_states = cap;
    }
    uint32_t id = v->n_states++;
    byte *t = state_at(v, id);
    memcpy(t, s, v->ssz);
    hdr(t)->off = off;
    hdr(t)->queued = 0;
    hdr(t)->next = v->heads[li];
    v->heads[li] = id + 1;
    v->n_var[li]++;
    return queue(v, id);
}

// The handler the VM's exception path picks for an exception at ip: records whose handler lies at
// or before ip are running and are passed over. Slots from junk_from up may have been overwritten
// by the instruction before it raised.
bool exc_edge(fv_t *v, byte *s, uint32_t ip, uint32_t junk_from) {
    uint32_t r = hdr(s)->n_rec;
    rec_t *rs = recs(v, s);
    while (r > 0 && rs[r - 1].handler <= ip) {
        r--;
    }
    if (r == 0) {
        return true;  // leaves the function
    }
    const rec_t *rec = &rs[r - 1];
    if (rec->val + 1u > v->room) {
        return false;
    }
    byte *e = v->escratch;
    memcpy(e, s, v->ssz);
    uint32_t d = hdr(s)->depth;
    uint32_t keep = d < junk_from ? d : junk_from;
    kind_t *es = slots(e);
    for (uint32_t i = keep; i < rec->val; i++) {
        es[i] = K_JUNK;
    }
    es[rec->val] = K_EXC;
    hdr(e)->depth = (uint16_t)(rec->val + 1);
    hdr(e)->n_rec = (uint8_t)r;
    return flow_to(v, rec->handler, e);
}

// The VM's unwinding, for a return (is_ret; top is the value, of kind top) or an unwinding jump
// to dest with count (levels in bits 6-0, bit 7 drops an iterator). s holds depth d with the value
// or destination on top; n_rec records remain; ip is the instruction that unwinds. The unwinding
// writes only the top word, so s itself is read, never changed; where the drop of a running
// finally's marker depends on a word that may or may not be a small int, both are followed.
bool unwind(fv_t *v, byte *s, uint32_t d0, uint32_t n_rec0, uint32_t ip, bool is_ret, kind_t top, uint32_t dest,
            uint32_t count0) {
    struct fork_t {
        uint32_t d, r, count, low;
    };
    fork_t forks[kMaxForks];
    uint32_t n_forks = 0;
    forks[n_forks++] = {d0, n_rec0, count0, d0 - 1};
    const rec_t *rs = recs(v, s);
    const kind_t *ss = slots(s);
    while (n_forks > 0) {
        fork_t f = forks[--n_forks];
        bool done = false;
        while (!done) {
            bool more = is_ret ? f.r > 0 : (f.count & 0x7F) != 0;
            if (!more) {
                break;
            }
            if (!is_ret) {
                f.count--;
            }
            if (f.r == 0) {
                return false;  // the VM would leave more levels than there are
            }
            const rec_t *rec = &rs[f.r - 1];
            if (rec->is_finally && rec->handler > ip) {
                // Runs the finally with (value, -1) or (destination, count) on its stack.
                if (rec->val + 2u > v->room) {
                    return false;
                }
                byte *e = v->scratch;
                memcpy(e, s, v->ssz);
                kind_t *es = slots(e);
                for (uint32_t i = f.low; i < rec->val; i++) {
                    es[i] = join(es[i], top);
                }
                es[rec->val] = top;
                es[rec->val + 1] = is_ret ? K_RET : special(T_UNW, f.count);
                hdr(e)->depth = (uint16_t)(rec->val + 2);
                hdr(e)->n_rec = (uint8_t)f.r;
                if (!flow_to(v, rec->handler, e)) {
                    return false;
                }
                done = true;
                break;
            }
            if (rec->is_finally) {
                // Leaving a running finally drops its marker: one word, or two under a small int.
                if (f.d < 2) {
                    return false;
                }
                kind_t below = ss[f.d - 2];
                if (f.d - 2 >= f.low) {
                    below = join(below, top);
                }
                unsigned si = small_int_ness(below);
                if (si == 2) {
                    if (n_forks == kMaxForks || f.d < 3) {
                        return false;
                    }
                    fork_t g = f;
                    g.d -= 2;
                    g.low = g.d - 1 < g.low ? g.d - 1 : g.low;
                    g.r--;
                    forks[n_forks++] = g;
                    f.d -= 1;
                } else {
                    uint32_t drop = si == 1 ? 2 : 1;
                    if (f.d < drop + 1) {
                        return false;
                    }
                    f.d -= drop;
                }
                f.low = f.d - 1 < f.low ? f.d - 1 : f.low;
            }
            f.r--;
        }
        if (done || is_ret) {
            continue;  // a return that leaves every record ends the call
        }
        // The jump: the destination is popped, then the iterator's words when asked.
        uint32_t d = f.d - 1;
        if (f.count & 0x80) {
            if (d < OV_OBJ_ITER_BUF_NSLOTS) {
                return false;
            }
            d -= OV_OBJ_ITER_BUF_NSLOTS;
        }
        byte *e = v->scratch;
        memcpy(e, s, v->ssz);
        kind_t *es = slots(e);
        for (uint32_t i = f.low; i < d; i++) {
            es[i] = join(es[i], top);
        }
        hdr(e)->depth = (uint16_t)d;
        hdr(e)->n_rec = (uint8_t)f.r;
        if (!flow_to(v, dest, e)) {
            return false;
        }
        // A pending interrupt is raised at the check point after the jump.
        if (!exc_edge(v, e, ip, f.low)) {
            return false;
        }
    }
    return true;
}

// ---- the walk ----

kind_t const_kind(ov_obj_t o) {
    if (o == ov_const_none) {
        return K_NONE;
    }
    if (ov_obj_is_small_int(o)) {
        return K_SINT;
    }
    if (ov_obj_is_exact_type(o, &ov_type_tuple)) {
        return K_TUPLE;
    }
    return K_OTHER;
}

uint32_t local_of(const ov_bc_insn_t *in) {
    switch (ov_bc_handler_of(in->op)) {
        case OV_BC_H_LOAD_FAST_MULTI: return in->op - OV_BC_LOAD_FAST_MULTI;
        case OV_BC_H_STORE_FAST_MULTI: return in->op - OV_BC_STORE_FAST_MULTI;
        default: return in->arg;
    }
}

// One instruction on the working state. *next_ok: execution goes on to the next instruction with
// the working state; otherwise every successor was flowed here.
bool step(fv_t *v, uint32_t off, const ov_bc_insn_t *in, bool *next_ok) {
    byte *w = v->w;
    vhdr_t *h = hdr(w);
    kind_t *st = slots(w);
    kind_t *lo = locals(v, w);
    rec_t *rs = recs(v, w);
    const ov_flow_input_t *fin = v->in;
    uint32_t d = h->depth;
    const uint32_t next = off + in->len;
    const uint32_t room = v->room;
    *next_ok = false;

#define NEED(n)                  \
    do {                         \
        if (d < (uint32_t)(n)) { \
            return false;        \
        }                        \
    } while (0)
#define AT(i) st[d - 1 - (i)]  // i words below the top
#define CHECK(c)          \
    do {                  \
        if (!(c)) {       \
            return false; \
        }                 \
    } while (0)
#define PUSH(k)           \
    do {                  \
        kind_t k_ = (k);  \
        if (d >= room) {  \
            return false; \
        }                 \
        st[d] = k_;       \
        d++;              \
    } while (0)
#define SETD() (h->depth = (uint16_t)d)
#define ALL_OBJ(from, n)                                  \
    do {                                                  \
        for (uint32_t i_ = 0; i_ < (uint32_t)(n); i_++) { \
            CHECK(is_obj(AT((from) + i_)));               \
        }                                                 \
    } while (0)

    // The exception path: every instruction may raise before it has changed the records. Most
    // write their result only once nothing can raise any more; these may have written over their
    // operands (and the words above) first.
    {
        uint32_t written = 0;
        switch (ov_bc_handler_of(in->op)) {
            case OV_BC_H_UNPACK_SEQUENCE:
            case OV_BC_H_UNPACK_EX:
            case OV_BC_H_GET_ITER_STACK:
            case OV_BC_H_LOAD_METHOD:
            case OV_BC_H_SETUP_WITH: written = 1; break;
            case OV_BC_H_WITH_CLEANUP: written = 2; break;
            case OV_BC_H_LOAD_SUPER_METHOD: written = 3; break;
            default: break;
        }
        CHECK(exc_edge(v, w, off, d > written ? d - written : 0));
    }

    switch (ov_bc_handler_of(in->op)) {
        case OV_BC_H_LOAD_CONST_FALSE: PUSH(K_FALSE); break;
        case OV_BC_H_LOAD_CONST_TRUE:
        case OV_BC_H_LOAD_BUILD_CLASS: PUSH(K_OTHER); break;
        case OV_BC_H_LOAD_CONST_NONE: PUSH(K_NONE); break;
        case OV_BC_H_LOAD_NULL: PUSH(K_NULL); break;
        case OV_BC_H_LOAD_CONST_SMALL_INT:
        case OV_BC_H_LOAD_CONST_SMALL_INT_MULTI: PUSH(K_SINT | K_OTHER); break;
        case OV_BC_H_LOAD_CONST_STRING: PUSH(K_STR); break;
        case OV_BC_H_LOAD_CONST_OBJ: PUSH(const_kind(fin->obj_table[in->arg])); break;
        case OV_BC_H_LOAD_NAME:
        case OV_BC_H_LOAD_GLOBAL: PUSH(K_ANY); break;
        case OV_BC_H_LOAD_FAST_N:
        case OV_BC_H_LOAD_FAST_MULTI: {
            kind_t k = lo[local_of(in)];
            CHECK(is_simple(k));
            if (k == K_NULL) {
                return true;  // always unbound: raises
            }
            PUSH(k & ~K_NULL);
            break;
        }
        case OV_BC_H_LOAD_DEREF:
            CHECK(lo[in->arg] == K_CELL);
            PUSH(K_ANY);
            break;
        case OV_BC_H_STORE_FAST_N:
        case OV_BC_H_STORE_FAST_MULTI:
            NEED(1);
            CHECK(is_simple(AT(0)));
            lo[local_of(in)] = AT(0);
            d--;
            break;
        case OV_BC_H_STORE_DEREF:
            NEED(1);
            CHECK(lo[in->arg] == K_CELL && is_objn(AT(0)));
            d--;
            break;
        case OV_BC_H_DELETE_FAST:
            CHECK(is_simple(lo[in->arg]));
            if (lo[in->arg] == K_NULL) {
                return true;  // always unbound: raises
            }
            lo[in->arg] = K_NULL;
            break;
        case OV_BC_H_DELETE_DEREF: CHECK(lo[in->arg] == K_CELL); break;
        case OV_BC_H_STORE_NAME:
        case OV_BC_H_STORE_GLOBAL:
            NEED(1);
            CHECK(is_obj(AT(0)));
            d--;
            break;
        case OV_BC_H_DELETE_NAME:
        case OV_BC_H_DELETE_GLOBAL: break;
        case OV_BC_H_LOAD_ATTR:
        case OV_BC_H_GET_ITER:
        case OV_BC_H_UNARY_OP_MULTI:
            NEED(1);
            CHECK(is_obj(AT(0)));
            AT(0) = K_ANY;
            break;
        case OV_BC_H_LOAD_METHOD:
            NEED(1);
            CHECK(is_obj(AT(0)));
            AT(0) = K_ANY;
            PUSH(K_ANY | K_NULL);
            break;
        case OV_BC_H_LOAD_SUPER_METHOD:
            NEED(3);
            ALL_OBJ(0, 3);
            d--;
            AT(1) = K_ANY;
            AT(0) = K_ANY | K_NULL;
            break;
        case OV_BC_H_STORE_ATTR:
            NEED(2);
            CHECK(is_obj(AT(0)) && is_objn(AT(1)));
            d -= 2;
            break;
        case OV_BC_H_IMPORT_NAME:
            NEED(2);
            ALL_OBJ(0, 2);
            d--;
            AT(0) = K_ANY;
            break;
        case OV_BC_H_IMPORT_FROM:
            NEED(1);
            CHECK(is_obj(AT(0)));
            PUSH(K_ANY);
            break;
        case OV_BC_H_IMPORT_STAR:
        case OV_BC_H_POP_JUMP_IF_TRUE:
        case OV_BC_H_POP_JUMP_IF_FALSE:
            NEED(1);
            CHECK(is_obj(AT(0)));
            if (ov_bc_handler_of(in->op) != OV_BC_H_IMPORT_STAR) {
                bool is_false = AT(0) == K_FALSE;
                bool jumps_on_true = ov_bc_handler_of(in->op) == OV_BC_H_POP_JUMP_IF_TRUE;
                d--;
                SETD();
                CHECK(exc_edge(v, w, off, d));  // the check point after the jump
                if (!(is_false && jumps_on_true)) {
                    CHECK(flow_to(v, (uint32_t)in->target, w));
                }
                if (is_false && !jumps_on_true) {
                    return true;  // always jumps
                }
                break;
            }
            d--;
            break;
        case OV_BC_H_JUMP_IF_TRUE_OR_POP:
        case OV_BC_H_JUMP_IF_FALSE_OR_POP:
            NEED(1);
            CHECK(is_obj(AT(0)));
            CHECK(flow_to(v, (uint32_t)in->target, w));
            CHECK(exc_edge(v, w, off, d));
            d--;
            SETD();
            CHECK(exc_edge(v, w, off, d));
            break;
        case OV_BC_H_BUILD_TUPLE:
        case OV_BC_H_BUILD_LIST:
        case OV_BC_H_BUILD_SET: {
            NEED(in->arg);
            ALL_OBJ(0, in->arg);
            d -= in->arg;
            unsigned hk = ov_bc_handler_of(in->op);
            PUSH(hk == OV_BC_H_BUILD_TUPLE ? K_TUPLE : hk == OV_BC_H_BUILD_LIST ? K_LIST : K_SET);
            break;
        }
        case OV_BC_H_BUILD_MAP: PUSH(K_DICT); break;
        case OV_BC_H_STORE_MAP:
            NEED(3);
            ALL_OBJ(0, 3);
            d -= 2;
            break;
        case OV_BC_H_BUILD_SLICE: {
            CHECK(in->arg == 2 || in->arg == 3);
            NEED(in->arg);
            ALL_OBJ(0, in->arg);
            // A subscript right after it may take the slice from the C stack (and is then skipped):
            // its operands are read here.
            byte nx = fin->code[next];
            uint32_t dd = d - (in->arg - 2);  // start and stop on top
            if (nx == OV_BC_LOAD_SUBSCR || nx == OV_BC_STORE_SUBSCR) {
                uint32_t n_sub = nx == OV_BC_LOAD_SUBSCR ? 3 : 4;
                CHECK(dd >= n_sub && is_obj(st[dd - 3]) && (n_sub == 3 || is_objn(st[dd - 4])));
                CHECK(exc_edge(v, w, next, d));
            }
            d -= in->arg - 1;
            AT(0) = K_OTHER;
            break;
        }
        case OV_BC_H_LOAD_SUBSCR:
            NEED(2);
            ALL_OBJ(0, 2);
            d--;
            AT(0) = K_ANY;
            break;
        case OV_BC_H_STORE_SUBSCR:
            NEED(3);
            CHECK(is_obj(AT(0)) && is_obj(AT(1)) && is_objn(AT(2)));
            d -= 3;
            break;
        case OV_BC_H_STORE_COMP: {
            uint32_t idx = in->arg >> 2, t = in->arg & 3;
            uint32_t n_items = t == 1 ? 2 : 1;
            NEED(idx + 1);
            NEED(n_items);
            CHECK(idx >= n_items);
            ALL_OBJ(0, n_items);
            CHECK(AT(idx) == (t == 0 ? K_LIST : t == 1 ? K_DICT : K_SET));
            d -= n_items;
            break;
        }
        case OV_BC_H_UNPACK_SEQUENCE:
            NEED(1);
            CHECK(is_obj(AT(0)));
            d--;
            for (uint32_t i = 0; i < in->arg; i++) {
                PUSH(K_ANY);
            }
            break;
        case OV_BC_H_UNPACK_EX: {
            CHECK(in->arg < 0x10000);
            NEED(1);
            CHECK(is_obj(AT(0)));
            d--;
            uint32_t n = (in->arg & 0xFF) + (in->arg >> 8) + 1;
            for (uint32_t i = 0; i < n; i++) {
                PUSH(K_ANY);
            }
            break;
        }
        case OV_BC_H_MAKE_FUNCTION:
            CHECK(fin->child_need_cells[in->arg] == 0);
            PUSH(K_OTHER);
            break;
        case OV_BC_H_MAKE_FUNCTION_DEFARGS:
            CHECK(fin->child_need_cells[in->arg] == 0);
            NEED(2);
            CHECK(is_objn(AT(0)) && is_objn(AT(1)));
            d--;
            AT(0) = K_OTHER;
            break;
        case OV_BC_H_MAKE_CLOSURE:
        case OV_BC_H_MAKE_CLOSURE_DEFARGS: {
            uint32_t k = in->byte_arg;
            uint32_t extra = ov_bc_handler_of(in->op) == OV_BC_H_MAKE_CLOSURE_DEFARGS ? 2 : 0;
            NEED(k + extra);
            CHECK(fin->child_need_cells[in->arg] <= k);
            // The closed-over words from the bottom: the ones the child reads as cells must be cells.
            for (uint32_t i = 0; i < k; i++) {
                kind_t c = st[d - k + i];
                CHECK(i < fin->child_need_cells[in->arg] ? c == K_CELL : (is_obj(c) || c == K_CELL));
            }
            if (extra) {
                CHECK(is_objn(AT(k)) && is_objn(AT(k + 1)));
            }
            d -= k + extra;
            PUSH(K_OTHER);
            break;
        }
        case OV_BC_H_CALL_FUNCTION:
        case OV_BC_H_CALL_FUNCTION_VAR_KW:
        case OV_BC_H_CALL_METHOD:
        case OV_BC_H_CALL_METHOD_VAR_KW: {
            unsigned hk = ov_bc_handler_of(in->op);
            bool var = hk == OV_BC_H_CALL_FUNCTION_VAR_KW || hk == OV_BC_H_CALL_METHOD_VAR_KW;
            bool meth = hk == OV_BC_H_CALL_METHOD || hk == OV_BC_H_CALL_METHOD_VAR_KW;
            uint32_t n_pos = in->arg & 0xFF, n_kw = (in->arg >> 8) & 0xFF;
            uint32_t n = (var ? 1 : 0) + 2 * n_kw + n_pos + (meth ? 2 : 1);
            NEED(n);
            uint32_t i = 0;
            if (var) {
                CHECK(is_objn(AT(0)));  // the bitmap of star arguments: only its bits are read
                i = 1;
            }
            for (uint32_t j = 0; j < n_kw; j++, i += 2) {
                // (name, value); under a star call a null name marks a ** mapping
                kind_t name = AT(i + 1);
                CHECK(is_obj(AT(i)) && is_simple(name) && (name & ~(var ? (K_STR | K_NULL) : K_STR)) == 0);
            }
            ALL_OBJ(i, n_pos);
            i += n_pos;
            if (meth) {
                CHECK(is_objn(AT(i)));
                i++;
            }
            CHECK(is_obj(AT(i)));
            d -= n - 1;
            AT(0) = K_ANY;
            if (hk == OV_BC_H_CALL_METHOD) {
                SETD();
                CHECK(exc_edge(v, w, off, d - 1));  // the check point after the call
            }
            break;
        }
        case OV_BC_H_JUMP: CHECK(flow_to(v, (uint32_t)in->target, w)); return true;
        case OV_BC_H_SETUP_EXCEPT:
        case OV_BC_H_SETUP_FINALLY:
        case OV_BC_H_SETUP_WITH: {
            CHECK(h->n_rec < v->n_exc && h->n_rec < kMaxRecords);
            bool with = ov_bc_handler_of(in->op) == OV_BC_H_SETUP_WITH;
            if (with) {
                // (obj) -> (__exit__, self or null) with the record, then __enter__'s result
                NEED(1);
                CHECK(is_obj(AT(0)));
                AT(0) = K_ANY;
                PUSH(K_ANY | K_NULL);
            }
            rec_t *r = &rs[h->n_rec];
            r->handler = (uint32_t)in->target;
            r->val = (uint16_t)d;
            r->is_finally = ov_bc_handler_of(in->op) != OV_BC_H_SETUP_EXCEPT;
            r->pad = 0;
            h->n_rec++;
            if (with) {
                PUSH(K_ANY);
            }
            break;
        }
        case OV_BC_H_POP_EXCEPT_JUMP:
            CHECK(h->n_rec >= 1);
            h->n_rec--;
            CHECK(flow_to(v, (uint32_t)in->target, w));
            CHECK(exc_edge(v, w, off, d));
            return true;
        case OV_BC_H_WITH_CLEANUP: {
            NEED(3);
            kind_t t = AT(0);
            CHECK(t != K_JUNK && !is_iter(t) && !((t & K_SPECIAL) && tag_of(t) == T_DEST));
            CHECK(!(is_simple(t) && (t & (K_NULL | K_CELL))));
            byte *e = v->scratch;
            // None: (__exit__, self, None) -> None
            if (is_simple(t) && (t & K_NONE)) {
                CHECK(d + 2 <= room && is_obj(AT(2)) && is_objn(AT(1)));
                memcpy(e, w, v->ssz);
                slots(e)[d - 3] = K_NONE;
                hdr(e)->depth = (uint16_t)(d - 2);
                CHECK(flow_to(v, next, e));
            }
            // A marker: (__exit__, self, value, marker) -> (value, marker)
            if (small_int_ness(t) != 0) {
                NEED(4);
                CHECK(d + 1 <= room && is_obj(AT(3)) && is_objn(AT(2)));
                memcpy(e, w, v->ssz);
                slots(e)[d - 4] = AT(1);
                slots(e)[d - 3] = t == K_RET || (t & K_SPECIAL) ? t : K_SINT;
                hdr(e)->depth = (uint16_t)(d - 2);
                CHECK(flow_to(v, next, e));
            }
            // An exception: (__exit__, self, exc) -> None when swallowed, else exc
            kind_t rest = is_simple(t) ? (t & ~(K_NONE | K_SINT)) : 0;
            if (rest != 0) {
                CHECK(d + 2 <= room && is_obj(AT(2)) && is_objn(AT(1)));
                memcpy(e, w, v->ssz);
                slots(e)[d - 3] = rest | K_NONE;
                hdr(e)->depth = (uint16_t)(d - 2);
                CHECK(flow_to(v, next, e));
            }
            return true;
        }
        case OV_BC_H_END_FINALLY: {
            CHECK(h->n_rec >= 1);
            NEED(1);
            h->n_rec--;
            kind_t t = AT(0);
            if (t & K_SPECIAL) {
                uint32_t tg = tag_of(t);
                CHECK(tg == T_RET || tg == T_UNW);
                NEED(2);
                d--;
                SETD();
                if (tg == T_RET) {
                    CHECK(is_simple(AT(0)) && !(AT(0) & K_NULL));
                    return unwind(v, w, d, h->n_rec, off, true, AT(0), 0, 0);
                }
                kind_t dst = AT(0);
                CHECK((dst & K_SPECIAL) && tag_of(dst) == T_DEST);
                return unwind(v, w, d, h->n_rec, off, false, dst, payload_of(dst), payload_of(t));
            }
            // None carries on; an exception is raised again; nothing else may be here.
            CHECK(is_simple(t) && (t & ~(K_NONE | K_EXC)) == 0);
            if (t & K_EXC) {
                CHECK(exc_edge(v, w, off, d));
            }
            if (!(t & K_NONE)) {
                return true;
            }
            d--;
            SETD();
            CHECK(flow_to(v, next, w));
            return true;
        }
        case OV_BC_H_UNWIND_JUMP:
            PUSH(special(T_DEST, (uint32_t)in->target));
            SETD();
            return unwind(v, w, d, h->n_rec, off, false, AT(0), (uint32_t)in->target, in->byte_arg);
        case OV_BC_H_RETURN_VALUE:
            NEED(1);
            CHECK(is_simple(AT(0)) && !(AT(0) & K_NULL));  // a class body returns its __class__ cell
            return unwind(v, w, d, h->n_rec, off, true, AT(0), 0, 0);
        case OV_BC_H_GET_ITER_STACK:
            NEED(1);
            CHECK(is_obj(AT(0)));
            d--;
            for (uint32_t i = 0; i < OV_OBJ_ITER_BUF_NSLOTS; i++) {
                PUSH(special(T_ITER, i));
            }
            break;
        case OV_BC_H_FOR_ITER: {
            NEED(OV_OBJ_ITER_BUF_NSLOTS);
            // The four words GET_ITER_STACK made, or (null, iterator, -, -) as a comprehension
            // that is handed its iterator sets them up.
            const kind_t *blk = &st[d - OV_OBJ_ITER_BUF_NSLOTS];
            if (blk[0] == K_NULL) {
                CHECK(is_obj(blk[1]));
            } else {
                for (uint32_t i = 0; i < OV_OBJ_ITER_BUF_NSLOTS; i++) {
                    CHECK(blk[i] == special(T_ITER, i));
                }
            }
            h->depth = (uint16_t)(d - OV_OBJ_ITER_BUF_NSLOTS);
            CHECK(flow_to(v, (uint32_t)in->target, w));
            PUSH(K_ANY);
            break;
        }
        case OV_BC_H_RAISE_LAST: return true;
        case OV_BC_H_RAISE_OBJ:
            NEED(1);
            CHECK(is_obj(AT(0)));
            return true;
        case OV_BC_H_RAISE_FROM:
            NEED(2);
            ALL_OBJ(0, 2);
            return true;
        case OV_BC_H_YIELD_VALUE:
            CHECK(fin->sig->scope_flags & SCOPE_FLAG_GENERATOR);
            NEED(1);
            CHECK(is_obj(AT(0)));
            AT(0) = K_ANY;  // the value sent in
            break;
        case OV_BC_H_YIELD_FROM:
            CHECK(fin->sig->scope_flags & SCOPE_FLAG_GENERATOR);
            NEED(2);
            ALL_OBJ(0, 2);
            // Suspended here, it is resumed here with the value sent in on top.
            if (AT(0) != K_ANY) {
                kind_t was = AT(0);
                AT(0) = K_ANY;
                CHECK(flow_to(v, off, w));
                AT(0) = was;
            }
            d--;
            AT(0) = K_ANY;
            break;
        case OV_BC_H_BINARY_OP_MULTI: {
            NEED(2);
            ALL_OBJ(0, 2);
            // A marker, like any small int, never matches an exception class: the finally code
            // tells an exception from a return or jump this way.
            kind_t lhs = AT(1);
            bool never = in->op - OV_BC_BINARY_OP_MULTI == OV_BINARY_OP_EXCEPTION_MATCH &&
                         (is_marker(lhs) || (is_simple(lhs) && (lhs & ~K_NEVER_MATCHES) == 0));
            d--;
            AT(0) = never ? K_FALSE : K_ANY;
            break;
        }
        case OV_BC_H_DUP_TOP:
            NEED(1);
            CHECK(!is_iter(AT(0)));
            PUSH(AT(0));
            break;
        case OV_BC_H_DUP_TOP_TWO:
            NEED(2);
            CHECK(!is_iter(AT(0)) && !is_iter(AT(1)));
            PUSH(AT(1));
            PUSH(AT(1));
            break;
        case OV_BC_H_POP_TOP:
            NEED(1);
            d--;
            break;
        case OV_BC_H_ROT_TWO: {
            NEED(2);
            CHECK(!is_iter(AT(0)) && !is_iter(AT(1)));
            kind_t t = AT(0);
            AT(0) = AT(1);
            AT(1) = t;
            break;
        }
        case OV_BC_H_ROT_THREE: {
            // The VM refuses to reach below the stack or below the innermost record's words: raises.
            if (d < 3 || (h->n_rec > 0 && d < rs[h->n_rec - 1].val + 2u)) {
                return true;
            }
            CHECK(!is_iter(AT(0)) && !is_iter(AT(1)) && !is_iter(AT(2)));
            kind_t t = AT(0);
            AT(0) = AT(1);
            AT(1) = AT(2);
            AT(2) = t;
            break;
        }
        default: return false;
    }
    SETD();
    *next_ok = true;
    return true;
}

// An argument the code uses as a cell without making it one must arrive as a cell.
void need_arg_cell(const ov_flow_input_t *in, uint32_t local, uint32_t *need) {
    for (uint32_t c = 0; c < in->n_cell; c++) {
        if (in->cells[c] == local) {
            return;
        }
    }
    if (local < in->sig->n_pos_args && local + 1 > *need) {
        *need = local + 1;
    }
}

// Walks from the state with the given id until the path ends or reaches a leader.
bool walk(fv_t *v, uint32_t id) {
    memcpy(v->w, state_at(v, id), v->ssz);
    uint32_t off = hdr(v->w)->off;
    for (;;) {
        // Bigger states cost more per step: the pass stays linear in the work it does.
        v->steps += 1 + (v->room + v->n_locals) / 64;
        if (v->steps > v->budget) {
            return false;
        }
        ov_bc_insn_t in;
        if (!ov_bc_decode_insn(v->in->code, v->in->code_len, off, &in)) {
            return false;
        }
        bool next_ok;
        if (!step(v, off, &in, &next_ok)) {
            return false;
        }
        if (!next_ok) {
            return true;
        }
        off += in.len;
        if (off >= v->in->code_len) {
            return false;  // runs off the end of the code
        }
        if (leader(v, off)) {
            return flow_to(v, off, v->w);
        }
    }
}

}  // namespace

bool ov_flow_verify(const ov_flow_input_t *in, uint32_t *need_cells) {
    const uint32_t code_len = in->code_len;
    const ov_bc_signature_t *sig = in->sig;
    if (code_len == 0 || code_len > 0xFFFFFF || in->room + in->n_locals > kMaxStateWords || in->n_exc > kMaxRecords) {
        return false;
    }
    fv_t v;
    memset(&v, 0, sizeof(v));
    v.in = in;
    v.room = in->room;
    v.n_locals = in->n_locals;
    v.n_exc = in->n_exc;
    v.ssz = OV_ALIGN_UP(sizeof(vhdr_t) + (v.room + v.n_locals) * sizeof(kind_t) + v.n_exc * sizeof(rec_t), 4);

    // Leaders, and the arguments used as cells without being made cells here.
    size_t bm_len = (code_len + 7) / 8;
    v.is_leader = m_new0(uint8_t, bm_len);
    uint8_t *starts = m_new0(uint8_t, bm_len);
    mark(&v, 0);
    uint32_t need = 0;
    uint32_t n_args = sig->n_pos_args + sig->n_kwonly_args;
    ov_bc_insn_t insn;
    for (uint32_t off = 0; off < code_len; off += insn.len) {
        if (!ov_bc_decode_insn(in->code, code_len, off, &insn)) {
            return false;
        }
        starts[off / 8] |= (uint8_t)(1u << (off % 8));
        switch (insn.fmt) {
            case OV_BC_FMT_JUMP_S:
            case OV_BC_FMT_JUMP_U:
            case OV_BC_FMT_JUMP_S_BYTE:
                if ((uint32_t)insn.target >= code_len) {
                    return false;
                }
                mark(&v, (uint32_t)insn.target);
                break;
            default: break;
        }
        switch (ov_bc_handler_of(insn.op)) {
            case OV_BC_H_WITH_CLEANUP:
            case OV_BC_H_END_FINALLY:
                if (off + insn.len < code_len) {
                    mark(&v, off + insn.len);
                }
                break;
            case OV_BC_H_YIELD_FROM: mark(&v, off); break;
            case OV_BC_H_LOAD_DEREF:
            case OV_BC_H_STORE_DEREF:
            case OV_BC_H_DELETE_DEREF: need_arg_cell(in, insn.arg, &need); break;
            case OV_BC_H_MAKE_CLOSURE:
            case OV_BC_H_MAKE_CLOSURE_DEFARGS: {
                // Closed-over arguments passed on to a child that reads them as cells: the words
                // come from the LOAD_FASTs just before (the path pass checks what they hold).
                uint32_t child_need = insn.arg < in->n_children ? in->child_need_cells[insn.arg] : 0;
                uint32_t at = off;
                for (uint32_t p = insn.byte_arg; p-- > 0 && at > 0;) {
                    do {
                        at--;
                    } while (at > 0 && !((starts[at / 8] >> (at % 8)) & 1));
                    byte op = in->code[at];
                    uint32_t local;
                    if (op >= OV_BC_LOAD_FAST_MULTI && op < OV_BC_LOAD_FAST_MULTI + OV_BC_FAST_MULTI_COUNT) {
                        local = op - OV_BC_LOAD_FAST_MULTI;
                    } else if (op == OV_BC_LOAD_FAST_N) {
                        const byte *q = in->code + at + 1;
                        local = ov_decode_uint(&q);
                    } else {
                        break;
                    }
                    if (p < child_need) {
                        need_arg_cell(in, local, &need);
                    }
                }
                break;
            }
            default: break;
        }
    }
    m_del(uint8_t, starts, bm_len);
    for (uint32_t c = 0; c < in->n_cell; c++) {
        if (in->cells[c] < need) {
            m_del(uint8_t, v.is_leader, bm_len);
            return false;  // a closed-over cell made a cell again
        }
    }
    for (uint32_t off = 0; off < code_len; off++) {
        v.n_leaders += leader(&v, off);
    }
    v.leaders = m_new(uint32_t, v.n_leaders);
    v.heads = m_new0(uint32_t, v.n_leaders);
    v.n_var = m_new0(uint32_t, v.n_leaders);
    for (uint32_t off = 0, i = 0; off < code_len; off++) {
        if (leader(&v, off)) {
            v.leaders[i++] = off;
        }
    }
    v.cap_states = v.n_leaders + 8;
    v.pool = m_new(byte, (size_t)v.cap_states * v.ssz);
    v.cap_work = v.cap_states;
    v.work = m_new(uint32_t, v.cap_work);
    v.scratch = m_new(byte, v.ssz * 3);
    v.escratch = v.scratch + v.ssz;
    v.w = v.scratch + 2 * v.ssz;
    v.budget = (uint64_t)code_len * 64 + 4096;

    // The state at entry: arguments bound (a missing default leaves null), *args a tuple,
    // **kwargs a dict, the cell list made cells, closed-over arguments cells, the rest null.
    byte *e = v.scratch;
    memset(e, 0, v.ssz);
    kind_t *lo = locals(&v, e);
    for (uint32_t i = 0; i < v.n_locals; i++) {
        lo[i] = i < n_args ? (K_ANY | K_NULL) : K_NULL;
    }
    uint32_t star = n_args;
    if (sig->scope_flags & SCOPE_FLAG_VARARGS) {
        if (star < v.n_locals) {
            lo[star] = K_TUPLE;
        }
        star++;
    }
    if ((sig->scope_flags & SCOPE_FLAG_VARKEYWORDS) && star < v.n_locals) {
        lo[star] = K_DICT;
    }
    for (uint32_t i = 0; i < need; i++) {
        lo[i] = K_CELL;  // only those the code reads as cells
    }
    for (uint32_t c = 0; c < in->n_cell; c++) {
        if (in->cells[c] < v.n_locals) {
            lo[in->cells[c]] = K_CELL;
        }
    }
    bool ok = flow_to(&v, 0, e);
    while (ok && v.n_work > 0) {
        uint32_t id = v.work[--v.n_work];
        hdr(state_at(&v, id))->queued = 0;
        ok = walk(&v, id);
    }
    m_del(byte, v.scratch, v.ssz * 3);
    m_del(uint32_t, v.work, v.cap_work);
    m_del(byte, v.pool, (size_t)v.cap_states * v.ssz);
    m_del(uint32_t, v.n_var, v.n_leaders);
    m_del(uint32_t, v.heads, v.n_leaders);
    m_del(uint32_t, v.leaders, v.n_leaders);
    m_del(uint8_t, v.is_leader, bm_len);
    *need_cells = need;
    return ok;
}
