// The socketpool module: SocketPool (constants, socket, getaddrinfo, gaierror) and Socket.
#include "shared-bindings/socketpool/__init__.h"

#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "shared-bindings/wifi/__init__.h"

// Connects Python's socketpool module to the port layer: the functions here parse and check
// arguments, then pass plain C values to the common_hal_socketpool functions, which do the network
// work. A script first makes a SocketPool from the radio, then calls socket or getaddrinfo on it,
// and the pool reaches these functions as pos_args[0]. Bad arguments raise here, before the port
// layer is entered. Constant tables tie the function objects to the type and the type to the
// module. As gaierror derives from OSError, a script that catches OSError catches it too.
OV_DEFINE_EXCEPTION(gaierror, OSError);

static ov_obj_t socketpool_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    // The comparison is by identity with the single radio object, so another object is refused
    // whatever its type. The radio serves only as this check and is not stored in the pool.
    if (args[0] != OV_OBJ_FROM_PTR(&common_hal_wifi_radio_obj)) {
        ov_raise_ValueError(OV_MSG("SocketPool can only be used with wifi.radio or hostnetwork.HostNetwork"));
    }
    socketpool_socketpool_obj_t *self = ov_obj_malloc(socketpool_socketpool_obj_t, type);
    return OV_OBJ_FROM_PTR(self);
}

static ov_obj_t socketpool_socket_fn(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_family, ARG_type, ARG_proto };
    // The rows must stay in the order of the enum above, because the parsed values are read back
    // by those indexes. With no arguments the result is an IPv4 stream socket: type 1 is the value
    // published below as SOCK_STREAM.
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_family, OV_ARG_INT, {.u_int = SOCKETPOOL_AF_INET}},
        {OV_QSTR_type, OV_ARG_INT, {.u_int = 1}},
        {OV_QSTR_proto, OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t args[3];
    // Element 0 is the pool itself, so parsing starts one element later and the count drops by
    // one.
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed_args, args);
    socketpool_socketpool_obj_t *self = (socketpool_socketpool_obj_t *)OV_OBJ_TO_PTR(pos_args[0]);
    return OV_OBJ_FROM_PTR(common_hal_socketpool_socket(self, int(args[ARG_family].u_int), int(args[ARG_type].u_int),
                                                        int(args[ARG_proto].u_int)));
}
static OV_DEFINE_CONST_FUN_OBJ_KW(socketpool_socket_fn_obj, 1, socketpool_socket_fn);

static ov_obj_t socketpool_getaddrinfo(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    enum { ARG_host, ARG_port, ARG_family, ARG_type, ARG_proto, ARG_flags };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_host, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_port, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_family, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_type, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_proto, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_flags, OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t args[6];
    ov_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed_args, args);
    // A host that is not a string raises here, so the port layer gets a C string in every case.
    const char *host = ov_obj_str_get_str(ov_arg_validate_type_string(args[ARG_host].u_obj, OV_QSTR_host));
    ov_int_t port = ov_obj_get_int(args[ARG_port].u_obj);
    // The range is tested while the value still has the full width of ov_int_t, before the cast to
    // int further down. Both ends are allowed: 0 and 65535 pass, -1 and 65536 raise ValueError.
    if (port < 0) ov_raise_ValueError(OV_MSG("port must be >= 0"));
    if (port > 65535) ov_raise_ValueError(OV_MSG("port must be <= 65535"));
    return common_hal_socketpool_getaddrinfo_raise((socketpool_socketpool_obj_t *)OV_OBJ_TO_PTR(pos_args[0]), host,
                                                   int(port), int(args[ARG_family].u_int), int(args[ARG_type].u_int),
                                                   int(args[ARG_proto].u_int), int(args[ARG_flags].u_int));
}
// The minimum of 3 counts the pool, the host and the port.
static OV_DEFINE_CONST_FUN_OBJ_KW(socketpool_getaddrinfo_obj, 3, socketpool_getaddrinfo);

// The constants live on the class, so a script reads them from its pool, as in pool.AF_INET. The
// two families use the header's macros, which keeps the published number equal to the default in
// socket().
static const ov_rom_map_elem_t socketpool_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_socket), OV_ROM_PTR(&socketpool_socket_fn_obj)},
    {OV_ROM_QSTR(OV_QSTR_getaddrinfo), OV_ROM_PTR(&socketpool_getaddrinfo_obj)},
    {OV_ROM_QSTR(OV_QSTR_gaierror), OV_ROM_PTR(&ov_type_gaierror)},
    {OV_ROM_QSTR(OV_QSTR_AF_INET), OV_ROM_INT(SOCKETPOOL_AF_INET)},
    {OV_ROM_QSTR(OV_QSTR_AF_INET6), OV_ROM_INT(SOCKETPOOL_AF_INET6)},
    {OV_ROM_QSTR(OV_QSTR_SOCK_STREAM), OV_ROM_INT(1)},
    {OV_ROM_QSTR(OV_QSTR_SOCK_DGRAM), OV_ROM_INT(2)},
    {OV_ROM_QSTR(OV_QSTR_SOCK_RAW), OV_ROM_INT(3)},
    {OV_ROM_QSTR(OV_QSTR_SOL_SOCKET), OV_ROM_INT(0xFFF)},
    {OV_ROM_QSTR(OV_QSTR_SO_REUSEADDR), OV_ROM_INT(4)},
    {OV_ROM_QSTR(OV_QSTR_TCP_NODELAY), OV_ROM_INT(1)},
    {OV_ROM_QSTR(OV_QSTR_IPPROTO_IP), OV_ROM_INT(0)},
    {OV_ROM_QSTR(OV_QSTR_IPPROTO_ICMP), OV_ROM_INT(1)},
    {OV_ROM_QSTR(OV_QSTR_IPPROTO_TCP), OV_ROM_INT(6)},
    {OV_ROM_QSTR(OV_QSTR_IPPROTO_UDP), OV_ROM_INT(17)},
    {OV_ROM_QSTR(OV_QSTR_IPPROTO_IPV6), OV_ROM_INT(41)},
    {OV_ROM_QSTR(OV_QSTR_IPPROTO_RAW), OV_ROM_INT(255)},
    {OV_ROM_QSTR(OV_QSTR_IP_MULTICAST_TTL), OV_ROM_INT(5)},
    {OV_ROM_QSTR(OV_QSTR_EAI_NONAME), OV_ROM_INT(-2)},
};
static OV_DEFINE_CONST_DICT(socketpool_locals_dict, socketpool_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(socketpool_socketpool_type, OV_QSTR_SocketPool, OV_TF_NONE, make_new, socketpool_make_new,
                         locals_dict, &socketpool_locals_dict);

static const ov_rom_map_elem_t socketpool_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_socketpool)},
    {OV_ROM_QSTR(OV_QSTR_SocketPool), OV_ROM_PTR(&socketpool_socketpool_type)},
    {OV_ROM_QSTR(OV_QSTR_Socket), OV_ROM_PTR(&socketpool_socket_type)},
};
static OV_DEFINE_CONST_DICT(socketpool_module_globals, socketpool_module_globals_table);

// A const object at namespace scope has internal linkage in C++ unless it was declared extern
// before, so this line keeps the module object visible to other source files.
extern const ov_obj_module_t ov_module_socketpool;
OV_DEFINE_CONST_MODULE(ov_module_socketpool, socketpool_module_globals);
OV_REGISTER_MODULE(OV_QSTR_socketpool, ov_module_socketpool);
