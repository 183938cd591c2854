// An I2C register memory of 256 bytes, as serial EEPROMs with one address byte behave: the first
// byte written after a start sets the address pointer, later bytes are stored there and the
// pointer moves on (wrapping at 256); reads return bytes from the pointer on. A write cycle takes
// no time here (no acknowledge polling needed).
#include <stdlib.h>
#include <string.h>

#include "models.h"
#include "tw_hw_sim.h"

namespace {

struct Eeprom {
    uint8_t memory[256];
    uint8_t pointer;
    bool addressed;  // the address byte of this write has come
};

const tw_i2c_model_ops eeprom_ops = {
    [](void *s, bool read) {
        if (!read) static_cast<Eeprom *>(s)->addressed = false;
    },
    [](void *s, uint8_t byte) {
        Eeprom *e = static_cast<Eeprom *>(s);
        if (!e->addressed) {
            e->pointer = byte;
            e->addressed = true;
        } else {
            e->memory[e->pointer++] = byte;
        }
        return true;
    },
    [](void *s) -> uint8_t {
        Eeprom *e = static_cast<Eeprom *>(s);
        return e->memory[e->pointer++];
    },
    [](void *) {},
};

}  // namespace

bool tw_model_eeprom_attach(const tw_dev_spec &spec, std::string *error) {
    bool nack = false;
    int fault = 0;
    if (const std::string *v = spec.key("nack")) {
        if (*v != "0" && *v != "1") return *error = "nack takes 0 or 1", false;
        nack = *v == "1";
    }
    if (const std::string *v = spec.key("error")) {
        if (*v != "-16" && *v != "-134" && *v != "-5") return *error = "error takes -5, -16 or -134", false;
        fault = atoi(v->c_str());
    }
    Eeprom *e = new Eeprom;
    memset(e->memory, 0xff, sizeof e->memory);  // erased
    e->pointer = 0;
    e->addressed = false;
    tw_i2c_attach(uint16_t(spec.address), &eeprom_ops, e, nack, fault);
    return true;
}
