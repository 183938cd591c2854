// The os module's port side: the system's identity and the cryptographic random source.
#include "py/objnamedtuple.h"
#include "rtos/sys.h"
#include "py/version.h"
#include "shared-bindings/os/__init__.h"

static OV_DEFINE_STR_OBJ(os_uname_sysname_obj, "nrf5340");
static OV_DEFINE_STR_OBJ(os_uname_release_obj, TW_FIRMWARE_VERSION);
static OV_DEFINE_STR_OBJ(os_uname_version_obj, TW_FIRMWARE_VERSION " on " __DATE__);
static OV_DEFINE_STR_OBJ(os_uname_machine_obj, TW_MACHINE_NAME);

static const qstr_short_t os_uname_info_fields[] = {
    OV_QSTR_sysname, OV_QSTR_nodename, OV_QSTR_release, OV_QSTR_version, OV_QSTR_machine,
};

// An attribute tuple: five items, then the word that points to the field names.
static const struct {
    ov_obj_base_t base;
    size_t len;
    ov_obj_t items[6];
} os_uname_info_obj = {
    {&ov_type_attrtuple},
    5,
    {
        OV_ROM_PTR(&os_uname_sysname_obj),
        OV_ROM_PTR(&os_uname_sysname_obj),
        OV_ROM_PTR(&os_uname_release_obj),
        OV_ROM_PTR(&os_uname_version_obj),
        OV_ROM_PTR(&os_uname_machine_obj),
        OV_ROM_PTR(os_uname_info_fields),
    },
};

ov_obj_t common_hal_os_uname(void) { return OV_OBJ_FROM_PTR(&os_uname_info_obj); }

bool common_hal_os_urandom(uint8_t *buffer, ov_uint_t length) { return sys_csrand_get(buffer, length) == 0; }
