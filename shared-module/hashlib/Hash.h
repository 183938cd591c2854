// hashlib.Hash: SHA-1 or SHA-256 over Mbed TLS. The contexts hold no pointers, so the object may
// live on the collected heap without a finaliser.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mbedtls/sha1.h"
#include "mbedtls/sha256.h"
#include "py/obj.h"

#define HASHLIB_TYPE_SHA1 2
#define HASHLIB_TYPE_SHA256 4

typedef struct {
    ov_obj_base_t base;
    union {
        mbedtls_sha1_context sha1;
        mbedtls_sha256_context sha256;
    };
    uint8_t hash_type;
} hashlib_hash_obj_t;

// False for a name other than "sha1" or "sha256".
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm);
void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen);
// 0 for an object of no known type.
size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self);
// Writes the digest of everything fed so far (nothing when out_len is too small); the hash goes on.
void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *out, size_t out_len);
