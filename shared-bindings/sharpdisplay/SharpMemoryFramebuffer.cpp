// sharpdisplay.SharpMemoryFramebuffer(spi_bus, chip_select, width, height, baudrate=2000000,
// jdi_display=False), built in the display-bus slot; a framebuffer for FramebufferDisplay.
#include "shared-bindings/sharpdisplay/SharpMemoryFramebuffer.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-module/displayio/__init__.h"

// A plain cast with no type or liveness test, so the caller must already know that obj is one of
// these framebuffers.
static sharpdisplay_framebuffer_obj_t *sharp(ov_obj_t obj) {
    return (sharpdisplay_framebuffer_obj_t *)OV_OBJ_TO_PTR(obj);
}

// type goes unused because the object is not allocated from it: the memory is a display-bus slot,
// and the header is filled in by hand below.
static ov_obj_t sharp_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    (void)type;
    enum { ARG_spi_bus, ARG_chip_select, ARG_width, ARG_height, ARG_baudrate, ARG_jdi_display };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_spi_bus, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_chip_select, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_width, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_height, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_baudrate, OV_ARG_INT, {.u_int = 2000000}},
        {OV_QSTR_jdi_display, OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Pin, bus and size are all checked before a slot is requested, so a bad argument does not use
    // one up.
    const mcu_pin_obj_t *chip_select = validate_obj_is_free_pin(args[ARG_chip_select].u_obj, OV_QSTR_chip_select);
    ov_obj_t spi = ov_arg_validate_type(args[ARG_spi_bus].u_obj, &busio_spi_type, OV_QSTR_spi_bus);
    // Line addresses are one byte: at most 255 lines.
    ov_int_t width = ov_arg_validate_int_range(args[ARG_width].u_int, 1, 32767, OV_QSTR_width);
    ov_int_t height = ov_arg_validate_int_range(args[ARG_height].u_int, 1, 255, OV_QSTR_height);
    // The object is a member of the slot, not a separate allocation with a finaliser. The method
    // table has no __del__ either, so dropping the last Python reference does not release the
    // display; deinit does.
    sharpdisplay_framebuffer_obj_t *self = &allocate_display_bus_or_raise()->sharpdisplay;
    // The slot's memory has no object header yet. The type has to be set for the runtime to
    // recognise the object, and sharp_get_buffer compares this same field.
    self->base.type = &sharpdisplay_framebuffer_type;
    // The casts to uint16_t lose nothing, because the ranges above limit width to 32767 and height
    // to 255.
    common_hal_sharpdisplay_framebuffer_construct(self, (busio_spi_obj_t *)OV_OBJ_TO_PTR(spi), chip_select,
                                                  uint32_t(args[ARG_baudrate].u_int), uint16_t(width), uint16_t(height),
                                                  args[ARG_jdi_display].u_bool);
    return OV_OBJ_FROM_PTR(self);
}

