// Two-Level Segregated Fit allocator (see rtos/tlsf.h for the layout).
#include "rtos/tlsf.h"

#include <stdint.h>
#include <string.h>

namespace {

constexpr unsigned ALIGN_LOG2 = 3;
constexpr size_t ALIGN = size_t(1) << ALIGN_LOG2;
constexpr unsigned SL_LOG2 = 5;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;
// 5 + 3 = 8, so sizes below 256 share first-level row 0, in 32 classes of 8 bytes each.
constexpr unsigned FL_SHIFT = SL_LOG2 + ALIGN_LOG2;  // first list with power-of-two classes
constexpr unsigned FL_MAX = 30;
// 30 - 8 + 1 = 23 rows, so one 32-bit word holds the first-level bitmap.
constexpr unsigned FL_COUNT = FL_MAX - FL_SHIFT + 1;
constexpr size_t SMALL_BLOCK = size_t(1) << FL_SHIFT;

// Sizes are multiples of 8, which leaves the low bits of the size field free for these flags.
constexpr size_t FLAG_FREE = 1, FLAG_PREV_FREE = 2, FLAGS = 3;

struct Block {
    Block *prev_phys;  // the physically previous block, null for a pool's first
    size_t size;       // payload bytes | flags
    Block *next_free;  // free blocks only (they overlay the payload)
    Block *prev_free;
};
constexpr size_t HEADER = offsetof(Block, next_free);  // 8 bytes before every payload
constexpr size_t BLOCK_MIN = sizeof(Block) - HEADER;   // room for the free-list links
constexpr size_t BLOCK_MAX = size_t(1) << FL_MAX;

// A second-level bit is set exactly while its list has a block, and a first-level bit while its
// row has a second-level bit. find_suitable relies on this and does not check the lists
// themselves.
struct Control {
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[FL_COUNT];
    Block *blocks[FL_COUNT][SL_COUNT];
    size_t max_pool;
};

size_t block_size(const Block *b) { return b->size & ~FLAGS; }
bool is_free(const Block *b) { return b->size & FLAG_FREE; }
void set_size(Block *b, size_t size) { b->size = size | (b->size & FLAGS); }
void *payload(Block *b) { return reinterpret_cast<char *>(b) + HEADER; }
Block *from_payload(void *p) { return reinterpret_cast<Block *>(static_cast<char *>(p) - HEADER); }
// Finds the neighbour from the size, so the size must be final before the mark and link helpers
// are called.
Block *next_phys(Block *b) { return reinterpret_cast<Block *>(static_cast<char *>(payload(b)) + block_size(b)); }

// The state is kept twice, in the block and in the one behind it, and both copies must change
// together.
void mark_free(Block *b) {
    b->size |= FLAG_FREE;
    next_phys(b)->size |= FLAG_PREV_FREE;
}
void mark_used(Block *b) {
    b->size &= ~FLAG_FREE;
    next_phys(b)->size &= ~FLAG_PREV_FREE;
}
// After b's size changed, the block behind it must point back at it.
void link_next(Block *b) { next_phys(b)->prev_phys = b; }

// Index of the highest set bit, so 256 gives 8. Zero has no such bit and must not be passed.
unsigned fls(size_t x) { return 31u - unsigned(__builtin_clz(uint32_t(x))); }
unsigned ffs(uint32_t x) { return unsigned(__builtin_ctz(x)); }
size_t align_up(size_t x) { return (x + ALIGN - 1) & ~(ALIGN - 1); }
size_t align_down(size_t x) { return x & ~(ALIGN - 1); }

void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_BLOCK) {
        *fl = 0;
        *sl = unsigned(size / (SMALL_BLOCK / SL_COUNT));
    } else {
        // The shift keeps the top six bits and the xor drops the leading one. For 300, f is 8, 300
        // >> 3 is 37, so sl is 5 and fl is 1.
        unsigned f = fls(size);
        *sl = unsigned(size >> (f - SL_LOG2)) ^ SL_COUNT;
        *fl = f - (FL_SHIFT - 1);
    }
}

// Rounds the request up to the start of the next list, so that every block there fits.
void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    // A list holds a range of sizes, so its own class may be too small. A request of 520 belongs
    // to the list for 512 to 527; adding 15 gives 535, which selects 528 to 543.
    if (size >= SMALL_BLOCK) size += (size_t(1) << (fls(size) - SL_LOG2)) - 1;
    mapping_insert(size, fl, sl);
}

