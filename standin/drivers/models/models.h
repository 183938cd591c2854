// The device models that --dev attaches (standin/board/devices.cpp lists them). A model's
// attach function gets its parsed option and puts the device on its bus.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct tw_dev_spec {
    std::string bus, model;
    long address;  // -1: none given
    std::vector<std::pair<std::string, std::string>> keys;
    const std::string *key(const char *name) const {
        for (const auto &k : keys) {
            if (k.first == name) return &k.second;
        }
        return nullptr;
    }
};

// Whether the devices are being attached again after a reset of the board (files are kept).
extern bool tw_dev_resumed;

// Each returns false with a one-line message in *error.
bool tw_model_eeprom_attach(const tw_dev_spec &spec, std::string *error);
bool tw_model_spi_loopback_attach(const tw_dev_spec &spec, std::string *error);
bool tw_model_spi_record_attach(const tw_dev_spec &spec, std::string *error);
bool tw_model_sdcard_attach(const tw_dev_spec &spec, std::string *error);
// Display panels (the picture in png=PATH, decoded commands in log=PATH; see panel.h).
bool tw_model_tft_attach(const tw_dev_spec &spec, std::string *error);
bool tw_model_oled_i2c_attach(const tw_dev_spec &spec, std::string *error);
bool tw_model_oled_spi_attach(const tw_dev_spec &spec, std::string *error);
bool tw_model_sharp_attach(const tw_dev_spec &spec, std::string *error);
bool tw_model_epaper_attach(const tw_dev_spec &spec, std::string *error);
// The SD card's command checksum over the first five bytes of a command, as byte six carries it.
uint8_t tw_sdcard_crc7(const uint8_t *data, size_t length);
