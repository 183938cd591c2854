// The firmware's version: the numbers sys.implementation reports and the text the banner, help()
// and sys.version show.
#pragma once

#ifndef TW_VERSION_MAJOR
#define TW_VERSION_MAJOR 0
#define TW_VERSION_MINOR 1
#define TW_VERSION_MICRO 0
#endif

#define TW_VERSION_STR2(x) #x
#define TW_VERSION_STR(x) TW_VERSION_STR2(x)
#define TW_FIRMWARE_VERSION \
    TW_VERSION_STR(TW_VERSION_MAJOR) "." TW_VERSION_STR(TW_VERSION_MINOR) "." TW_VERSION_STR(TW_VERSION_MICRO)

// The board text of the banner and of sys.implementation._machine.
#define TW_MACHINE_NAME "nRF7002 DK with nrf5340"
