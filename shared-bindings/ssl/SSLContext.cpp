// ssl.SSLContext: trust settings and an own certificate; wrap_socket makes an SSLSocket.
#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/services.h"
#include "shared-bindings/ssl/__init__.h"

// Python-facing side of a TLS context: it checks arguments and turns them into buffers, strings
// and flags for the common_hal_ssl_sslcontext functions. A script makes a context, loads trust
// data or its own certificate and key if it needs them, and then calls wrap_socket to get a TLS
// socket. Certificate and key files are read here in full, so the layer below receives memory and
// no file names. Trust data comes in as a string instead. One attribute, check_hostname, is
// handled by hand; other names are looked up in the locals table.
#define CONTEXT(o) ((ssl_sslcontext_obj_t *)OV_OBJ_TO_PTR(o))

static ov_obj_t sslcontext_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    // Allocation sets the type and construct fills in the settings. ssl.create_default_context
    // takes the same two steps, so a change to one of them usually belongs in both places.
    ssl_sslcontext_obj_t *self = ov_obj_malloc(ssl_sslcontext_obj_t, &ssl_sslcontext_type);
    common_hal_ssl_sslcontext_construct(self);
    return OV_OBJ_FROM_PTR(self);
}

// The whole file, read through the built-in open in binary mode.
static void read_file(ov_obj_t name, ov_buffer_info_t *out) {
    // Binary mode makes read return the bytes of the file unchanged, with no text decoding.
    ov_obj_t open_args[2] = {name, OV_OBJ_NEW_QSTR(OV_QSTR_rb)};
    ov_obj_t file = ov_call_function_n_kw(OV_OBJ_FROM_PTR(&ov_vfs_open_obj), 2, 0, open_args);
    ov_obj_t method[2];
    // ov_load_method fills the array with the function and its self, and the call then takes both
    // from there. The array is used again for close, which is possible because the data read is
    // held separately.
    ov_load_method(file, OV_QSTR_read, method);
    ov_obj_t data = ov_call_method_n_kw(0, 0, method);
    ov_load_method(file, OV_QSTR_close, method);
    ov_call_method_n_kw(0, 0, method);
    // Mbed TLS reads PEM text with its NUL: a fresh bytes object always ends in one.
    ov_get_buffer_raise(data, out, OV_BUFFER_READ);
    // The argument is evaluated before the call, so the old buf and len are read before out is
    // overwritten. The length does not count the closing NUL: for a file of 1000 bytes, len is
    // 1000 and the NUL sits at buf[1000].
    ov_get_buffer_raise(ov_obj_new_bytes((const uint8_t *)out->buf, out->len), out, OV_BUFFER_READ);
}

static ov_obj_t sslcontext_load_cert_chain(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_certfile, ARG_keyfile };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_certfile, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_keyfile, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Without a keyfile, the key is expected in the certificate file. load_cert_chain("a.pem")
    // therefore reads a.pem twice, once for each buffer.
    ov_obj_t keyfile = args[ARG_keyfile].u_obj == ov_const_none ? args[ARG_certfile].u_obj : args[ARG_keyfile].u_obj;
    ov_buffer_info_t cert_buf, key_buf;
    read_file(args[ARG_certfile].u_obj, &cert_buf);
    read_file(keyfile, &key_buf);
    // Both files have been read by now, so a missing or unreadable one raises before the context
    // is touched.
    common_hal_ssl_sslcontext_load_cert_chain(CONTEXT(pos_args[0]), &cert_buf, &key_buf);
    return ov_const_none;
}
// The minimum of 2 counts the context and the certfile.
static OV_DEFINE_CONST_FUN_OBJ_KW(sslcontext_load_cert_chain_obj, 2, sslcontext_load_cert_chain);

