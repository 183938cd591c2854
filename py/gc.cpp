// The collected heap: areas of 16-byte blocks, conservative mark and sweep, finalisers, growth.
#include "py/gc.h"

#include <string.h>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/services.h"

#define AT_FREE (0)
#define AT_HEAD (1)
#define AT_TAIL (2)
#define AT_MARK (3)

#define POISON_BYTE (0xA5)
#define AREA_RECORD_BYTES (sizeof(ov_state_mem_area_t))

static size_t collect_count;

// Requests of several blocks remember, per size class, their last answer: no free run of at least
// n blocks starts in that area below pos. The next request of at least n blocks in the class starts
// its search there instead of at the free hint, so that filling a heap with long objects does not
// walk the same taken blocks again for every one. Allocating never makes a run, freeing lowers pos
// to where a run containing the freed blocks could begin, a sweep forgets everything.
typedef struct _run_memo_t {
    const ov_state_mem_area_t *area;
    size_t n;
    size_t pos;
} run_memo_t;
#define RUN_MEMO_EXACT (16)  // 2 to 15 blocks: one class each; then one class per power of two
#define RUN_MEMO_CLASSES (RUN_MEMO_EXACT + 28)
static run_memo_t run_memo[RUN_MEMO_CLASSES];
static uint64_t run_memo_live;  // bit c: class c has a memo with pos above 0
static_assert(RUN_MEMO_CLASSES <= 64, "one bit per class");

static inline size_t run_memo_class(size_t n) {
    return n < RUN_MEMO_EXACT ? n : RUN_MEMO_EXACT + (size_t)(31 - __builtin_clz((unsigned)n)) - 4;
}
// A freed block b lowers a memo only when b < pos + n - 1; run_memo_reach bounds that from above
// for every memo, so that frees above all of them cost nothing.
static size_t run_memo_reach;
static void run_memo_forget(void) {
    memset(run_memo, 0, sizeof(run_memo));
    run_memo_live = 0;
    run_memo_reach = 0;
}
static void run_memo_set(run_memo_t *m, const ov_state_mem_area_t *a, size_t n, size_t pos) {
    *m = {a, n, pos};
    uint64_t bit = (uint64_t)1 << (m - run_memo);
    run_memo_live = pos != 0 ? run_memo_live | bit : run_memo_live & ~bit;
    if (pos + n - 1 > run_memo_reach) {
        run_memo_reach = pos + n - 1;
    }
}
static void run_memo_note_freed(const ov_state_mem_area_t *a, size_t block) {
    if (block >= run_memo_reach) {
        return;
    }
    size_t reach = 0;
    for (uint64_t live = run_memo_live; live != 0; live &= live - 1) {
        unsigned c = (unsigned)__builtin_ctzll(live);
        run_memo_t *m = &run_memo[c];
        if (m->area == a) {
            size_t lowest = block + 1 >= m->n ? block + 1 - m->n : 0;
            if (lowest < m->pos) {
                m->pos = lowest;
                if (lowest == 0) {
                    run_memo_live &= ~((uint64_t)1 << c);
                    continue;
                }
            }
        }
        if (m->pos + m->n - 1 > reach) {
            reach = m->pos + m->n - 1;
        }
    }
    run_memo_reach = reach;
}

// ---- table access ----
static inline unsigned atb_get(const ov_state_mem_area_t *a, size_t block) {
    return (a->gc_alloc_table_start[block / GC_BLOCKS_PER_ATB] >> (2 * (block % GC_BLOCKS_PER_ATB))) & 3;
}
static inline void atb_set(ov_state_mem_area_t *a, size_t block, unsigned state) {
    uint8_t *byte = &a->gc_alloc_table_start[block / GC_BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % GC_BLOCKS_PER_ATB);
    *byte = (uint8_t)((*byte & ~(3u << shift)) | (state << shift));
}
static inline bool bit_get(const uint8_t *table, size_t block) { return (table[block / 8] >> (block % 8)) & 1; }
static inline void bit_set(uint8_t *table, size_t block, bool v) {
    if (v) {
        table[block / 8] |= (uint8_t)(1u << (block % 8));
    } else {
        table[block / 8] &= (uint8_t) ~(1u << (block % 8));
    }
}
static inline size_t area_blocks(const ov_state_mem_area_t *a) {
    return a->gc_alloc_table_byte_len * GC_BLOCKS_PER_ATB;
}

// The tables are also read 16 blocks at a time: table word i is bytes 4i..4i+3 read little-endian,
// so block 16i + k sits at bits 2k and 2k + 1 as in the bytes. Bytes past the table read as 0.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "collector: table words assume a little-endian processor"
#endif
#define ATB_WORD_BLOCKS (16)
#define FIELD_LOW_BITS (0x55555555u)
static inline uint32_t load_bytes(const uint8_t *p, size_t avail) {
    uint32_t w = 0;
    if (avail >= 4) {
        memcpy(&w, p, 4);
    } else {
        for (size_t i = 0; i < avail; i++) {
            w |= (uint32_t)p[i] << (8 * i);
        }
    }
    return w;
}
static inline void store_bytes(uint8_t *p, size_t avail, uint32_t w) {
    if (avail >= 4) {
        memcpy(p, &w, 4);
    } else {
        for (size_t i = 0; i < avail; i++) {
            p[i] = (uint8_t)(w >> (8 * i));
        }
    }
}
static inline uint32_t atb_word(const ov_state_mem_area_t *a, size_t wi) {
    return load_bytes(a->gc_alloc_table_start + 4 * wi, a->gc_alloc_table_byte_len - 4 * wi);
}
// Low bit of each field that is free (00), of each tail (10).
static inline uint32_t free_fields(uint32_t w) { return ~(w | (w >> 1)) & FIELD_LOW_BITS; }
static inline uint32_t tail_fields(uint32_t w) { return (w >> 1) & ~w & FIELD_LOW_BITS; }
static inline size_t field_index(uint32_t bits) { return (size_t)__builtin_ctz(bits) / 2; }

