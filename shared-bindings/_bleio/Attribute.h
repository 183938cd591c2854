// _bleio.Attribute: the security modes of characteristic and descriptor permissions.
#pragma once

#include "py/obj.h"

typedef enum {
    SECURITY_MODE_NO_ACCESS = 0x00,
    SECURITY_MODE_OPEN = 0x11,
    SECURITY_MODE_ENC_NO_MITM = 0x21,
    SECURITY_MODE_ENC_WITH_MITM = 0x31,
    SECURITY_MODE_LESC_ENC_WITH_MITM = 0x41,
    SECURITY_MODE_SIGNED_NO_MITM = 0x12,
    SECURITY_MODE_SIGNED_WITH_MITM = 0x22,
} bleio_attribute_security_mode_t;

extern const ov_obj_type_t bleio_attribute_type;

// ValueError "Invalid security_mode" for anything but the modes above.
void common_hal_bleio_attribute_security_mode_check_valid(ov_int_t security_mode);
