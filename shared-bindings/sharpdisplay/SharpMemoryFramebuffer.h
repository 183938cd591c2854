// sharpdisplay.SharpMemoryFramebuffer: the argument side and the framebuffer operations.
#pragma once

#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

extern const ov_obj_type_t sharpdisplay_framebuffer_type;
extern const framebuffer_p_t sharpdisplay_framebuffer_proto;

// Expects checked arguments: a free chip select, width 1..32767 and height 1..255. The caller has
// set base.type beforehand.
void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, uint32_t baudrate, uint16_t width,
                                                   uint16_t height, bool jdi_display);
// Serves both the Python buffer protocol and the display's protocol; the Python side adds the
// typecode itself.
void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, ov_buffer_info_t *bufinfo);
void common_hal_sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self, uint8_t *dirty_row_bitmask);
void common_hal_sharpdisplay_framebuffer_reset(sharpdisplay_framebuffer_obj_t *self);
// The Python buffer protocol refuses the object afterwards, which it detects by base.type.
void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self);
void common_hal_sharpdisplay_framebuffer_collect_ptrs(sharpdisplay_framebuffer_obj_t *self);
// Bytes from the start of one row to the next. With the first pixel at offset 2, the pixels of row
// y start at 2 + y x stride.
int common_hal_sharpdisplay_framebuffer_get_row_stride(sharpdisplay_framebuffer_obj_t *self);
