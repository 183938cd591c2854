// Interned strings: lookup in the constant pools and interning into run-time pools.
#include "py/qstr.h"

#include <string.h>

#include "py/gc.h"
#include "py/misc.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// A chunk of fresh texts is at least this large, so that many short names share one allocation.
#define QSTR_CHUNK_MIN (128)

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint32_t h = 5;
    for (size_t i = 0; i < len; i++) {
        h = ((h * 33) ^ data[i]) & 0xFF;
    }
    return h == 0 ? 1 : h;
}

// Which (hash, length mod 8) pairs some interned text has, one bit each: a text whose bit is clear
// is in no pool, so most searches for text that is not interned end without walking the pools.
// The constant pools' bits are set on first use; a run-time name sets its bit when it is added,
// and those bits are cleared with the run-time pools. A bit left set after its name is gone only
// costs a search; a name is never added without its bit, so no interned text is missed.
#define QSTR_FILTER_WORDS (2048 / 32)
static uint32_t qstr_filter_const[QSTR_FILTER_WORDS];
static uint32_t qstr_filter_run[QSTR_FILTER_WORDS];
static bool qstr_filter_const_ready;

static inline size_t filter_bit(size_t hash, size_t len) { return (hash & 0xFF) | (len & 7) << 8; }

static void filter_set(uint32_t *filter, size_t hash, size_t len) {
    size_t b = filter_bit(hash, len);
    filter[b / 32] |= (uint32_t)1 << (b % 32);
}

static bool filter_may_hold(size_t hash, size_t len) {
    if (!qstr_filter_const_ready) {
        const qstr_pool_t *pools[2] = {&ov_qstr_const_pool_static, &ov_qstr_const_pool};
        for (const qstr_pool_t *pool : pools) {
            for (size_t i = 0; i < pool->len; i++) {
                filter_set(qstr_filter_const, pool->hashes[i], pool->lengths[i]);
            }
        }
        qstr_filter_const_ready = true;
    }
    size_t b = filter_bit(hash, len);
    return ((qstr_filter_const[b / 32] | qstr_filter_run[b / 32]) >> (b % 32) & 1) != 0;
}

void qstr_reset(void) {
    memset(qstr_filter_run, 0, sizeof(qstr_filter_run));
    OV_STATE_VM(last_pool) = &ov_qstr_const_pool;
    OV_STATE_CTX(qstr_last_chunk) = nullptr;
    OV_STATE_CTX(qstr_last_alloc) = 0;
    OV_STATE_CTX(qstr_last_used) = 0;
}

void qstr_init(void) { qstr_reset(); }

static const qstr_pool_t *newest_pool(void) {
    const qstr_pool_t *p = OV_STATE_VM(last_pool);
    return p ? p : &ov_qstr_const_pool;
}

// Compiled-in names (the common case: attribute and method names) skip the walk over the
// run-time pools.
static inline const qstr_pool_t *find_pool(qstr q) {
    if (q < OV_QSTR_NUMBER_OF) {
        return q < OV_QSTR_FIRST_POOL_LEN ? &ov_qstr_const_pool_static : &ov_qstr_const_pool;
    }
    const qstr_pool_t *pool = newest_pool();
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    return pool;
}

size_t qstr_total(void) {
    const qstr_pool_t *p = newest_pool();
    return p->total_prev_len + p->len;
}

static bool entry_matches(const qstr_pool_t *pool, size_t i, size_t hash, const char *str, size_t len) {
    return pool->hashes[i] == hash && pool->lengths[i] == len && memcmp(pool->qstrs[i], str, len) == 0;
}

// Pools are searched through a chained index instead of by bisection or entry by entry: a chain
// head per bucket (the hash's low bits) and a link per entry, each holding an entry number + 1 (0
// ends a chain), newest entry first. The constant pools' indexes are generated with them; run-time
// pools keep theirs after their length bytes; a pool too large for 16-bit links has none and is
// scanned.
typedef struct _pool_index_t {
    uint16_t *heads;
    uint16_t *links;
    size_t mask;
} pool_index_t;

// The largest power of two up to alloc, at most 256 (a hash has 8 bits).
static inline size_t index_buckets(size_t alloc) {
    return alloc >= 256 ? 256 : (size_t)1 << (31 - __builtin_clz((unsigned)alloc | 1));
}

static inline size_t index_bytes(size_t alloc) {
    return alloc >= UINT16_MAX ? 0 : (index_buckets(alloc) + alloc) * sizeof(uint16_t);
}

static inline bool pool_index(const qstr_pool_t *pool, pool_index_t *ix) {
    if (pool == &ov_qstr_const_pool_static || pool == &ov_qstr_const_pool) {
        ix->heads =
            (uint16_t *)(pool == &ov_qstr_const_pool ? ov_qstr_const_pool_index : ov_qstr_const_pool_static_index);
        ix->links = ix->heads + 256;
        ix->mask = 255;
        return true;
    }
    if (index_bytes(pool->alloc) == 0) {
        return false;
    }
    ix->heads = (uint16_t *)(pool->lengths + pool->alloc);
    ix->links = ix->heads + index_buckets(pool->alloc);
    ix->mask = index_buckets(pool->alloc) - 1;
    return true;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return OV_QSTR_;
    }
    if (str_len > QSTR_MAX_LEN) {
        return 0;  // no interned text is that long
    }
    return qstr_find_strn_hashed(str, str_len, qstr_compute_hash((const uint8_t *)str, str_len));
}

qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t hash) {
    if (str_len == 0) {
        return OV_QSTR_;
    }
    if (str_len > QSTR_MAX_LEN || !filter_may_hold(hash, str_len)) {
        return 0;
    }
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        pool_index_t ix;
        if (pool_index(pool, &ix)) {
            for (size_t k = ix.heads[hash & ix.mask]; k != 0; k = ix.links[k - 1]) {
                if (entry_matches(pool, k - 1, hash, str, str_len)) {
                    return pool->total_prev_len + k - 1;
                }
            }
            continue;
        }
        for (size_t i = 0; i < pool->len; i++) {
            if (entry_matches(pool, i, hash, str, str_len)) {
                return pool->total_prev_len + i;
            }
        }
    }
    return 0;
}

// Room for n bytes of text in the current chunk (growing it in place or starting a new one).
static char *chunk_room(size_t n) {
    char *chunk = OV_STATE_CTX(qstr_last_chunk);
    size_t used = OV_STATE_CTX(qstr_last_used);
    size_t alloc = OV_STATE_CTX(qstr_last_alloc);
    if (chunk != nullptr && n <= alloc - used) {
        return chunk + used;
    }
    if (chunk != nullptr) {
        if (n <= SIZE_MAX - alloc && m_realloc_maybe(chunk, alloc + n, false) != nullptr) {
            OV_STATE_CTX(qstr_last_alloc) = alloc + n;
            return chunk + used;
        }
        // Keep only the bytes in use; the texts stay where they are.
        m_realloc_maybe(chunk, used, false);
        OV_STATE_CTX(qstr_last_chunk) = nullptr;
    }
    size_t want = n < QSTR_CHUNK_MIN ? QSTR_CHUNK_MIN : n;
    chunk = (char *)m_malloc_maybe_without_collect(want);
    if (chunk == nullptr) {
        want = n;
        chunk = (char *)m_malloc_maybe_without_collect(want);
        if (chunk == nullptr) {
            m_malloc_fail(n);
        }
    }
    OV_STATE_CTX(qstr_last_chunk) = chunk;
    OV_STATE_CTX(qstr_last_alloc) = want;
    OV_STATE_CTX(qstr_last_used) = 0;
    return chunk;
}

// A fresh pool after the newest one, twice its capacity.
static qstr_pool_t *new_pool(size_t n_bytes_requested) {
    const qstr_pool_t *old = newest_pool();
    size_t alloc = old->alloc * 2;
    // header, then the pointers, then one hash and one length byte per entry
    size_t entry = sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t);
    size_t bytes = m_checked_add(sizeof(qstr_pool_t) + m_checked_mul(alloc, entry), index_bytes(alloc));
    qstr_pool_t *pool = (qstr_pool_t *)m_malloc_maybe(bytes);
    if (pool == nullptr) {
        // The text copied into the chunk is abandoned with it.
        OV_STATE_CTX(qstr_last_chunk) = nullptr;
        m_malloc_fail(n_bytes_requested);
    }
    pool->prev = old;
    pool->total_prev_len = old->total_prev_len + old->len;
    pool->is_sorted = 0;
    pool->alloc = alloc;
    pool->len = 0;
    pool->hashes = (const qstr_hash_t *)(pool->qstrs + alloc);
    pool->lengths = pool->hashes + alloc;
    memset((void *)(pool->lengths + alloc), 0, index_bytes(alloc));
    OV_STATE_VM(last_pool) = pool;
    return pool;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != 0) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        ov_raise_msg(&ov_type_RuntimeError, OV_MSG("name too long"));
    }
    char *text = chunk_room(len + 1);
    memcpy(text, str, len);
    text[len] = '\0';
    OV_STATE_CTX(qstr_last_used) += len + 1;

    // The constant pools record a capacity (10) below what they hold, so "full" is len >= alloc:
    // reading it as len == alloc would write into the constant pool.
    const qstr_pool_t *cur = newest_pool();
    qstr_pool_t *pool;
    if (cur->len >= cur->alloc) {
        pool = new_pool(len + 1);
    } else {
        pool = (qstr_pool_t *)cur;
    }
    size_t at = pool->len;
    pool->qstrs[at] = text;
    ((qstr_hash_t *)pool->hashes)[at] = (qstr_hash_t)qstr_compute_hash((const uint8_t *)str, len);
    ((qstr_len_t *)pool->lengths)[at] = (qstr_len_t)len;
    filter_set(qstr_filter_run, pool->hashes[at], len);
    pool_index_t ix;
    if (pool_index(pool, &ix)) {
        size_t bucket = pool->hashes[at] & ix.mask;
        ix.links[at] = ix.heads[bucket];
        ix.heads[bucket] = (uint16_t)(at + 1);
    }
    pool->len = at + 1;
    return pool->total_prev_len + at;
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, strlen(str)); }

size_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->hashes[q - pool->total_prev_len];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->lengths[q - pool->total_prev_len];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->qstrs[q - pool->total_prev_len];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(q);
    size_t i = q - pool->total_prev_len;
    *len = pool->lengths[i];
    return (const uint8_t *)pool->qstrs[i];
}

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = *n_qstr = *n_str_data_bytes = *n_total_bytes = 0;
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr && pool != &ov_qstr_const_pool; pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; i++) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += sizeof(qstr_pool_t) + pool->alloc * (sizeof(const char *) + 2) + index_bytes(pool->alloc);
    }
    *n_total_bytes += *n_str_data_bytes;
}
