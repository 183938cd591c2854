// SHA-1 and SHA-256 through Mbed TLS. digest() finishes a clone, so the running hash goes on.
#include "shared-module/hashlib/Hash.h"

#include <string.h>

// Computes SHA-1 or SHA-256 incrementally. Creation picks the algorithm by exact, case-sensitive
// name and records it in hash_type, which tells the other functions which member of the context
// union is live. Data is then fed in any number of updates, and a digest can be taken in between.
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm) {
    if (strcmp(algorithm, "sha1") == 0) {
        self->hash_type = HASHLIB_TYPE_SHA1;
        mbedtls_sha1_init(&self->sha1);
        mbedtls_sha1_starts_ret(&self->sha1);
        return true;
    }
    if (strcmp(algorithm, "sha256") == 0) {
        self->hash_type = HASHLIB_TYPE_SHA256;
        mbedtls_sha256_init(&self->sha256);
        mbedtls_sha256_starts_ret(&self->sha256, 0);  // 0: SHA-256, not SHA-224
        return true;
    }
    return false;
}

void common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen) {
    if (self->hash_type == HASHLIB_TYPE_SHA1) {
        mbedtls_sha1_update_ret(&self->sha1, data, datalen);
    } else if (self->hash_type == HASHLIB_TYPE_SHA256) {
        mbedtls_sha256_update_ret(&self->sha256, data, datalen);
    }
}

size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self) {
    switch (self->hash_type) {
        case HASHLIB_TYPE_SHA1: return 20;
        case HASHLIB_TYPE_SHA256: return 32;
        default: return 0;
    }
}

void common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *out, size_t out_len) {
    size_t size = common_hal_hashlib_hash_get_digest_size(self);
    // Writes nothing for an unknown type or a short buffer. It also means that the else branch
    // below can only be SHA-256.
    if (size == 0 || out_len < size) return;
    if (self->hash_type == HASHLIB_TYPE_SHA1) {
        mbedtls_sha1_context copy;
        mbedtls_sha1_init(&copy);
        mbedtls_sha1_clone(&copy, &self->sha1);
        // Finishing alters the running context, so the copy taken just before is cloned back
        // afterwards; later updates then continue as if no digest had been taken.
        mbedtls_sha1_finish_ret(&self->sha1, out);
        mbedtls_sha1_clone(&self->sha1, &copy);
        mbedtls_sha1_free(&copy);
    } else {
        mbedtls_sha256_context copy;
        mbedtls_sha256_init(&copy);
        mbedtls_sha256_clone(&copy, &self->sha256);
        mbedtls_sha256_finish_ret(&self->sha256, out);
        mbedtls_sha256_clone(&self->sha256, &copy);
        mbedtls_sha256_free(&copy);
    }
}
