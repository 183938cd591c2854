// The _bleio module: its globals, exception types and set_adapter.
#include "shared-bindings/_bleio/__init__.h"

#include <stdarg.h>

#include "common-hal/_bleio/Adapter.h"
#include "common-hal/_bleio/Connection.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "shared-bindings/_bleio/Attribute.h"
#include "shared-bindings/_bleio/gatt.h"
#include "shared-module/_bleio/Address.h"
#include "shared-module/_bleio/ScanEntry.h"
#include "shared-module/_bleio/ScanResults.h"
#include "shared-module/_bleio/UUID.h"

// Reported exceptions carry the module's name: "_bleio.BluetoothError: ...". A subclass defined in
// Python prints its own name.
static void bleio_exception_print(const ov_print_t *print, ov_obj_t o_in, ov_print_kind_t kind) {
    // Only the PRINT_EXC kind gets the prefix. Other kinds, such as those for str() and repr(),
    // get the plain exception output.
    if (kind == PRINT_EXC) ov_print_str(print, "_bleio.");
    ov_obj_exception_print(print, o_in, kind);
}

// Construction and attribute access are the built-in exception's own functions, so only printing
// differs from a plain Exception. The parent slot makes "except Exception" catch it.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_bleio_BluetoothError, OV_QSTR_BluetoothError, OV_TF_NONE, make_new,
                         ov_obj_exception_make_new, print, bleio_exception_print, attr, ov_obj_exception_attr, parent,
                         &ov_type_Exception);
// With BluetoothError as parent, a handler for BluetoothError also catches this one. The slots are
// filled in again here, including the print function that adds the module name.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_bleio_RoleError, OV_QSTR_RoleError, OV_TF_NONE, make_new, ov_obj_exception_make_new,
                         print, bleio_exception_print, attr, ov_obj_exception_attr, parent,
                         &ov_type_bleio_BluetoothError);
// A sibling of RoleError, not a child: catching one does not catch the other, while BluetoothError
// covers both.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_bleio_SecurityError, OV_QSTR_SecurityError, OV_TF_NONE, make_new,
                         ov_obj_exception_make_new, print, bleio_exception_print, attr, ov_obj_exception_attr, parent,
                         &ov_type_bleio_BluetoothError);

// Takes a printf-style format and its arguments. The exception is always the base BluetoothError,
// never one of the two subclasses.
void ov_raise_bleio_BluetoothError(ov_rom_error_text_t fmt, ...) {
    va_list argptr;
    va_start(argptr, fmt);
    ov_obj_t exc = ov_obj_new_exception_msg_vlist(&ov_type_bleio_BluetoothError, fmt, argptr);
    va_end(argptr);
    // The raise does not return, so va_end has to come before it and the message has to be built
    // by then.
    ov_raise_obj(exc);
}

// The name exists in the module, but each call raises, whatever the argument is.
static ov_obj_t bleio_set_adapter(ov_obj_t adapter_obj) {
    (void)adapter_obj;
    ov_raise_NotImplementedError(OV_MSG("Read-only"));
}
static OV_DEFINE_CONST_FUN_OBJ_1(bleio_set_adapter_obj, bleio_set_adapter);

// Run on import: the adapter gets its type and starts enabled.
static ov_obj_t bleio___init__(void) {
    // Init has to come first, because the enable call below works on the adapter object that is
    // set up here.
    common_hal_bleio_init();
    common_hal_bleio_adapter_set_enabled(&common_hal_bleio_adapter_obj, true);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(bleio___init___obj, bleio___init__);

// Most entries are classes, but adapter is a ready object. The GATT classes are listed although
// making one raises, so programs can still import and name them.
static const ov_rom_map_elem_t bleio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR__bleio)},
    {OV_ROM_QSTR(OV_QSTR___init__), OV_ROM_PTR(&bleio___init___obj)},
    {OV_ROM_QSTR(OV_QSTR_Adapter), OV_ROM_PTR(&bleio_adapter_type)},
    {OV_ROM_QSTR(OV_QSTR_Address), OV_ROM_PTR(&bleio_address_type)},
    {OV_ROM_QSTR(OV_QSTR_Attribute), OV_ROM_PTR(&bleio_attribute_type)},
    {OV_ROM_QSTR(OV_QSTR_Connection), OV_ROM_PTR(&bleio_connection_type)},
    {OV_ROM_QSTR(OV_QSTR_Characteristic), OV_ROM_PTR(&bleio_characteristic_type)},
    {OV_ROM_QSTR(OV_QSTR_CharacteristicBuffer), OV_ROM_PTR(&bleio_characteristic_buffer_type)},
    {OV_ROM_QSTR(OV_QSTR_Descriptor), OV_ROM_PTR(&bleio_descriptor_type)},
    {OV_ROM_QSTR(OV_QSTR_PacketBuffer), OV_ROM_PTR(&bleio_packet_buffer_type)},
    {OV_ROM_QSTR(OV_QSTR_ScanEntry), OV_ROM_PTR(&bleio_scanentry_type)},
    {OV_ROM_QSTR(OV_QSTR_ScanResults), OV_ROM_PTR(&bleio_scanresults_type)},
    {OV_ROM_QSTR(OV_QSTR_Service), OV_ROM_PTR(&bleio_service_type)},
    {OV_ROM_QSTR(OV_QSTR_UUID), OV_ROM_PTR(&bleio_uuid_type)},
    {OV_ROM_QSTR(OV_QSTR_adapter), OV_ROM_PTR(&common_hal_bleio_adapter_obj)},
    {OV_ROM_QSTR(OV_QSTR_set_adapter), OV_ROM_PTR(&bleio_set_adapter_obj)},
    {OV_ROM_QSTR(OV_QSTR_BluetoothError), OV_ROM_PTR(&ov_type_bleio_BluetoothError)},
    {OV_ROM_QSTR(OV_QSTR_RoleError), OV_ROM_PTR(&ov_type_bleio_RoleError)},
    {OV_ROM_QSTR(OV_QSTR_SecurityError), OV_ROM_PTR(&ov_type_bleio_SecurityError)},
};
static OV_DEFINE_CONST_DICT(bleio_module_globals, bleio_module_globals_table);

// A const object at namespace scope has internal linkage in C++. This earlier extern declaration
// gives the module object external linkage.
extern const ov_obj_module_t bleio_module;
OV_DEFINE_CONST_MODULE(bleio_module, bleio_module_globals);
OV_REGISTER_MODULE(OV_QSTR__bleio, bleio_module);