static ov_obj_t sharp_deinit(ov_obj_t self_in) {
    common_hal_sharpdisplay_framebuffer_deinit(sharp(self_in));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(sharp_deinit_obj, sharp_deinit);

// Lets Python read the frame memory, for example through a memoryview. A nonzero return tells the
// runtime that the request is refused.
static ov_int_t sharp_get_buffer(ov_obj_t self_in, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    sharpdisplay_framebuffer_obj_t *self = sharp(self_in);
    // The base type is compared because the object sits in a slot: after deinit, a Python
    // reference can still point at memory that no longer holds this framebuffer.
    if ((flags & OV_BUFFER_WRITE) || self->base.type != &sharpdisplay_framebuffer_type) {
        return 1;  // read-only; refused once deinitialised
    }
    common_hal_sharpdisplay_framebuffer_get_bufinfo(self, bufinfo);
    // The memory is presented as unsigned bytes, so one item is a group of packed pixels and not a
    // single pixel.
    bufinfo->typecode = 'B';
    return 0;
}

// The framebuffer protocol.
static void fb_get_bufinfo(ov_obj_t self, ov_buffer_info_t *bufinfo) {
    // This and the following functions adapt the typed framebuffer calls to the generic object
    // argument that the protocol table requires.
    common_hal_sharpdisplay_framebuffer_get_bufinfo(sharp(self), bufinfo);
}
static void fb_swapbuffers(ov_obj_t self, uint8_t *dirty_row_bitmask) {
    common_hal_sharpdisplay_framebuffer_swapbuffers(sharp(self), dirty_row_bitmask);
}
static void fb_deinit(ov_obj_t self) { common_hal_sharpdisplay_framebuffer_deinit(sharp(self)); }
static int fb_get_width(ov_obj_t self) { return sharp(self)->width; }
static int fb_get_height(ov_obj_t self) { return sharp(self)->height; }
// The depth sets how pixels are packed: at 1 bit a byte holds 8 pixels, at 4 bits it holds 2. A
// row of 400 pixels therefore needs 50 bytes in the first case and 200 in the second.
static int fb_get_color_depth(ov_obj_t self) { return sharp(self)->jdi_display ? 4 : 1; }
// The 1-bit mode is reported as grayscale and the 4-bit mode as colour, so this must change
// together with the depth above.
static bool fb_get_grayscale(ov_obj_t self) { return !sharp(self)->jdi_display; }
// The first pixel lies 2 bytes into the buffer, so drawing from offset 0 would overwrite the bytes
// in front of it.
static int fb_get_first_pixel_offset(ov_obj_t self) {
    (void)self;
    return 2;
}
// Shared by the two table entries below whose answer does not depend on the object.
static bool fb_true(ov_obj_t self) {
    (void)self;
    return true;
}
// The stride is asked of the framebuffer so that the display need not derive it from width and
// depth, which would leave out bytes that are not pixels.
static int fb_get_row_stride(ov_obj_t self) { return common_hal_sharpdisplay_framebuffer_get_row_stride(sharp(self)); }

// The entries are matched by position, so their order must follow framebuffer_p_t. A null entry
// marks an operation that this framebuffer does not provide.
const framebuffer_p_t sharpdisplay_framebuffer_proto = {
    OV_QSTR_protocol_framebuffer,
    fb_get_bufinfo,
    fb_swapbuffers,
    fb_deinit,
    fb_get_width,
    fb_get_height,
    nullptr,  // bytes per cell
    fb_get_color_depth,
    fb_get_first_pixel_offset,
    fb_get_grayscale,
    nullptr,  // native frames per second
    fb_true,  // pixels of a byte share a row
    fb_true,  // first pixel in the high bits
    nullptr,  // reverse pixels in word
    fb_get_row_stride,
    nullptr,
    nullptr,
};

static const ov_rom_map_elem_t sharp_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_deinit), OV_ROM_PTR(&sharp_deinit_obj)},
};
static OV_DEFINE_CONST_DICT(sharp_locals_dict, sharp_locals_dict_table);

// Three slots serve three users: the locals dict gives Python deinit, buffer gives read access to
// the memory, and protocol gives the display its drawing operations.
OV_DEFINE_CONST_OBJ_TYPE(sharpdisplay_framebuffer_type, OV_QSTR_SharpMemoryFramebuffer, OV_TF_NONE, make_new,
                         sharp_make_new, locals_dict, &sharp_locals_dict, buffer, sharp_get_buffer, protocol,
                         &sharpdisplay_framebuffer_proto);

static const ov_rom_map_elem_t sharpdisplay_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_sharpdisplay)},
    {OV_ROM_QSTR(OV_QSTR_SharpMemoryFramebuffer), OV_ROM_PTR(&sharpdisplay_framebuffer_type)},
};
static OV_DEFINE_CONST_DICT(sharpdisplay_module_globals, sharpdisplay_module_globals_table);

// Without this extern declaration the const module object below would be local to this file in
// C++.
extern const ov_obj_module_t ov_module_sharpdisplay;
OV_DEFINE_CONST_MODULE(ov_module_sharpdisplay, sharpdisplay_module_globals);
OV_REGISTER_MODULE(OV_QSTR_sharpdisplay, ov_module_sharpdisplay);
