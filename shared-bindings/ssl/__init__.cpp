// The ssl module: create_default_context() and SSLContext.
#include "py/runtime.h"
#include "shared-bindings/ssl/__init__.h"

// Provides the ssl module, whose create_default_context takes no arguments and builds a context by
// the same allocate and construct steps as calling SSLContext.
static ov_obj_t ssl_create_default_context(void) {
    ssl_sslcontext_obj_t *self = ov_obj_malloc(ssl_sslcontext_obj_t, &ssl_sslcontext_type);
    common_hal_ssl_sslcontext_construct(self);
    return OV_OBJ_FROM_PTR(self);
}
static OV_DEFINE_CONST_FUN_OBJ_0(ssl_create_default_context_obj, ssl_create_default_context);

static const ov_rom_map_elem_t ssl_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_ssl)},
    {OV_ROM_QSTR(OV_QSTR_create_default_context), OV_ROM_PTR(&ssl_create_default_context_obj)},
    {OV_ROM_QSTR(OV_QSTR_SSLContext), OV_ROM_PTR(&ssl_sslcontext_type)},
};
static OV_DEFINE_CONST_DICT(ssl_module_globals, ssl_module_globals_table);

// Without this earlier extern declaration, the const module object would have internal linkage in
// C++.
extern const ov_obj_module_t ov_module_ssl;
OV_DEFINE_CONST_MODULE(ov_module_ssl, ssl_module_globals);
OV_REGISTER_MODULE(OV_QSTR_ssl, ov_module_ssl);
