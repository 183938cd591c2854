// The GATT classes of _bleio. This board has no GATT server or client: every way to make one of
// these objects checks its arguments completely and then raises NotImplementedError.
#pragma once

#include "py/obj.h"

#define BLEIO_CHAR_PROP_BROADCAST 0x01
#define BLEIO_CHAR_PROP_INDICATE 0x02
#define BLEIO_CHAR_PROP_NOTIFY 0x04
#define BLEIO_CHAR_PROP_READ 0x08
#define BLEIO_CHAR_PROP_WRITE 0x10
#define BLEIO_CHAR_PROP_WRITE_NO_RESPONSE 0x20
#define BLEIO_CHAR_PROP_ALL 0x3F

extern const ov_obj_type_t bleio_service_type;
extern const ov_obj_type_t bleio_characteristic_type;
extern const ov_obj_type_t bleio_descriptor_type;
extern const ov_obj_type_t bleio_characteristic_buffer_type;
extern const ov_obj_type_t bleio_packet_buffer_type;
