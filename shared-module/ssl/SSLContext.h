// ssl.SSLContext: the trust source (the built-in root bundle, or CA text of the program's own)
// and an optional own certificate with its key. The buffers point into collected-heap objects
// that the context itself keeps alive (the collector scans the whole object).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

typedef struct {
    ov_obj_base_t base;
    bool check_name;
    bool use_global_ca_store;
    const uint8_t *cacert_buf;
    size_t cacert_bytes;  // with the NUL; 0 when there is no CA text
    int (*crt_bundle_attach)(void *conf);
    ov_buffer_info_t cert_buf;
    ov_buffer_info_t key_buf;
} ssl_sslcontext_obj_t;
