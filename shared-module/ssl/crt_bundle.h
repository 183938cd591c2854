// The root-certificate bundle: subject names and public keys of trusted roots, compiled in, and
// the Mbed TLS verification callback that checks a chain's topmost certificate against them.
//
// Bundle bytes (big-endian): a 2-byte entry count (at most 200), then per entry a 2-byte name
// length, a 2-byte key length, the DER subject name and the DER SubjectPublicKeyInfo, sorted by
// the names' bytes (memcmp order, a name before any longer name it prefixes). The last entry ends
// exactly at the end of the bundle.
//
// The index (one pointer per entry) lives on the port heap, never on the collected heap, so it
// stays valid across program runs; it is built once and replaced only by another crt_bundle_init.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mbedtls/ssl.h"
#include "mbedtls/x509_crt.h"

#define CRT_BUNDLE_MAX_CERTS 200

// The product bundle, generated at build time from the system's certificate store.
extern const uint8_t x509_crt_bundle[];
extern const size_t x509_crt_bundle_len;

typedef struct {
    const uint8_t **crts;
    uint16_t num_certs;
    size_t x509_crt_bundle_len;
} crt_bundle_t;

// Builds the index over bundle: 0, -22 (invalid), -7 (too many entries), -12 (no memory).
int crt_bundle_init(const uint8_t *bundle, size_t size);
// Builds the index over the product bundle if there is none; with a configuration, gives it the
// empty CA chain and the verification callback.
int crt_bundle_attach(void *conf);
// Drops the index (tests).
void crt_bundle_detach(void);
// The Mbed TLS verification callback: 0, or -0x3000 (MBEDTLS_ERR_X509_FATAL_ERROR).
int crt_verify_callback(void *data, mbedtls_x509_crt *crt, int depth, uint32_t *flags);
// Checks child's signature with a DER public key: 0 or an error.
int crt_check_signature(mbedtls_x509_crt *child, const uint8_t *pub_key_buf, size_t pub_key_len);
// The index as it is (tests).
const crt_bundle_t *crt_bundle_index(void);
