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

void qstr_reset(void) {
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

static const qstr_pool_t *find_pool(qstr q) {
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

static qstr find_in_sorted(const qstr_pool_t *pool, size_t hash, const char *str, size_t len) {
    if (pool->len == 0) {
        return 0;
    }
    size_t lo = 0;
    size_t hi = pool->len - 1;
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        // Entries are NUL-terminated, so comparing len bytes never reads past a shorter entry.
        if (strncmp(str, pool->qstrs[mid], len) > 0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    for (size_t i = lo; i <= hi; i++) {
        if (entry_matches(pool, i, hash, str, len)) {
            return pool->total_prev_len + i;
        }
    }
    return 0;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return OV_QSTR_;
    }
    size_t hash = qstr_compute_hash((const uint8_t *)str, str_len);
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (pool->is_sorted) {
            qstr q = find_in_sorted(pool, hash, str, str_len);
            if (q != 0) {
                return q;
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
    size_t bytes = sizeof(qstr_pool_t) + m_checked_mul(alloc, entry);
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
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr && pool != &ov_qstr_const_pool;
         pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; i++) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += sizeof(qstr_pool_t) + pool->alloc * (sizeof(const char *) + 2);
    }
    *n_total_bytes += *n_str_data_bytes;
}
