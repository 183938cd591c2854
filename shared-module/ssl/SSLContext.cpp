/*
 * Holds the choices that wrapping a socket reads later: whom to trust and which certificate to
 * present. Nothing is parsed here, so malformed text raises an error only when a socket is
 * wrapped. The built-in bundle and CA text exclude each other, since setting one clears the other,
 * and a new context starts with the bundle.
 */
#include "shared-bindings/ssl/__init__.h"
#include "shared-module/ssl/crt_bundle.h"

#include "py/objstr.h"

void common_hal_ssl_sslcontext_construct(ssl_sslcontext_obj_t *self) {
    common_hal_ssl_sslcontext_set_default_verify_paths(self);
    self->check_name = false;
    self->cert_buf = ov_buffer_info_t{};
    self->key_buf = ov_buffer_info_t{};
}

void common_hal_ssl_sslcontext_load_verify_locations(ssl_sslcontext_obj_t *self, ov_obj_t cadata) {
    size_t len;
    const char *text = ov_obj_str_get_data(cadata, &len);
    self->use_global_ca_store = false;
    self->crt_bundle_attach = nullptr;
    self->cacert_buf = (const uint8_t *)text;
    // Empty text gives 0, which makes wrapping choose no verification; 100 characters give 101.
    self->cacert_bytes = len == 0 ? 0 : len + 1;  // Mbed TLS takes PEM text with its NUL
}

void common_hal_ssl_sslcontext_set_default_verify_paths(ssl_sslcontext_obj_t *self) {
    self->use_global_ca_store = true;
    self->crt_bundle_attach = crt_bundle_attach;
    self->cacert_buf = nullptr;
    self->cacert_bytes = 0;
}

bool common_hal_ssl_sslcontext_get_check_hostname(ssl_sslcontext_obj_t *self) { return self->check_name; }

void common_hal_ssl_sslcontext_set_check_hostname(ssl_sslcontext_obj_t *self, bool value) { self->check_name = value; }

void common_hal_ssl_sslcontext_load_cert_chain(ssl_sslcontext_obj_t *self, ov_buffer_info_t *cert_buf,
                                               ov_buffer_info_t *key_buf) {
    self->cert_buf = *cert_buf;
    self->key_buf = *key_buf;
}