// The block after the allocation whose head (or some tail) is at block: the first later block that
// is no tail, or the end of the area.
static inline size_t alloc_end(const ov_state_mem_area_t *a, size_t block) {
    size_t n_blocks = area_blocks(a);
    size_t b = block + 1;
    if (b < n_blocks && atb_get(a, b) != AT_TAIL) {
        return b;  // one block: the common case
    }
    while (b < n_blocks) {
        size_t wi = b / ATB_WORD_BLOCKS;
        uint32_t other = ~tail_fields(atb_word(a, wi)) & (FIELD_LOW_BITS << (2 * (b % ATB_WORD_BLOCKS)));
        if (other != 0) {
            size_t e = wi * ATB_WORD_BLOCKS + field_index(other);
            return e < n_blocks ? e : n_blocks;
        }
        b = (wi + 1) * ATB_WORD_BLOCKS;
    }
    return n_blocks;
}

// Sets the entries of blocks [from, to) to state (free or tail), whole bytes at a time in the middle.
static void atb_fill(ov_state_mem_area_t *a, size_t from, size_t to, unsigned state) {
    while (from < to && from % GC_BLOCKS_PER_ATB != 0) {
        atb_set(a, from++, state);
    }
    if (from < to && to - from >= GC_BLOCKS_PER_ATB) {
        size_t bytes = (to - from) / GC_BLOCKS_PER_ATB;
        memset(a->gc_alloc_table_start + from / GC_BLOCKS_PER_ATB, state == AT_TAIL ? 0xAA : 0x00, bytes);
        from += bytes * GC_BLOCKS_PER_ATB;
    }
    while (from < to) {
        atb_set(a, from++, state);
    }
}
static inline uint8_t *block_ptr(const ov_state_mem_area_t *a, size_t block) {
    return a->gc_pool_start + block * BYTES_PER_BLOCK;
}

static ov_state_mem_area_t *first_area(void) { return &OV_STATE_MEM(area); }

