// Two SPI test devices: a loopback (what comes in on MOSI goes out on MISO in the same clock, as
// a wire from MOSI to MISO behind the chip select does) and a recorder that writes one line per
// selected transfer ("freq=HZ mode=M bits=B tx=HEX") to a file and leaves MISO high.
#include <stdio.h>
#include <string.h>

#include "models.h"
#include "tw_hw_sim.h"

namespace {

const tw_spi_model_ops loopback_ops = {
    [](void *, const tw_spi_transfer_info &, const uint8_t *mosi, uint8_t *miso, size_t n, bool selected) {
        if (selected) memcpy(miso, mosi, n);
    },
};

const tw_spi_model_ops record_ops = {
    [](void *s, const tw_spi_transfer_info &info, const uint8_t *mosi, uint8_t *, size_t n, bool selected) {
        FILE *f = static_cast<FILE *>(s);
        if (!selected || !f) return;
        fprintf(f, "freq=%u mode=%u bits=%u tx=", unsigned(info.frequency), info.mode, info.bits);
        for (size_t i = 0; i < n; i++) fprintf(f, "%02x", mosi[i]);
        fputc('\n', f);
        fflush(f);
    },
};

bool cs_line(const tw_dev_spec &spec, unsigned *line, std::string *error) {
    const std::string *cs = spec.key("cs");
    if (!cs) return *error = spec.model + " needs cs=PIN", false;
    int l = tw_gpio_line_by_name(*cs);
    if (l < 0) return *error = "unknown pin " + *cs, false;
    *line = unsigned(l);
    return true;
}

}  // namespace

bool tw_model_spi_loopback_attach(const tw_dev_spec &spec, std::string *error) {
    unsigned line;
    if (!cs_line(spec, &line, error)) return false;
    tw_spi_attach(line, &loopback_ops, nullptr);
    return true;
}

bool tw_model_spi_record_attach(const tw_dev_spec &spec, std::string *error) {
    unsigned line;
    if (!cs_line(spec, &line, error)) return false;
    const std::string *file = spec.key("file");
    FILE *f = nullptr;
    if (file) {
        f = fopen(file->c_str(), "a");
        if (!f) return *error = "cannot open " + *file, false;
    }
    tw_spi_attach(line, &record_ops, f);
    return true;
}