static ov_obj_t sslcontext_load_verify_locations(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_cafile, ARG_capath, ARG_cadata };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_cafile, OV_ARG_OBJ, {.u_obj = ov_const_none}},
        {OV_QSTR_capath, OV_ARG_OBJ, {.u_obj = ov_const_none}},
        {OV_QSTR_cadata, OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // cafile and capath are known names only so that using them gives a clear NotImplementedError.
    // Passing None for either is the same as leaving it out.
    if (args[ARG_cafile].u_obj != ov_const_none) ov_raise_NotImplementedError_varg(OV_MSG("%q"), OV_QSTR_cafile);
    if (args[ARG_capath].u_obj != ov_const_none) ov_raise_NotImplementedError_varg(OV_MSG("%q"), OV_QSTR_capath);
    // cadata has None as its default, which is not a string, so a call that leaves it out raises
    // here.
    ov_obj_t cadata = ov_arg_validate_type_string(args[ARG_cadata].u_obj, OV_QSTR_cadata);
    common_hal_ssl_sslcontext_load_verify_locations(CONTEXT(pos_args[0]), cadata);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(sslcontext_load_verify_locations_obj, 1, sslcontext_load_verify_locations);

static ov_obj_t sslcontext_set_default_verify_paths(ov_obj_t self) {
    common_hal_ssl_sslcontext_set_default_verify_paths(CONTEXT(self));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(sslcontext_set_default_verify_paths_obj, sslcontext_set_default_verify_paths);

static ov_obj_t sslcontext_wrap_socket(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_sock, ARG_server_side, ARG_server_hostname };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_sock, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_server_side, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_server_hostname, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // A null pointer means that no hostname was given.
    const char *hostname = nullptr;
    if (args[ARG_server_hostname].u_obj != ov_const_none) {
        hostname =
            ov_obj_str_get_str(ov_arg_validate_type_string(args[ARG_server_hostname].u_obj, OV_QSTR_server_hostname));
    }
    bool server_side = args[ARG_server_side].u_bool;
    // The hostname names the server that a client expects to reach, so it has no meaning on the
    // server side. The pair is refused before the socket is wrapped.
    if (server_side && hostname != nullptr) ov_raise_ValueError(OV_MSG("Server side context cannot have hostname"));
    return OV_OBJ_FROM_PTR(
        common_hal_ssl_sslcontext_wrap_socket(CONTEXT(pos_args[0]), args[ARG_sock].u_obj, server_side, hostname));
}
static OV_DEFINE_CONST_FUN_OBJ_KW(sslcontext_wrap_socket_obj, 2, sslcontext_wrap_socket);

// Follows the runtime's attribute protocol: a null dest[0] asks for a load, and a sentinel there
// asks for a store, or for a delete when dest[1] is null.
static void sslcontext_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (attr != OV_QSTR_check_hostname) {
        // On a store to another name, dest is left as it came, which tells the runtime that the
        // attribute was not handled.
        if (dest[0] == OV_OBJ_NULL) dest[1] = OV_OBJ_SENTINEL;  // methods come from the locals
        return;
    }
    if (dest[0] == OV_OBJ_NULL) {
        dest[0] = ov_obj_new_bool(common_hal_ssl_sslcontext_get_check_hostname(CONTEXT(self_in)));
    } else if (dest[0] == OV_OBJ_SENTINEL && dest[1] != OV_OBJ_NULL) {
        common_hal_ssl_sslcontext_set_check_hostname(CONTEXT(self_in), ov_obj_is_true(dest[1]));
        // Clearing dest[0] reports the store as done. A delete of check_hostname skips this branch
        // and is therefore rejected by the runtime.
        dest[0] = OV_OBJ_NULL;
    }
}

static const ov_rom_map_elem_t sslcontext_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_load_cert_chain), OV_ROM_PTR(&sslcontext_load_cert_chain_obj)},
    {OV_ROM_QSTR(OV_QSTR_load_verify_locations), OV_ROM_PTR(&sslcontext_load_verify_locations_obj)},
    {OV_ROM_QSTR(OV_QSTR_set_default_verify_paths), OV_ROM_PTR(&sslcontext_set_default_verify_paths_obj)},
    {OV_ROM_QSTR(OV_QSTR_wrap_socket), OV_ROM_PTR(&sslcontext_wrap_socket_obj)},
};
static OV_DEFINE_CONST_DICT(sslcontext_locals_dict, sslcontext_locals_dict_table);

// Because the type has its own attr handler, the methods in the locals table are found only
// through the sentinel which that handler puts in dest[1].
OV_DEFINE_CONST_OBJ_TYPE(ssl_sslcontext_type, OV_QSTR_SSLContext, OV_TF_NONE, make_new, sslcontext_make_new, attr,
                         sslcontext_attr, locals_dict, &sslcontext_locals_dict);
