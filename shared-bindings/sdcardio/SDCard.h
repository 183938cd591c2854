// sdcardio.SDCard(spi, cs, baudrate=8000000): an SD card as a block device for VfsFat.
#pragma once

#include "shared-module/sdcardio/SDCard.h"

extern const ov_obj_type_t sdcardio_SDCard_type;
