// IPv4 addresses: text parsing, construction from octets.
#include "shared-module/ipaddress/IPv4Address.h"

#include "py/runtime.h"

bool ipaddress_parse_ipv4address(const char *text, size_t len, uint32_t *out) {
    uint32_t result = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (pos >= len || text[pos] != '.') return false;
            pos++;
        }
        size_t digits = 0;
        uint32_t value = 0;
        while (pos < len && text[pos] >= '0' && text[pos] <= '9') {
            // Stops at a fourth digit, which also keeps value at 999 or less; leading zeros such
            // as 001 pass and count as decimal.
            if (++digits > 3) return false;
            value = value * 10 + uint32_t(text[pos++] - '0');
        }
        if (digits == 0 || value > 255) return false;
        result |= value << (8 * part);
    }
    // Rejects trailing text, such as a fifth part.
    if (pos != len) return false;
    *out = result;
    return true;
}

void common_hal_ipaddress_ipv4address_construct(ipaddress_ipv4address_obj_t *self, const uint8_t *buf, size_t len) {
    self->ip_bytes = ov_obj_new_bytes(buf, len);
}

ov_obj_t common_hal_ipaddress_new_ipv4address(uint32_t value) {
    ipaddress_ipv4address_obj_t *self = ov_obj_malloc(ipaddress_ipv4address_obj_t, &ipaddress_ipv4address_type);
    uint8_t octets[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    common_hal_ipaddress_ipv4address_construct(self, octets, 4);
    return OV_OBJ_FROM_PTR(self);
}

ov_obj_t common_hal_ipaddress_ipv4address_get_packed(ipaddress_ipv4address_obj_t *self) { return self->ip_bytes; }
