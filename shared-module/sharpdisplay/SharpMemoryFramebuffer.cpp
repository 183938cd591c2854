// SharpMemoryFramebuffer: the panel's byte stream as the framebuffer, and swaps of changed lines.
#include "shared-bindings/sharpdisplay/SharpMemoryFramebuffer.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"

#define SHARPMEM_BIT_WRITECMD_LSB (0x80)

// The bus lock is recursive for its owner, so a program on this thread that holds the lock would
// not make try_lock fail: a held lock counts as busy, and the program's hold is never undone here.
static bool take_bus(busio_spi_obj_t *bus) {
    return bus != nullptr && !common_hal_busio_spi_has_lock(bus) && common_hal_busio_spi_try_lock(bus);
}
// Like the Sharp command byte, this value goes out as it stands; the line addresses are what
// differ between the two panels, bit-reversed for Sharp and plain for JDI.
#define JDI_BIT_WRITECMD_LSB (0x90)
// Flipped in the stored command byte by each swap that gets the bus.
#define SHARPMEM_BIT_VCOM_LSB (0x40)

// Shifts the lowest bit of n out and into r eight times, so the first bit taken ends up highest: 1
// becomes 0x80 and 6 becomes 0x60.
static uint8_t bitrev(uint8_t n) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++) {
        r = uint8_t((r << 1) | (n & 1));
        n >>= 1;
    }
    return r;
}

// Pixel bits are rounded up to whole bytes, then 2 is added for the address byte and the line's
// zero. A Sharp line of 400 pixels takes 50 + 2 = 52 bytes, a JDI line of 176 pixels 88 + 2 = 90.
int common_hal_sharpdisplay_framebuffer_get_row_stride(sharpdisplay_framebuffer_obj_t *self) {
    return self->jdi_display ? (self->width + 1) / 2 + 2 : (self->width + 7) / 8 + 2;
}

// Allocates the stream on first use and later hands out the same buffer; a null bufinfo asks for
// the allocation alone, as the constructor does.
void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, ov_buffer_info_t *bufinfo) {
    if (self->bufinfo.buf == nullptr) {
        int row_stride = common_hal_sharpdisplay_framebuffer_get_row_stride(self);
        // The 2 extra bytes are the command byte and the closing zero: 240 Sharp lines of 52 bytes
        // give 12482.
        size_t len = size_t(row_stride) * self->height + 2;
        uint8_t *buf = (uint8_t *)port_malloc(len, false);
        if (buf == nullptr) {
            ov_raise_msg_varg(&ov_type_MemoryError, OV_MSG("memory allocation failed, allocating %u bytes"),
                              unsigned(len));
        }
        memset(buf, 0, len);
        buf[0] = self->jdi_display ? JDI_BIT_WRITECMD_LSB : SHARPMEM_BIT_WRITECMD_LSB;
        for (int y = 0; y < self->height; y++) {
            buf[1 + y * row_stride] = self->jdi_display ? uint8_t(y + 1) : bitrev(uint8_t(y + 1));
        }
        self->bufinfo.buf = buf;
        self->bufinfo.len = len;
        self->bufinfo.typecode = 0;
        // A new buffer matches nothing the panel shows, so the next swap must send all lines
        // whatever its bitmask says.
        self->full_refresh = true;
    }
    if (bufinfo != nullptr) {
        *bufinfo = self->bufinfo;
    }
}

void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, uint32_t baudrate, uint16_t width,
                                                   uint16_t height, bool jdi_display) {
    common_hal_digitalio_digitalinout_construct(&self->chip_select, chip_select);
    self->chip_select.base.type = &digitalio_digitalinout_type;
    // Selected while high: idle low, so the panel does not listen to other devices on the bus.
    common_hal_digitalio_digitalinout_switch_to_output(&self->chip_select, false, DRIVE_MODE_PUSH_PULL);
    common_hal_never_reset_pin(chip_select);
    self->bus = spi;
    common_hal_busio_spi_never_reset(spi);
    self->width = width;
    self->height = height;
    self->baudrate = baudrate;
    self->jdi_display = jdi_display;
    common_hal_sharpdisplay_framebuffer_get_bufinfo(self, nullptr);
}

// With the bus busy it returns before touching the command byte or full_refresh, so a pending full
// refresh is still due at a later call.
void common_hal_sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self, uint8_t *dirty_row_bitmask) {
    if (!take_bus(self->bus)) {
        return;
    }
    common_hal_busio_spi_configure(self->bus, self->baudrate, 0, 0, 8);
    common_hal_digitalio_digitalinout_set_value(&self->chip_select, true);
    uint8_t *data = (uint8_t *)self->bufinfo.buf;
    // The bit is flipped in the buffer itself, which thereby remembers it between swaps: 0x80,
    // 0xC0, 0x80 for Sharp.
    data[0] ^= SHARPMEM_BIT_VCOM_LSB;
    common_hal_busio_spi_write(self->bus, data, 1);
    int row_stride = common_hal_sharpdisplay_framebuffer_get_row_stride(self);
    data++;
    for (int y = 0; y < self->height; y++) {
        if (self->full_refresh || (dirty_row_bitmask[y / 8] & (1 << (y & 7)))) {
            common_hal_busio_spi_write(self->bus, data, size_t(row_stride));
        }
        // Skipped lines are stepped over too, so data stays in step with y.
        data += row_stride;
    }
    static const uint8_t closing[2] = {0, 0};
    common_hal_busio_spi_write(self->bus, closing, self->jdi_display ? 2 : 1);
    // The panel is deselected before the lock goes, or it would listen to the next user's traffic.
    common_hal_digitalio_digitalinout_set_value(&self->chip_select, false);
    common_hal_busio_spi_unlock(self->bus);
    self->full_refresh = false;
}

// Moves a bus object from the collected heap into this one, so that the display keeps working
// after that heap goes. It does nothing when the bus is null, already moved or outside the
// collected heap.
void common_hal_sharpdisplay_framebuffer_reset(sharpdisplay_framebuffer_obj_t *self) {
    if (self->bus == nullptr || self->bus == &self->inline_bus || !gc_ptr_on_heap(self->bus)) {
        return;
    }
    memcpy(&self->inline_bus, self->bus, sizeof(busio_spi_obj_t));
    // Kernel objects cannot be moved by copying their bytes, as their wait lists may point into
    // the old object; the copy gets fresh ones and starts unlocked.
    k_mutex_init(&self->inline_bus.mutex);
    k_poll_signal_init(&self->inline_bus.signal);
    self->inline_bus.has_lock = false;
    common_hal_busio_spi_mark_deinit(self->bus);
    self->bus = &self->inline_bus;
}

// The final memset also clears the type, so a second call stops at this check.
void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self) {
    if (self->base.type != &sharpdisplay_framebuffer_type) {
        return;
    }
    // Only a bus that reset moved in here is shut down; one still held in the program's own object
    // is left running.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    common_hal_digitalio_digitalinout_deinit(&self->chip_select);
    if (self->bufinfo.buf != nullptr) {
        port_free(self->bufinfo.buf);
    }
    memset(self, 0, sizeof *self);
}

// Until reset moves it, the bus may be a collected object with no other reference left.
void common_hal_sharpdisplay_framebuffer_collect_ptrs(sharpdisplay_framebuffer_obj_t *self) {
    gc_collect_ptr(self->bus);
}
