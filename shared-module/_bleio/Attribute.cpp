/*
 * Checks a security mode against the seven accepted constants: a listed one returns silently,
 * another value raises ValueError, so code after the call can rely on a listed mode.
 */
#include "shared-bindings/_bleio/Attribute.h"

#include "py/runtime.h"

void common_hal_bleio_attribute_security_mode_check_valid(ov_int_t security_mode) {
    switch (security_mode) {
        case SECURITY_MODE_NO_ACCESS:
        case SECURITY_MODE_OPEN:
        case SECURITY_MODE_ENC_NO_MITM:
        case SECURITY_MODE_ENC_WITH_MITM:
        case SECURITY_MODE_LESC_ENC_WITH_MITM:
        case SECURITY_MODE_SIGNED_NO_MITM:
        case SECURITY_MODE_SIGNED_WITH_MITM: return;
        default: ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_security_mode);
    }
}