static ov_state_mem_area_t *area_of(const void *ptr) {
    const uint8_t *p = (const uint8_t *)ptr;
    for (ov_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        if (a->gc_pool_start != nullptr && p >= a->gc_pool_start && p < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

static bool heap_locked(void) { return OV_STATE_CTX(gc_lock_depth) != 0; }

// Every pool lies in [pools_low, pools_low + pools_span); kept up to date as areas come and go.
static uintptr_t pools_low;
static uintptr_t pools_span;
static void note_pools(void) {
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (ov_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        if (a->gc_pool_start != nullptr) {
            low = (uintptr_t)a->gc_pool_start < low ? (uintptr_t)a->gc_pool_start : low;
            high = (uintptr_t)a->gc_pool_end > high ? (uintptr_t)a->gc_pool_end : high;
        }
    }
    pools_low = low;
    pools_span = high > low ? high - low : 0;
}

// ---- set-up ----
static void area_init(ov_state_mem_area_t *a, uint8_t *start, uint8_t *end) {
    end = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    memset(a, 0, sizeof(*a));
    if (end <= start) {
        return;
    }
    size_t total = (size_t)(end - start);
    size_t atb = ((total - 1) * 8) / 528;
    size_t bit_table = (atb * GC_BLOCKS_PER_ATB + 7) / 8;
    // The tables must end before the pool begins (true for every even-sized region; kept as a check).
    while (atb > 0 && atb + 1 + 2 * bit_table > total - atb * GC_BLOCKS_PER_ATB * BYTES_PER_BLOCK) {
        atb--;
        bit_table = (atb * GC_BLOCKS_PER_ATB + 7) / 8;
    }
    if (atb == 0) {
        return;
    }
    a->gc_alloc_table_start = start;
    a->gc_alloc_table_byte_len = atb;
    a->gc_finaliser_table_start = start + atb + 1;
    a->gc_collect_table_start = a->gc_finaliser_table_start + bit_table;
    a->gc_pool_end = end;
    a->gc_pool_start = end - atb * GC_BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    memset(start, 0, atb + 1 + 2 * bit_table);
}

void gc_init(void *start, void *end) {
    area_init(first_area(), (uint8_t *)start, (uint8_t *)end);
    note_pools();
    run_memo_forget();
    OV_STATE_CTX(gc_lock_depth) = 0;
    OV_STATE_MEM(gc_last_free_area) = first_area();
    OV_STATE_MEM(gc_auto_collect_enabled) = 1;
    OV_STATE_MEM(gc_stack_overflow) = false;
    OV_STATE_MEM(gc_sp) = 0;
}

void gc_add(void *start, void *end) {
    ov_state_mem_area_t *a = (ov_state_mem_area_t *)start;
    area_init(a, (uint8_t *)start + AREA_RECORD_BYTES, (uint8_t *)end);
    ov_state_mem_area_t *last = first_area();
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = a;
    note_pools();
}

void gc_deinit(void) {
    if (OV_STATE_MEM(gc_last_free_area) == nullptr) {
        return;
    }
    gc_sweep_all();
    memset(first_area(), 0, sizeof(ov_state_mem_area_t));
    note_pools();
    OV_STATE_MEM(gc_last_free_area) = nullptr;
}

void gc_lock(void) { OV_STATE_CTX(gc_lock_depth) += 2; }
void gc_unlock(void) { OV_STATE_CTX(gc_lock_depth) -= 2; }
bool gc_is_locked(void) { return heap_locked(); }
bool gc_alloc_possible(void) { return first_area()->gc_pool_start != nullptr; }
bool gc_ptr_on_heap(const void *ptr) { return area_of(ptr) != nullptr; }
size_t gc_collect_count(void) { return collect_count; }
size_t gc_area_count(void) {
    size_t n = 0;
    for (ov_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        n += a->gc_pool_start != nullptr;
    }
    return n;
}

// ---- marking ----
// The blocks that were marked while the mark stack was full (so not traced yet) lie in
// [overflow_low, overflow_high] of overflow_area, unless overflow_all: then the rescan visits
// every area whole. Recorded afresh at the first overflow after gc_stack_overflow was cleared.
static ov_state_mem_area_t *overflow_area;
static size_t overflow_low;
static size_t overflow_high;
static bool overflow_all;

static void push_or_overflow(ov_state_mem_area_t *a, size_t block) {
    size_t sp = OV_STATE_MEM(gc_sp);
    if (sp < GC_MARK_STACK_SIZE) {
        OV_STATE_MEM(gc_block_stack)[sp] = block;
        OV_STATE_MEM(gc_area_stack)[sp] = a;
        OV_STATE_MEM(gc_sp) = sp + 1;
        return;
    }
    if (!OV_STATE_MEM(gc_stack_overflow)) {
        OV_STATE_MEM(gc_stack_overflow) = true;
        overflow_area = a;
        overflow_low = overflow_high = block;
        overflow_all = false;
    } else if (a == overflow_area) {
        overflow_low = block < overflow_low ? block : overflow_low;
        overflow_high = block > overflow_high ? block : overflow_high;
    } else {
        overflow_all = true;
    }
}

// A word is a reference only when it points exactly at a head block of some pool. Most words are
// no references (small ints, interned names, pointers to constant data): the lowest and highest
// pool addresses weed them out before the areas are looked at.
static inline void mark_candidate(uintptr_t w) {
    ov_state_mem_area_t *a = first_area();
    if (w < (uintptr_t)a->gc_pool_start || w >= (uintptr_t)a->gc_pool_end) {
        a = area_of((const void *)w);
        if (a == nullptr) {
            return;
        }
    }
    size_t block = (w - (uintptr_t)a->gc_pool_start) / BYTES_PER_BLOCK;
    uint8_t *byte = &a->gc_alloc_table_start[block / GC_BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % GC_BLOCKS_PER_ATB);
    if (((*byte >> shift) & 3) == AT_HEAD) {
        *byte = (uint8_t)(*byte | (AT_MARK << shift));
        push_or_overflow(a, block);
    }
}
static inline void mark_word(uintptr_t w) {
    if ((w & (BYTES_PER_BLOCK - 1)) == 0 && w - pools_low < pools_span) {
        mark_candidate(w);
    }
}

static void scan_block_contents(ov_state_mem_area_t *a, size_t block) {
    if (!bit_get(a->gc_collect_table_start, block)) {
        return;
    }
    size_t end = alloc_end(a, block);
    const uintptr_t *w = (const uintptr_t *)block_ptr(a, block);
    const uintptr_t *w_end = (const uintptr_t *)block_ptr(a, end);
    for (; w < w_end; w++) {
        mark_word(*w);
    }
}

static void drain_mark_stack(void) {
    while (OV_STATE_MEM(gc_sp) > 0) {
        size_t sp = --OV_STATE_MEM(gc_sp);
        scan_block_contents(OV_STATE_MEM(gc_area_stack)[sp], OV_STATE_MEM(gc_block_stack)[sp]);
    }
}

void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        mark_word((uintptr_t)ptrs[i]);
        drain_mark_stack();
    }
}

void gc_collect_ptr(void *ptr) {
    mark_word((uintptr_t)ptr);
    drain_mark_stack();
}

void gc_collect_start(void) {
    OV_STATE_CTX(gc_lock_depth) |= 1;
    OV_STATE_MEM(gc_stack_overflow) = false;
    overflow_area = nullptr;
    overflow_all = true;
    OV_STATE_MEM(gc_sp) = 0;
    collect_count++;
}

void gc_collect_state_roots(void) {
    gc_collect_root((void **)OV_STATE_ROOT_START, OV_STATE_ROOT_WORDS);
    uint8_t *ps = OV_STATE_CTX(pystack_start);
    if (ps != nullptr) {
        gc_collect_root((void **)ps, (size_t)(OV_STATE_CTX(pystack_cur) - ps) / sizeof(void *));
    }
}

// Scanning the C stack reads words the sanitizer considers out of bounds (red zones, dead frames).
__attribute__((no_sanitize_address, noinline)) static void scan_stack_range(void **from, void **to) {
    for (void **p = from; p < to; p++) {
        mark_word((uintptr_t)*p);
    }
    drain_mark_stack();
}

// The callee-saved registers, one scratch register and the stack pointer, so that a heap pointer
// held only in a register is seen (glibc's setjmp would mangle them). With a floating-point unit
// the compiler may park words in s16-s31, so those are captured too.
#if defined(__thumb2__) && defined(__ARM_FP)
#define GC_REGS (10 + 16)
#else
#define GC_REGS (10)
#endif
extern "C" void gc_helper_get_regs(void **regs);
#if defined(__i386__)
// ebx, esi, edi, ebp, eax, esp, then four zero words.
asm(".text\n"
    ".globl gc_helper_get_regs\n"
    ".type gc_helper_get_regs, @function\n"
    "gc_helper_get_regs:\n"
    "    movl 4(%esp), %edx\n"
    "    movl %ebx, 0(%edx)\n"
    "    movl %esi, 4(%edx)\n"
    "    movl %edi, 8(%edx)\n"
    "    movl %ebp, 12(%edx)\n"
    "    movl %eax, 16(%edx)\n"
    "    movl %esp, 20(%edx)\n"
    "    movl $0, 24(%edx)\n"
    "    movl $0, 28(%edx)\n"
    "    movl $0, 32(%edx)\n"
    "    movl $0, 36(%edx)\n"
    "    ret\n"
    ".size gc_helper_get_regs, .-gc_helper_get_regs\n");
#elif defined(__thumb2__)
// r4-r11, r12, sp, then (with a floating-point unit) s16-s31.
asm(".text\n"
    ".syntax unified\n"
    ".thumb\n"
    ".globl gc_helper_get_regs\n"
    ".type gc_helper_get_regs, %function\n"
    ".thumb_func\n"
    "gc_helper_get_regs:\n"
    "    stm r0, {r4-r12}\n"
    "    mov r1, sp\n"
    "    str r1, [r0, #36]\n"
#if defined(__ARM_FP)
    "    add r1, r0, #40\n"
    "    vstm r1, {s16-s31}\n"
#endif
    "    bx lr\n"
    ".size gc_helper_get_regs, .-gc_helper_get_regs\n");
#else
#error "collector: no register capture for this processor"
#endif

__attribute__((noinline)) void gc_helper_collect_regs_and_stack(void) {
    void *regs[GC_REGS];
    gc_helper_get_regs(regs);
    char *top = OV_STATE_CTX(stack_top);
    if (top == nullptr || (char *)regs >= top) {
        scan_stack_range(regs, regs + GC_REGS);
        return;
    }
    scan_stack_range(regs, (void **)top);
}

__attribute__((weak)) size_t gc_get_max_new_split(void) { return port_heap_get_largest_free_size(); }

// ---- finalisers and sweep ----
static void run_finalisers(void) {
    for (ov_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        if (a->gc_pool_start == nullptr) {
            continue;
        }
        const uint8_t *fin = a->gc_finaliser_table_start;
        size_t fin_bytes = (area_blocks(a) + 7) / 8;
        for (size_t b = 0; b <= a->gc_last_used_block; b++) {
            if (b % 32 == 0 && load_bytes(fin + b / 8, fin_bytes - b / 8) == 0) {
                b += 31;  // 32 blocks without a finaliser
                continue;
            }
            if (!bit_get(fin, b) || atb_get(a, b) != AT_HEAD) {
                continue;
            }
            ov_obj_base_t *obj = (ov_obj_base_t *)block_ptr(a, b);
            if (obj->type != nullptr) {
                ov_obj_t dest[2];
                ov_load_method_maybe(OV_OBJ_FROM_PTR(obj), OV_QSTR___del__, dest);
                if (dest[0] != OV_OBJ_NULL) {
                    ov_call_function_1_protected(dest[0], dest[1]);
                }
            }
            bit_set(a->gc_finaliser_table_start, b, false);
        }
    }
}

// Frees the block and the tails that follow it.
static void free_run(ov_state_mem_area_t *a, size_t block) {
    size_t end = alloc_end(a, block);
    atb_fill(a, block, end, AT_FREE);
#ifdef TW_GC_STRESS
    memset(block_ptr(a, block), POISON_BYTE, (end - block) * BYTES_PER_BLOCK);
#endif
}

// Returns true when the area keeps at least one allocation. The table is swept a word (16 blocks)
// at a time: a marked head becomes a head; an unmarked head and the tails that follow it, in this
// word or carried over from the one before, become free.
static bool sweep_area(ov_state_mem_area_t *a) {
    size_t n_blocks = area_blocks(a);
    size_t last = a->gc_last_used_block < n_blocks ? a->gc_last_used_block : n_blocks - 1;
    size_t used_bytes = last / GC_BLOCKS_PER_ATB + 1;
    uint8_t *atb = a->gc_alloc_table_start;
    uint8_t *fin = a->gc_finaliser_table_start;
    size_t highest_kept = 0;
    bool kept = false;
    uint32_t carry = 0;  // 1: tails at the start of this word belong to a freed allocation
    for (size_t byte = 0; byte < used_bytes; byte += 4) {
        size_t avail = used_bytes - byte;
        uint32_t w = load_bytes(atb + byte, avail);
        if (w == 0) {
            carry = 0;
            continue;
        }
        if (w == 0xAAAAAAAAu && avail >= 4) {
            // sixteen tails: the middle of a long allocation, which lives or dies with its head
            if (carry != 0) {
                store_bytes(atb + byte, avail, 0);
#ifdef TW_GC_STRESS
                memset(block_ptr(a, byte * GC_BLOCKS_PER_ATB), POISON_BYTE, ATB_WORD_BLOCKS * BYTES_PER_BLOCK);
#endif
            } else {
                kept = true;
                highest_kept = byte * GC_BLOCKS_PER_ATB + ATB_WORD_BLOCKS - 1;
            }
            continue;
        }
        uint32_t lo = w & FIELD_LOW_BITS;
        uint32_t hi = (w >> 1) & FIELD_LOW_BITS;
        uint32_t heads = lo & ~hi;  // unmarked: they die
        uint32_t tails = hi & ~lo;
        uint32_t marked = lo & hi;
        // Each dead head's mark runs on over the tails after it (a prefix fill, doubling the
        // distance at each step: 1, 2, 4, 8 fields).
        uint32_t dead = heads | (carry & tails & 1u);
        uint32_t t = tails;
        dead |= (dead << 2) & t;
        t &= t << 2;
        dead |= (dead << 4) & t;
        t &= t << 4;
        dead |= (dead << 8) & t;
        t &= t << 8;
        dead |= (dead << 16) & t;
        carry = dead >> 30;
        uint32_t nw = w & ~(dead * 3u) & ~(marked << 1);
        if (nw != w) {
            store_bytes(atb + byte, avail, nw);
        }
        if (heads != 0) {
            // clear the finaliser bits of the dead heads: gather the field bits into 16 block bits
            uint32_t x = heads;
            x = (x | (x >> 1)) & 0x33333333u;
            x = (x | (x >> 2)) & 0x0F0F0F0Fu;
            x = (x | (x >> 4)) & 0x00FF00FFu;
            x = (x | (x >> 8)) & 0x0000FFFFu;
            fin[byte / 2] &= (uint8_t)~x;
            if ((x >> 8) != 0) {
                fin[byte / 2 + 1] &= (uint8_t) ~(x >> 8);
            }
        }
#ifdef TW_GC_STRESS
        for (uint32_t d = dead; d != 0; d &= d - 1) {
            memset(block_ptr(a, byte * GC_BLOCKS_PER_ATB + field_index(d)), POISON_BYTE, BYTES_PER_BLOCK);
        }
#endif
        if (nw != 0) {
            kept = true;
            highest_kept = byte * GC_BLOCKS_PER_ATB + (size_t)(31 - __builtin_clz(nw)) / 2;
        }
    }
    a->gc_last_used_block = highest_kept;
    return kept;
}

// Traces again from every marked block of area a in [from, to] (block numbers).
static void rescan_marked(ov_state_mem_area_t *a, size_t from, size_t to) {
    if (a->gc_pool_start == nullptr) {
        return;
    }
    if (to > a->gc_last_used_block) {
        to = a->gc_last_used_block;
    }
    for (size_t wi = from / ATB_WORD_BLOCKS; wi * ATB_WORD_BLOCKS <= to; wi++) {
        uint32_t w = atb_word(a, wi);
        uint32_t marked = w & (w >> 1) & FIELD_LOW_BITS;
        for (; marked != 0; marked &= marked - 1) {
            size_t b = wi * ATB_WORD_BLOCKS + field_index(marked);
            if (b >= from && b <= to) {
                scan_block_contents(a, b);
                drain_mark_stack();
            }
        }
    }
}

void gc_collect_end(void) {
    drain_mark_stack();
    while (OV_STATE_MEM(gc_stack_overflow)) {
        OV_STATE_MEM(gc_stack_overflow) = false;
        ov_state_mem_area_t *only = overflow_all ? nullptr : overflow_area;
        size_t low = overflow_low;
        size_t high = overflow_high;
        overflow_area = nullptr;  // a flag set with no overflow recorded means a whole rescan
        overflow_all = true;
        if (only != nullptr) {
            rescan_marked(only, low, high);
            continue;
        }
        for (ov_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
            rescan_marked(a, 0, SIZE_MAX);
        }
    }
    run_finalisers();
    ov_state_mem_area_t *prev = nullptr;
    for (ov_state_mem_area_t *a = first_area(); a != nullptr;) {
        ov_state_mem_area_t *next = a->next;
        bool kept = a->gc_pool_start != nullptr && sweep_area(a);
        if (prev != nullptr && !kept) {
            prev->next = next;  // an emptied extra area goes back to the port heap
            port_free(a);
        } else {
            a->gc_last_free_atb_index = 0;
            prev = a;
        }
        a = next;
    }
    note_pools();
    OV_STATE_MEM(gc_last_free_area) = first_area();
    run_memo_forget();
    OV_STATE_CTX(gc_lock_depth) &= (uint16_t)~1u;
}

void gc_sweep_all(void) {
    OV_STATE_CTX(gc_lock_depth) |= 1;
    OV_STATE_MEM(gc_stack_overflow) = false;
    OV_STATE_MEM(gc_sp) = 0;
    gc_collect_end();
}

// ---- allocation ----
// First fit from the free hint (or from where the size class's memo says runs can begin): the
// table is read a word at a time; a word whose blocks are all taken is passed over whole, one whose
// blocks are all free adds 16 to the run, and in a mixed word the free and taken stretches are
// found with bit counts. This finds the same run as walking block by block. The blocks past the
// end of the table read as free; they lie at its very end, so a run that reaches them means none.
static bool find_block(ov_state_mem_area_t *a, size_t *start) {
    size_t n_blocks = area_blocks(a);
    size_t s = a->gc_last_free_atb_index * GC_BLOCKS_PER_ATB;
    if (s >= n_blocks) {
        return false;
    }
    size_t n_words = (n_blocks + ATB_WORD_BLOCKS - 1) / ATB_WORD_BLOCKS;
    size_t wi = s / ATB_WORD_BLOCKS;
    uint32_t f = free_fields(atb_word(a, wi)) & (FIELD_LOW_BITS << (2 * (s % ATB_WORD_BLOCKS)));
    while (f == 0) {
        if (++wi == n_words) {
            return false;
        }
        f = free_fields(atb_word(a, wi));
    }
    size_t b = wi * ATB_WORD_BLOCKS + field_index(f);
    *start = b;
    return b < n_blocks;
}

static bool find_run(ov_state_mem_area_t *a, size_t n, size_t *start) {
    if (n == 1) {
        return find_block(a, start);
    }
    size_t n_blocks = area_blocks(a);
    size_t s = a->gc_last_free_atb_index * GC_BLOCKS_PER_ATB;
    run_memo_t *memo = &run_memo[run_memo_class(n)];
    if (memo->area == a && n >= memo->n && memo->pos > s) {
        s = memo->pos;
    }
    if (s < n_blocks && n <= n_blocks - s) {
        size_t n_words = (n_blocks + ATB_WORD_BLOCKS - 1) / ATB_WORD_BLOCKS;
        uint32_t from = FIELD_LOW_BITS << (2 * (s % ATB_WORD_BLOCKS));  // first word: blocks >= s
        size_t run = 0;
        size_t run_start = 0;
        for (size_t wi = s / ATB_WORD_BLOCKS; wi < n_words; wi++) {
            size_t base = wi * ATB_WORD_BLOCKS;
            uint32_t f = free_fields(atb_word(a, wi)) & from;
            from = FIELD_LOW_BITS;
            if (f == FIELD_LOW_BITS) {
                if (run == 0) {
                    run_start = base;
                }
                run += ATB_WORD_BLOCKS;
            } else if (f == 0) {
                run = 0;
                continue;
            } else {
                size_t k = 0;
                while (k < ATB_WORD_BLOCKS) {
                    uint32_t rest = f >> (2 * k);
                    if ((rest & 1) == 0) {
                        run = 0;
                        if (rest == 0) {
                            break;
                        }
                        k += field_index(rest);
                        continue;
                    }
                    uint32_t taken = ~rest & (FIELD_LOW_BITS >> (2 * k));
                    size_t len = taken != 0 ? field_index(taken) : ATB_WORD_BLOCKS - k;
                    if (run == 0) {
                        run_start = base + k;
                    }
                    run += len;
                    if (run >= n) {
                        break;
                    }
                    k += len;
                    if (k < ATB_WORD_BLOCKS) {
                        run = 0;
                    }
                }
            }
            if (run >= n) {
                if (run_start + n > n_blocks) {
                    break;
                }
                run_memo_set(memo, a, n, run_start);
                *start = run_start;
                return true;
            }
        }
    }
    run_memo_set(memo, a, n, n_blocks);
    return false;
}

// The bytes of an area (record and tables included) that holds t blocks.
static size_t area_bytes_for_blocks(size_t t) {
    size_t r = OV_ALIGN_UP(t, 4);
    if (r > (SIZE_MAX - 68) / 17) {
        return SIZE_MAX;
    }
    size_t bytes = 16 * r + r / 4 + 2 * ((r + 7) / 8) + 68;
    return bytes & ~(size_t)15;
}

static size_t total_blocks(void) {
    size_t t = 0;
    for (ov_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        t += area_blocks(a);
    }
    return t;
}

static bool grow_heap(size_t n_blocks) {
    size_t needed = area_bytes_for_blocks(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (needed == SIZE_MAX || avail < needed) {
        return false;
    }
    size_t want = area_bytes_for_blocks(total_blocks());
    size_t size = want > needed ? want : needed;
    if (size > avail) {
        size = avail;
    }
    void *block = port_malloc(size, false);
    if (block == nullptr) {
        return false;
    }
    gc_add(block, (uint8_t *)block + size);
    return true;
}

static void *search(size_t n, ov_state_mem_area_t **found_area, size_t *found_block) {
    for (ov_state_mem_area_t *a = OV_STATE_MEM(gc_last_free_area); a != nullptr; a = a->next) {
        if (a->gc_pool_start == nullptr) {
            continue;
        }
        size_t start;
        if (find_run(a, n, &start)) {
            *found_area = a;
            *found_block = start;
            return block_ptr(a, start);
        }
        if (n == 1) {
            a->gc_last_free_atb_index = a->gc_alloc_table_byte_len;
        }
    }
    return nullptr;
}

// keep_bytes: the caller writes the first keep_bytes itself, so only the rest is zeroed.
__attribute__((noinline)) static void *gc_alloc_any(size_t n_bytes, unsigned int alloc_flags, size_t keep_bytes);

#ifndef TW_GC_STRESS
// Two blocks (heap ints with their digits, small tuples) when the first free pair at or after
// where find_run would start lies in that table word: the same run find_run picks (a pair across
// into the next word, or none, is left to it), and the same memo afterwards.
static void *alloc_pair_in_word(ov_state_mem_area_t *a, unsigned int alloc_flags) {
    size_t n_blocks = area_blocks(a);
    size_t s = a->gc_last_free_atb_index * GC_BLOCKS_PER_ATB;
    run_memo_t *memo = &run_memo[run_memo_class(2)];
    if (memo->area == a && memo->n <= 2 && memo->pos > s) {
        s = memo->pos;
    }
    if (s + 1 >= n_blocks) {
        return nullptr;
    }
    size_t wi = s / ATB_WORD_BLOCKS;
    uint32_t f = free_fields(atb_word(a, wi)) & (FIELD_LOW_BITS << (2 * (s % ATB_WORD_BLOCKS)));
    uint32_t pair = f & (f >> 2);  // field k and k + 1 both free (k < 15)
    if (pair == 0) {
        return nullptr;
    }
    size_t start = wi * ATB_WORD_BLOCKS + field_index(pair);
    if (start + 1 >= n_blocks) {
        return nullptr;
    }
    run_memo_set(memo, a, 2, start);
    if (start + 1 > a->gc_last_used_block) {
        a->gc_last_used_block = start + 1;
    }
    atb_set(a, start, AT_HEAD);
    atb_set(a, start + 1, AT_TAIL);
    void *ptr = block_ptr(a, start);
    memset(ptr, 0, 2 * BYTES_PER_BLOCK);
    uint8_t bit = (uint8_t)(1u << (start % 8));
    uint8_t *fin = &a->gc_finaliser_table_start[start / 8];
    uint8_t *col = &a->gc_collect_table_start[start / 8];
    *fin = (uint8_t)((*fin & ~bit) | ((alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) ? bit : 0));
    *col = (uint8_t)((*col & ~bit) | ((alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) ? 0 : bit));
    return ptr;
}
#endif

// One block with a free block in the hint's own table byte is the common request: it is served
// here, the rest by gc_alloc_any (same answer: the hint is exact for single blocks).
void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
#ifndef TW_GC_STRESS
    ov_state_mem_area_t *a = OV_STATE_MEM(gc_last_free_area);
    if (n_bytes - 1 < BYTES_PER_BLOCK && OV_STATE_CTX(gc_lock_depth) == 0 && a != nullptr) {
        size_t hint = a->gc_last_free_atb_index;
        if (hint < a->gc_alloc_table_byte_len) {
            uint8_t *byte = &a->gc_alloc_table_start[hint];
            uint32_t f = free_fields(*byte) & 0x55u;
            if (f != 0) {
                unsigned shift = (unsigned)__builtin_ctz(f);
                *byte = (uint8_t)(*byte | (AT_HEAD << shift));
                size_t start = hint * GC_BLOCKS_PER_ATB + shift / 2;
                a->gc_last_free_atb_index = (start + 1) / GC_BLOCKS_PER_ATB;
                if (start > a->gc_last_used_block) {
                    a->gc_last_used_block = start;
                }
                void *ptr = block_ptr(a, start);
                memset(ptr, 0, BYTES_PER_BLOCK);
                uint8_t bit = (uint8_t)(1u << (start % 8));
                uint8_t *fin = &a->gc_finaliser_table_start[start / 8];
                uint8_t *col = &a->gc_collect_table_start[start / 8];
                *fin = (uint8_t)((*fin & ~bit) | ((alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) ? bit : 0));
                *col = (uint8_t)((*col & ~bit) | ((alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) ? 0 : bit));
                return ptr;
            }
        }
    } else if (n_bytes - 1 < 2 * BYTES_PER_BLOCK && OV_STATE_CTX(gc_lock_depth) == 0 && a != nullptr &&
               a->gc_pool_start != nullptr) {
        void *ptr = alloc_pair_in_word(a, alloc_flags);
        if (ptr != nullptr) {
            return ptr;
        }
    }
#endif
    return gc_alloc_any(n_bytes, alloc_flags, 0);
}

static void *gc_alloc_any(size_t n_bytes, unsigned int alloc_flags, size_t keep_bytes) {
    if (n_bytes == 0 || n_bytes > SIZE_MAX - (BYTES_PER_BLOCK - 1)) {
        return nullptr;
    }
    size_t n = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    if (heap_locked()) {
        return nullptr;
    }
    if (OV_STATE_MEM(gc_last_free_area) == nullptr) {
        ov_fatal_reset(OV_FATAL_GC_ALLOC_OUTSIDE_VM);
    }
#ifdef TW_GC_STRESS
    if (OV_STATE_MEM(gc_auto_collect_enabled)) {
        gc_collect();
    }
#endif
    ov_state_mem_area_t *a = OV_STATE_MEM(gc_last_free_area);
    size_t start = 0;
    void *ptr;
    if (n == 1 && a->gc_pool_start != nullptr && find_block(a, &start)) {
        ptr = block_ptr(a, start);
    } else {
        ptr = search(n, &a, &start);
    }
    if (ptr == nullptr && OV_STATE_MEM(gc_auto_collect_enabled)) {
        gc_collect();
        ptr = search(n, &a, &start);
    }
    if (ptr == nullptr && grow_heap(n)) {
        ptr = search(n, &a, &start);
    }
    if (ptr == nullptr) {
        return nullptr;
    }
    size_t end = start + n - 1;
    if (n == 1) {
        OV_STATE_MEM(gc_last_free_area) = a;
        a->gc_last_free_atb_index = (end + 1) / GC_BLOCKS_PER_ATB;
    }
    if (end > a->gc_last_used_block) {
        a->gc_last_used_block = end;
    }
    atb_set(a, start, AT_HEAD);
    if (n == 1) {
        memset(ptr, 0, BYTES_PER_BLOCK);
    } else if (n == 2) {
        atb_set(a, end, AT_TAIL);
        memset(ptr, 0, 2 * BYTES_PER_BLOCK);
    } else {
        atb_fill(a, start + 1, end + 1, AT_TAIL);
        size_t keep = keep_bytes < n * BYTES_PER_BLOCK ? keep_bytes : n * BYTES_PER_BLOCK;
        memset((uint8_t *)ptr + keep, 0, n * BYTES_PER_BLOCK - keep);
    }
    uint8_t bit = (uint8_t)(1u << (start % 8));
    uint8_t *fin = &a->gc_finaliser_table_start[start / 8];
    uint8_t *col = &a->gc_collect_table_start[start / 8];
    *fin = (uint8_t)((*fin & ~bit) | ((alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) ? bit : 0));
    *col = (uint8_t)((*col & ~bit) | ((alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) ? 0 : bit));
    return ptr;
}

// The area and block of an allocation's head, or false when ptr is no head.
static bool head_of(const void *ptr, ov_state_mem_area_t **area, size_t *block) {
    ov_state_mem_area_t *a = area_of(ptr);
    if (a == nullptr || ((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) != 0) {
        return false;
    }
    size_t b = ((const uint8_t *)ptr - a->gc_pool_start) / BYTES_PER_BLOCK;
    unsigned s = atb_get(a, b);
    if (s != AT_HEAD && !(s == AT_MARK && (OV_STATE_CTX(gc_lock_depth) & 1))) {
        return false;
    }
    *area = a;
    *block = b;
    return true;
}

static void note_freed(ov_state_mem_area_t *a, size_t block) {
    if (a != OV_STATE_MEM(gc_last_free_area)) {
        OV_STATE_MEM(gc_last_free_area) = first_area();
    }
    if (block / GC_BLOCKS_PER_ATB < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = block / GC_BLOCKS_PER_ATB;
    }
    run_memo_note_freed(a, block);
}

void gc_free(void *ptr) {
    if (ptr == nullptr || (OV_STATE_CTX(gc_lock_depth) & ~1u) != 0) {
        return;
    }
    ov_state_mem_area_t *a;
    size_t b;
    if (!head_of(ptr, &a, &b)) {
        return;  // not the head of a live allocation: caller error, ignored
    }
    bit_set(a->gc_finaliser_table_start, b, false);
    note_freed(a, b);
    free_run(a, b);
}

size_t gc_nbytes(const void *ptr) {
    ov_state_mem_area_t *a;
    size_t b;
    if (!head_of(ptr, &a, &b)) {
        return 0;
    }
    return (alloc_end(a, b) - b) * BYTES_PER_BLOCK;
}

bool gc_has_finaliser(const void *ptr) {
    ov_state_mem_area_t *a;
    size_t b;
    return head_of(ptr, &a, &b) && bit_get(a->gc_finaliser_table_start, b);
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (heap_locked() || n_bytes > SIZE_MAX - (BYTES_PER_BLOCK - 1)) {
        return nullptr;
    }
    ov_state_mem_area_t *a;
    size_t b;
    if (!head_of(ptr, &a, &b)) {
        return nullptr;
    }
    size_t new_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    size_t n_area = area_blocks(a);
    size_t have = alloc_end(a, b) - b;
    size_t free_after = 0;
    while (have + free_after < new_blocks && b + have + free_after < n_area &&
           atb_get(a, b + have + free_after) == AT_FREE) {
        free_after++;
    }
    if (new_blocks == have) {
        return ptr;
    }
    if (new_blocks < have) {
        note_freed(a, b + new_blocks);
        free_run(a, b + new_blocks);  // the surplus tail blocks
        return ptr;
    }
    if (have + free_after >= new_blocks) {
        atb_fill(a, b + have, b + new_blocks, AT_TAIL);
        if (b + new_blocks - 1 > a->gc_last_used_block) {
            a->gc_last_used_block = b + new_blocks - 1;
        }
        memset(block_ptr(a, b + have), 0, (new_blocks - have) * BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(a->gc_finaliser_table_start, b)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(a->gc_collect_table_start, b)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    // the old blocks are copied over the new run's start, so only the rest needs zeroing
    void *fresh = gc_alloc_any(n_bytes, flags, have * BYTES_PER_BLOCK);
    if (fresh == nullptr) {
        return nullptr;
    }
    memcpy(fresh, ptr, have * BYTES_PER_BLOCK);
    gc_free(ptr);
    return fresh;
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (ov_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        if (a->gc_pool_start == nullptr) {
            continue;
        }
        size_t n_blocks = area_blocks(a);
        info->total += (size_t)(a->gc_pool_end - a->gc_pool_start);
        size_t run_free = 0;
        for (size_t b = 0; b < n_blocks;) {
            unsigned s = atb_get(a, b);
            if (s == AT_FREE) {
                run_free++;
                if (run_free > info->max_free) {
                    info->max_free = run_free;
                }
                b++;
                continue;
            }
            run_free = 0;
            size_t len = 1;
            while (b + len < n_blocks && atb_get(a, b + len) == AT_TAIL) {
                len++;
            }
            info->used += len;
            info->num_1block += len == 1;
            info->num_2block += len == 2;
            if (len > info->max_block) {
                info->max_block = len;
            }
            b += len;
        }
    }
    info->used *= BYTES_PER_BLOCK;
    info->free = info->total - info->used;
    info->max_new_split = gc_get_max_new_split();
}

// ---- the Python stack ----
void ov_pystack_init(void *start, void *end) {
    OV_STATE_CTX(pystack_start) = (uint8_t *)start;
    OV_STATE_CTX(pystack_end) = (uint8_t *)end;
    OV_STATE_CTX(pystack_cur) = (uint8_t *)start;
}

void *ov_pystack_alloc(size_t n_bytes) {
    uint8_t *cur = OV_STATE_CTX(pystack_cur);
    size_t room = (size_t)(OV_STATE_CTX(pystack_end) - cur);
    if (n_bytes > room || OV_ALIGN_UP(n_bytes, 8) > room) {
        ov_raise_type_arg(&ov_type_RuntimeError, OV_OBJ_NEW_QSTR(OV_QSTR_pystack_x20_exhausted));
    }
    OV_STATE_CTX(pystack_cur) = cur + OV_ALIGN_UP(n_bytes, 8);
    return cur;
}

void ov_pystack_free(void *ptr) {
    uint8_t *p = (uint8_t *)ptr;
    if (p >= OV_STATE_CTX(pystack_start) && p <= OV_STATE_CTX(pystack_cur)) {
        OV_STATE_CTX(pystack_cur) = p;
    }
}

void ov_pystack_realloc(void *ptr, size_t n_bytes) {
    ov_pystack_free(ptr);
    ov_pystack_alloc(n_bytes);
}

size_t ov_pystack_usage(void) { return (size_t)(OV_STATE_CTX(pystack_cur) - OV_STATE_CTX(pystack_start)); }
size_t ov_pystack_limit(void) { return (size_t)(OV_STATE_CTX(pystack_end) - OV_STATE_CTX(pystack_start)); }

// ---- the C stack ----
__attribute__((noinline)) void ov_stack_ctrl_init(void) {
    volatile char here = 0;
    OV_STATE_CTX(stack_top) = (char *)&here;
}

void ov_stack_set_top(void *top) { OV_STATE_CTX(stack_top) = (char *)top; }
void ov_stack_set_limit(size_t limit) { OV_STATE_CTX(stack_limit) = limit; }

__attribute__((noinline)) size_t ov_stack_usage(void) {
    volatile char here = 0;
    return (size_t)(OV_STATE_CTX(stack_top) - (char *)&here);
}

void ov_cstack_check(void) {
    if (OV_STATE_CTX(stack_limit) != 0 && ov_stack_usage() >= OV_STATE_CTX(stack_limit)) {
        ov_raise_recursion_depth();
    }
}
