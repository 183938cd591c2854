// ssl.SSLSocket: TLS over any socket-like object, reached only through that object's own Python
// methods (cached as bound methods with room for their arguments). All Mbed TLS state is inline;
// what Mbed TLS allocates for its records is released by close, which the finaliser also runs,
// so a program that leaves a TLS socket open loses nothing once its heap goes.
#pragma once

#include "mbedtls/ctr_drbg.h"
#include "mbedtls/entropy.h"
#include "mbedtls/pk.h"
#include "mbedtls/ssl.h"
#include "mbedtls/x509_crt.h"
#include "py/obj.h"
#include "shared-module/ssl/SSLContext.h"

typedef struct {
    ov_obj_base_t base;
    ov_obj_t sock_obj;
    ssl_sslcontext_obj_t *ssl_context;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctr_drbg;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt cacert;
    mbedtls_x509_crt cert;
    mbedtls_pk_context pkey;
    uintptr_t poll_mask;
    bool closed;          // the TLS state is gone (close, or a failed handshake)
    bool wrapped_closed;  // the wrapped object's close has been called (or is not ours to call)
    ov_obj_t accept_args[2];
    ov_obj_t bind_args[3];
    ov_obj_t close_args[2];
    ov_obj_t connect_args[3];
    ov_obj_t listen_args[3];
    ov_obj_t recv_into_args[3];
    ov_obj_t send_args[3];
    ov_obj_t setsockopt_args[5];
    ov_obj_t settimeout_args[3];
} ssl_sslsocket_obj_t;
