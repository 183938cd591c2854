// collections.deque: a bounded ring of object words.
//
// The ring has maxlen + 1 slots and keeps one unused, so empty is i_get == i_put. Slots not
// holding an item are null (pops and dropped items clear theirs).
#include <string.h>

#include "py/argcheck.h"
#include "py/objdeque.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Implements a double-ended queue over a fixed-size array, so pushes and pops at either end take
// constant time. The constructor sizes the array once and fills it through the same append path
// that Python callers use, so a starting iterable longer than the limit is trimmed or refused just
// as later appends are. Left-end operations move i_get and right-end ones move i_put; a push onto
// a full ring also moves the opposite index to drop an item. Length, indexing and iteration are
// all derived from these two indexes, which must both stay below alloc.
static ov_obj_deque_t *deque_self(ov_obj_t o) {
    return (ov_obj_deque_t *)OV_OBJ_TO_PTR(ov_obj_native_self(o, &ov_type_deque));
}

// When the used part wraps past the end of the array, i_put is below i_get and alloc is added
// first to keep the unsigned result in range. With alloc 5, i_get 4 and i_put 2 the items sit in
// slots 4, 0 and 1, and 2 + 5 - 4 gives 3.
static size_t deque_len(const ov_obj_deque_t *d) {
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

static ov_obj_t deque_append(ov_obj_t self_in, ov_obj_t arg) {
    ov_obj_deque_t *self = deque_self(self_in);
    size_t new_i_put = self->i_put + 1;
    if (new_i_put == self->alloc) {
        new_i_put = 0;
    }
    // Moving i_put onto i_get would make a full ring look empty, so room has to be made first.
    if (new_i_put == self->i_get) {
        // The raise comes before any slot or index is changed, so a refused append leaves the
        // deque as it was.
        if (self->flags & OV_DEQUE_FLAG_CHECK_OVERFLOW) {
            ov_raise_IndexError(OV_MSG("full"));
        }
        // Drop the oldest item; its slot is cleared.
        self->items[self->i_get] = OV_OBJ_NULL;
        if (++self->i_get == self->alloc) {
            self->i_get = 0;
        }
    }
    self->items[self->i_put] = arg;
    self->i_put = new_i_put;
    // A ring of one slot (maxlen 0) holds nothing: the item just stored is the one dropped.
    if (self->alloc == 1) {
        self->items[0] = OV_OBJ_NULL;
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

static ov_obj_t deque_appendleft(ov_obj_t self_in, ov_obj_t arg) {
    ov_obj_deque_t *self = deque_self(self_in);
    // i_get names an occupied slot, so the left end steps back first and then stores, while
    // deque_append stores at i_put and then steps forward.
    size_t new_i_get = self->i_get == 0 ? self->alloc - 1 : self->i_get - 1;
    // With alloc 4, i_get 1 and i_put 0 the ring is full: new_i_get is 0 and meets i_put. i_put
    // then steps back to 3, slot 3 is cleared, and the new item goes into slot 0.
    if (new_i_get == self->i_put) {
        if (self->flags & OV_DEQUE_FLAG_CHECK_OVERFLOW) {
            ov_raise_IndexError(OV_MSG("full"));
        }
        // Drop the newest item.
        self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
        self->items[self->i_put] = OV_OBJ_NULL;
    }
    self->i_get = new_i_get;
    self->items[new_i_get] = arg;
    // With maxlen 0 both indexes stay at 0, so the item just written must be cleared again.
    if (self->alloc == 1) {
        self->items[0] = OV_OBJ_NULL;
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

static ov_obj_t deque_extend(ov_obj_t self_in, ov_obj_t iterable) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(iterable, &iter_buf);
    ov_obj_t item;
    // Items go in one by one with no rollback: if the iterator or a checked append raises, the
    // items already added stay.
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        deque_append(self_in, item);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

static ov_obj_t deque_pop(ov_obj_t self_in) {
    ov_obj_deque_t *self = deque_self(self_in);
    if (self->i_get == self->i_put) {
        ov_raise_IndexError(OV_MSG("empty"));
    }
    // i_put is one past the newest item, so it steps back, wrapping from 0 to alloc - 1, before
    // the read.
    self->i_put = self->i_put == 0 ? self->alloc - 1 : self->i_put - 1;
    ov_obj_t item = self->items[self->i_put];
    self->items[self->i_put] = OV_OBJ_NULL;
    return item;
}
static OV_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static ov_obj_t deque_popleft(ov_obj_t self_in) {
    ov_obj_deque_t *self = deque_self(self_in);
    if (self->i_get == self->i_put) {
        ov_raise_IndexError(OV_MSG("empty"));
    }
    ov_obj_t item = self->items[self->i_get];
    // Clearing the slot drops the ring's reference to the item, which from here on belongs to the
    // caller alone.
    self->items[self->i_get] = OV_OBJ_NULL;
    if (++self->i_get == self->alloc) {
        self->i_get = 0;
    }
    return item;
}
static OV_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static ov_obj_t deque_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    // The iterable and maxlen are both required; the flags word is the optional third argument.
    ov_arg_check_num(n_args, n_kw, 2, 3, false);
    ov_int_t maxlen = ov_obj_get_int(args[1]);
    if (maxlen < 0) {
        ov_raise_obj(ov_obj_new_exception(&ov_type_ValueError));
    }
    ov_obj_deque_t *o = ov_obj_malloc(ov_obj_deque_t, &ov_type_deque);
    // maxlen + 1 slots, their byte size checked (a huge maxlen must not wrap to a tiny block).
    o->alloc = (size_t)maxlen + 1;
    o->items = (ov_obj_t *)m_malloc0(m_checked_mul(o->alloc, sizeof(ov_obj_t)));
    o->i_get = 0;
    o->i_put = 0;
    if (n_args > 2) {
        o->flags = (size_t)ov_obj_get_int(args[2]);
    }
    // Comes last because deque_append relies on alloc, items and both indexes being set. With
    // maxlen 2 and no overflow check, filling from 1, 2, 3 leaves 2, 3.
    deque_extend(OV_OBJ_FROM_PTR(o), args[0]);
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t deque_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    ov_obj_deque_t *self = deque_self(self_in);
    switch (op) {
        case OV_UNARY_OP_BOOL: return ov_obj_new_bool(self->i_get != self->i_put);
        case OV_UNARY_OP_LEN: return OV_OBJ_NEW_SMALL_INT((ov_int_t)deque_len(self));
        default: return OV_OBJ_NULL;
    }
}

static ov_obj_t deque_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    if (value == OV_OBJ_NULL) {
        return OV_OBJ_NULL;  // deletion is unsupported
    }
    ov_obj_deque_t *self = deque_self(self_in);
    // The index is checked against the item count, not the slot count, so the unused slot can't be
    // reached.
    size_t i = ov_get_index(&ov_type_deque, deque_len(self), index, false);
    size_t slot = self->i_get + i;
    // One subtraction is enough, because i_get and i are both below alloc. With alloc 5, i_get 4
    // and index 2, slot 6 becomes slot 1.
    if (slot >= self->alloc) {
        slot -= self->alloc;
    }
    // The sentinel marks a read; any other non-null value is an assignment.
    if (value == OV_OBJ_SENTINEL) {
        return self->items[slot];
    }
    self->items[slot] = value;
    return ov_const_none;
}

// Iteration walks from i_get up to the current i_put, so items appended meanwhile are seen.
typedef struct _ov_obj_deque_it_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_deque_t *deque;
    // A slot number in the ring, not a position counted from the oldest item, so it wraps at alloc
    // just as i_get does.
    size_t cur;
} ov_obj_deque_it_t;
static_assert(sizeof(ov_obj_deque_it_t) <= sizeof(ov_obj_iter_buf_t), "deque iterator fits the caller's room");

static ov_obj_t deque_it_iternext(ov_obj_t self_in) {
    ov_obj_deque_it_t *self = (ov_obj_deque_it_t *)OV_OBJ_TO_PTR(self_in);
    ov_obj_deque_t *d = self->deque;
    if (self->cur == d->i_put || self->cur >= d->alloc) {
        return OV_OBJ_STOP_ITERATION;
    }
    ov_obj_t item = d->items[self->cur];
    if (++self->cur == d->alloc) {
        self->cur = 0;
    }
    return item;
}

static ov_obj_t deque_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    // The iterator is built in the caller's buffer when there is one, and only a null buffer costs
    // a heap allocation. Neither is assumed to be filled in, so every field is set below.
    ov_obj_deque_it_t *o =
        iter_buf != nullptr ? (ov_obj_deque_it_t *)iter_buf : ov_obj_malloc(ov_obj_deque_it_t, &ov_type_polymorph_iter);
    o->base.type = &ov_type_polymorph_iter;
    o->iternext = deque_it_iternext;
    o->deque = deque_self(self_in);
    o->cur = o->deque->i_get;
    return OV_OBJ_FROM_PTR(o);
}

static const ov_rom_map_elem_t deque_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&deque_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_appendleft), OV_ROM_PTR(&deque_appendleft_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&deque_extend_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&deque_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_popleft), OV_ROM_PTR(&deque_popleft_obj)},
};
static OV_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_deque, OV_QSTR_deque, OV_TF_NONE, make_new, deque_make_new, unary_op, deque_unary_op,
                         subscr, deque_subscr, iter, deque_getiter, locals_dict, &deque_locals_dict);
