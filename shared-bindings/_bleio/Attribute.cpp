/*
 * Exposes the security modes to scripts as integer constants on the Attribute type, through a
 * constant table that the type object looks names up in.
 */
#include "shared-bindings/_bleio/Attribute.h"

static const ov_rom_map_elem_t bleio_attribute_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_NO_ACCESS), OV_ROM_INT(SECURITY_MODE_NO_ACCESS)},
    {OV_ROM_QSTR(OV_QSTR_OPEN), OV_ROM_INT(SECURITY_MODE_OPEN)},
    {OV_ROM_QSTR(OV_QSTR_ENCRYPT_NO_MITM), OV_ROM_INT(SECURITY_MODE_ENC_NO_MITM)},
    {OV_ROM_QSTR(OV_QSTR_ENCRYPT_WITH_MITM), OV_ROM_INT(SECURITY_MODE_ENC_WITH_MITM)},
    {OV_ROM_QSTR(OV_QSTR_LESC_ENCRYPT_WITH_MITM), OV_ROM_INT(SECURITY_MODE_LESC_ENC_WITH_MITM)},
    {OV_ROM_QSTR(OV_QSTR_SIGNED_NO_MITM), OV_ROM_INT(SECURITY_MODE_SIGNED_NO_MITM)},
    {OV_ROM_QSTR(OV_QSTR_SIGNED_WITH_MITM), OV_ROM_INT(SECURITY_MODE_SIGNED_WITH_MITM)},
};
static OV_DEFINE_CONST_DICT(bleio_attribute_locals_dict, bleio_attribute_locals_dict_table);

// Only the locals dictionary is supplied, with no constructor or attribute handler, so the type
// serves as a namespace for the constants.
OV_DEFINE_CONST_OBJ_TYPE(bleio_attribute_type, OV_QSTR_Attribute, OV_TF_NONE, locals_dict,
                         &bleio_attribute_locals_dict);
