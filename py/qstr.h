// Interned strings.
//
// Every distinct name is stored once and referred to by its number (qstr). Number 0 is "no name",
// 1 the empty string, 2 "__dir__". The names the firmware uses are numbered at build time
// (tools/gen_qstr.py scans every firmware source for OV_QSTR_<name>) into two constant pools:
// the first (numbers 0..216, searched linearly; 171..216 are the operator method names in
// alphabetical order) and a sorted one (bisected). Names made at run time go into pools on the
// collected heap; qstr_reset() forgets them after each run.
//
// Writing a name: OV_QSTR_<text> where <text> is the name itself when it is an identifier; any
// other character is written as _x<HH>_ with two upper-case hex digits, e.g. OV_QSTR__x3C_module_x3E_
// for "<module>" and OV_QSTR_pystack_x20_exhausted for "pystack exhausted". OV_QSTR_ is the empty
// string. The build fails on an escape that does not name a byte outside [A-Za-z0-9_].
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "genhdr/qstrdefs.generated.h"  // enum with every OV_QSTR_ name, OV_QSTR_NUMBER_OF

typedef size_t qstr;
typedef uint16_t qstr_short_t;  // inside records (type names, argument tables, enum members)
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

#define QSTR_MAX_LEN (255)

// One pool: the constant pools are arrays of this shape in flash; run-time pools live on the
// collected heap (header then alloc text pointers, with the hash and length bytes after them and
// then the lookup index: chain heads by hash, one chain link per entry).
typedef struct _qstr_pool_t {
    const struct _qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[];
} qstr_pool_t;
static_assert(sizeof(qstr_pool_t) == 24, "qstr pool header layout");

extern const qstr_pool_t ov_qstr_const_pool_static;
extern const qstr_pool_t ov_qstr_const_pool;
// The constant pools' lookup indexes: 256 chain heads by hash, then one link per entry.
extern const uint16_t ov_qstr_const_pool_static_index[];
extern const uint16_t ov_qstr_const_pool_index[];

void qstr_init(void);
void qstr_reset(void);

size_t qstr_compute_hash(const uint8_t *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len);  // 0 when not interned
// The same for a caller that has the text's qstr_compute_hash already (it is not recomputed).
qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t hash);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

size_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);

// Number of interned strings in all pools (the next number to be given).
size_t qstr_total(void);

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
