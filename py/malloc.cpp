// Allocation helpers over the collected heap: raising and non-raising forms, overflow-checked
// sizes, and the tracked calloc/free list for code that expects the C library's interface.
#include <string.h>

#include "py/gc.h"
#include "py/misc.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// Obtains, resizes and releases blocks of the collected heap, where a failure either raises
// MemoryError or hands the caller null. The raising forms and the checked size arithmetic end in
// m_malloc_fail, which tells a locked heap apart from a failed request. The tracked calls build on
// a non-raising form and keep their blocks in a doubly linked list in the VM state, so such a
// block has to be released through the call that unlinks it.
void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        ov_raise_msg(&ov_type_MemoryError, OV_MSG("memory allocation failed, heap is locked"));
    }
    ov_raise_msg_varg(&ov_type_MemoryError, OV_MSG("memory allocation failed, allocating %u bytes"),
                      (unsigned)num_bytes);
}

size_t m_checked_mul(size_t n, size_t size) {
    // Dividing first avoids the wrap itself: with a 32-bit size_t, 0x40000000 items of 8 bytes
    // would multiply to 0, but the limit is 0x1FFFFFFF.
    if (size != 0 && n > SIZE_MAX / size) {
        m_malloc_fail(SIZE_MAX);
    }
    return n * size;
}

size_t m_checked_add(size_t a, size_t b) {
    if (b > SIZE_MAX - a) {
        m_malloc_fail(SIZE_MAX);
    }
    return a + b;
}

// Zero bytes gives null even with M_MALLOC_RAISE_ERROR, so null from a raising form means an empty
// request, not a failure.
void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    if (num_bytes == 0) {
        return nullptr;
    }
    unsigned gc_flags = 0;
    // The sense flips here: callers opt in to collection, while gc_alloc is told when not to
    // collect.
    if (!(flags & M_MALLOC_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    void *p = gc_alloc(num_bytes, gc_flags);
    if (p == nullptr && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return p;
}

void *m_malloc(size_t num_bytes) {
    void *p = gc_alloc(num_bytes, 0);
    if (p == nullptr && num_bytes != 0) {
        m_malloc_fail(num_bytes);
    }
    return p;
}
void *m_malloc0(size_t num_bytes) { return m_malloc(num_bytes); }
void *m_malloc_maybe(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_COLLECT); }
void *m_malloc_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR); }
void *m_malloc_maybe_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, 0); }
void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *p = gc_realloc(ptr, new_num_bytes, true);
    // Null is a valid result when shrinking to zero bytes, so only a nonzero request raises.
    if (p == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return p;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) { gc_free(ptr); }

// Tracked blocks: a {previous, next} header links each into a list headed in the root range.
typedef struct _m_tracked_node_t {
    struct _m_tracked_node_t *prev;
    struct _m_tracked_node_t *next;
    uint8_t data[];
} m_tracked_node_t;

void *m_tracked_calloc(size_t nmemb, size_t size) {
    if (size != 0 && nmemb > SIZE_MAX / size) {
        return nullptr;
    }
    size_t n = nmemb * size;
    // The header needs its own check, as a product that fits may still wrap once it is added.
    if (n > SIZE_MAX - sizeof(m_tracked_node_t)) {
        return nullptr;
    }
    m_tracked_node_t *node = (m_tracked_node_t *)m_malloc_maybe(sizeof(m_tracked_node_t) + n);
    if (node == nullptr) {
        return nullptr;
    }
    // Read after the allocation, which may collect: a finaliser that changes the list would leave
    // an earlier copy stale.
    m_tracked_node_t *head = (m_tracked_node_t *)OV_STATE_VM(m_tracked_head);
    node->prev = nullptr;
    node->next = head;
    if (head != nullptr) {
        head->prev = node;
    }
    OV_STATE_VM(m_tracked_head) = node;
    return node->data;
}

void m_tracked_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    // Steps back from data to the header, so ptr must be exactly what m_tracked_calloc returned.
    m_tracked_node_t *node = (m_tracked_node_t *)((uint8_t *)ptr - sizeof(m_tracked_node_t));
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        // No predecessor means this node is the head, so the root moves on to the next one, or to
        // null.
        OV_STATE_VM(m_tracked_head) = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
    m_free(node);
}