Block *find_suitable(Control *c, unsigned *fl, unsigned *sl) {
    // Rounding up a request close to the limit can carry it past the last row.
    if (*fl >= FL_COUNT) return nullptr;
    // Masks off the smaller classes of this row. Any list left holds blocks that are large enough.
    uint32_t sl_map = c->sl_bitmap[*fl] & (~0u << *sl);
    if (!sl_map) {
        // Shifting a 32-bit value by 32 is undefined in C++, hence the guard.
        uint32_t fl_map = *fl + 1 < 32 ? c->fl_bitmap & (~0u << (*fl + 1)) : 0;
        if (!fl_map) return nullptr;
        *fl = ffs(fl_map);
        // Cannot be zero here, because the first-level bit was set; ffs depends on that.
        sl_map = c->sl_bitmap[*fl];
    }
    *sl = ffs(sl_map);
    return c->blocks[*fl][*sl];
}

// fl and sl must name the list that b is on, otherwise the head and the bitmaps would not be
// updated.
void remove_free(Control *c, Block *b, unsigned fl, unsigned sl) {
    if (b->next_free) b->next_free->prev_free = b->prev_free;
    if (b->prev_free) b->prev_free->next_free = b->next_free;
    if (c->blocks[fl][sl] == b) {
        c->blocks[fl][sl] = b->next_free;
        if (!b->next_free) {
            c->sl_bitmap[fl] &= ~(1u << sl);
            if (!c->sl_bitmap[fl]) c->fl_bitmap &= ~(1u << fl);
        }
    }
}

void insert_free(Control *c, Block *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    Block *head = c->blocks[fl][sl];
    b->next_free = head;
    b->prev_free = nullptr;
    if (head) head->prev_free = b;
    c->blocks[fl][sl] = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
}

// Derives the list from the current size, so it must run before a merge changes that size.
void unlink_free(Control *c, Block *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    remove_free(c, b, fl, sl);
}

// Cuts b to `size`, returning the remainder as a new block (not on any list), or null when the
// remainder could not hold a block.
Block *split(Block *b, size_t size) {
    size_t total = block_size(b);
    // A remainder too small for a header and the list links stays with b, so a block can be larger
    // than was asked for.
    if (total < size + HEADER + BLOCK_MIN) return nullptr;
    Block *rest = reinterpret_cast<Block *>(static_cast<char *>(payload(b)) + size);
    rest->size = total - size - HEADER;  // flags cleared: previous (b) is marked below
    rest->prev_phys = b;
    set_size(b, size);
    // The block behind the remainder still points back at b until this corrects it.
    link_next(rest);
    return rest;
}

// Joins b with the physically next block (which must be free and off its list).
void absorb_next(Block *b) {
    Block *next = next_phys(b);
    // The neighbour's header becomes payload too, which is why HEADER is added. The flags of b are
    // kept.
    set_size(b, block_size(b) + HEADER + block_size(next));
    link_next(b);
}

// Frees a block: merges it with free neighbours, then lists it.
void release(Control *c, Block *b) {
    mark_free(b);
    Block *next = next_phys(b);
    // The sentinel at the end of a pool is never marked free, so merging stops there.
    if (is_free(next)) {
        unlink_free(c, next);
        absorb_next(b);
    }
    Block *prev = b->prev_phys;
    if (prev && is_free(prev)) {
        unlink_free(c, prev);
        absorb_next(prev);
        b = prev;
    }
    // Marked again because after a merge a different block follows, and that one must learn that
    // its predecessor is free.
    mark_free(b);
    insert_free(c, b);
}

size_t adjust_request(Control *c, size_t size) {
    // Zero serves as the refusal value, since a valid result is at least BLOCK_MIN.
    if (size == 0 || size > BLOCK_MAX || size > c->max_pool) return 0;
    size_t a = align_up(size);
    return a < BLOCK_MIN ? BLOCK_MIN : a;
}

}  // namespace

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes) {
    uintptr_t start = (uintptr_t(mem) + ALIGN - 1) & ~uintptr_t(ALIGN - 1);
    size_t lost = start - uintptr_t(mem);
    size_t control = align_up(sizeof(Control));
    if (bytes < lost + control) return nullptr;
    Control *c = reinterpret_cast<Control *>(start);
    memset(c, 0, sizeof *c);
    // Must be set before the pool is added, because tlsf_add_pool checks the pool size against it.
    c->max_pool = max_bytes ? max_bytes : BLOCK_MAX;
    if (!tlsf_add_pool(c, reinterpret_cast<char *>(start) + control, bytes - lost - control)) {
        return nullptr;
    }
    return c;
}

pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    Control *c = static_cast<Control *>(tlsf);
    uintptr_t start = (uintptr_t(mem) + ALIGN - 1) & ~uintptr_t(ALIGN - 1);
    size_t lost = start - uintptr_t(mem);
    // Two headers are set aside, one for the first block and one for the sentinel.
    if (bytes < lost + 2 * HEADER + BLOCK_MIN) return nullptr;
    size_t size = align_down(bytes - lost - 2 * HEADER);
    if (size < BLOCK_MIN || size > BLOCK_MAX || size > c->max_pool) return nullptr;
    Block *b = reinterpret_cast<Block *>(start);
    b->prev_phys = nullptr;
    b->size = size;
    // A used block of size zero closes the pool: it stops forward merging and ends tlsf_walk_pool.
    Block *sentinel = next_phys(b);
    sentinel->prev_phys = b;
    sentinel->size = 0;
    mark_free(b);
    insert_free(c, b);
    return b;
}

pool_t tlsf_get_pool(tlsf_t tlsf) { return reinterpret_cast<char *>(tlsf) + align_up(sizeof(Control)); }

void *tlsf_malloc(tlsf_t tlsf, size_t bytes) {
    Control *c = static_cast<Control *>(tlsf);
    size_t size = adjust_request(c, bytes);
    if (!size) return nullptr;
    unsigned fl, sl;
    // Only the search uses a rounded size; the block found is still cut to the exact size below.
    mapping_search(size, &fl, &sl);
    Block *b = find_suitable(c, &fl, &sl);
    if (!b) return nullptr;
    remove_free(c, b, fl, sl);
    if (Block *rest = split(b, size)) {
        // Needs no merge: b was free, and since release joins free neighbours, the block behind it
        // is in use.
        mark_free(rest);
        insert_free(c, rest);
    }
    mark_used(b);
    return payload(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (ptr) release(static_cast<Control *>(tlsf), from_payload(ptr));
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size) {
    Control *c = static_cast<Control *>(tlsf);
    if (!ptr) return tlsf_malloc(tlsf, size);
    if (size == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    Block *b = from_payload(ptr);
    size_t want = adjust_request(c, size);
    // A refused size leaves the old block allocated and unchanged.
    if (!want) return nullptr;
    size_t current = block_size(b);
    Block *next = next_phys(b);
    // Growth in place uses only the block behind, so the data does not have to move.
    size_t combined = current + (is_free(next) ? HEADER + block_size(next) : 0);
    if (want > combined) {
        void *moved = tlsf_malloc(tlsf, size);
        // The old block is freed only once the copy exists, so on failure the caller still owns
        // ptr.
        if (moved) {
            memcpy(moved, ptr, current < size ? current : size);
            tlsf_free(tlsf, ptr);
        }
        return moved;
    }
    if (want > current) {
        // Unlinked before the merge, while its size still tells which list it is on.
        unlink_free(c, next);
        absorb_next(b);
        mark_used(b);
    }
    // Uses release and not a plain insert, because after shrinking, the block behind the remainder
    // may be free and must be merged.
    if (Block *rest = split(b, want)) release(c, rest);
    return ptr;
}

size_t tlsf_block_size(void *ptr) { return ptr ? block_size(from_payload(ptr)) : 0; }

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user) {
    // The next block is located after the walker returns, so the walker must not free or resize
    // the block it is given.
    for (Block *b = static_cast<Block *>(pool); block_size(b) != 0; b = next_phys(b)) {
        walker(payload(b), block_size(b), !is_free(b), user);
    }
}

size_t tlsf_fit_size(tlsf_t tlsf, size_t size) {
    (void)tlsf;
    size = align_down(size);
    if (size < SMALL_BLOCK) return size;
    // Rounds down to a class boundary, the counterpart of mapping_search: 1000 has granule 16 and
    // gives 992, a request that a free block of 1000 bytes is sure to satisfy.
    size_t granule = size_t(1) << (fls(size) - SL_LOG2);
    return size & ~(granule - 1);
}
