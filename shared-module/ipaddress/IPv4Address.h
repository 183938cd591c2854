// ipaddress.IPv4Address: four octets in network order (first octet first) held in a bytes object.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

typedef struct {
    ov_obj_base_t base;
    ov_obj_t ip_bytes;
} ipaddress_ipv4address_obj_t;

extern const ov_obj_type_t ipaddress_ipv4address_type;

// Dotted text of four parts, each 1 to 3 decimal digits of value at most 255; *out gets octet 0 in
// its lowest byte. False for anything else.
bool ipaddress_parse_ipv4address(const char *text, size_t len, uint32_t *out);
// A new IPv4Address of the octets in the four bytes of value (lowest byte first).
ov_obj_t common_hal_ipaddress_new_ipv4address(uint32_t value);
void common_hal_ipaddress_ipv4address_construct(ipaddress_ipv4address_obj_t *self, const uint8_t *buf, size_t len);
ov_obj_t common_hal_ipaddress_ipv4address_get_packed(ipaddress_ipv4address_obj_t *self);
