// terminalio.Terminal(scroll_area, font, *, status_bar=None): a write-only text stream onto tile
// grids.
#include "shared-bindings/terminalio/Terminal.h"

#include "py/argcheck.h"
#include "py/errno_numbers.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"

// The native TileGrid of obj, or TypeError naming the argument.
static displayio_tilegrid_t *tilegrid_arg(ov_obj_t obj, qstr name) {
    // The cast also accepts an instance of a Python subclass of TileGrid and yields the native
    // object inside it. It returns null when there is none.
    ov_obj_t native = ov_obj_cast_to_native_base(obj, OV_OBJ_FROM_PTR(&displayio_tilegrid_type));
    if (native == OV_OBJ_NULL) {
        // Called for its error: obj is not a TileGrid here, so the check raises and the null never
        // reaches the conversion below.
        ov_arg_validate_type(obj, &displayio_tilegrid_type, name);
    }
    return (displayio_tilegrid_t *)OV_OBJ_TO_PTR(native);
}

static ov_obj_t terminal_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *all_args) {
    enum { ARG_scroll_area, ARG_font, ARG_status_bar };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_scroll_area, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_font, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_status_bar, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_obj = ov_const_none}},
    };
    ov_arg_val_t args[OV_ARRAY_SIZE(allowed_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, all_args, OV_ARRAY_SIZE(allowed_args), allowed_args, args);
    displayio_tilegrid_t *scroll_area = tilegrid_arg(args[ARG_scroll_area].u_obj, OV_QSTR_scroll_area);
    // Stays null for status_bar=None, which is how the construct function learns that there is no
    // status bar.
    displayio_tilegrid_t *status_bar = nullptr;
    if (args[ARG_status_bar].u_obj != ov_const_none) {
        status_bar = tilegrid_arg(args[ARG_status_bar].u_obj, OV_QSTR_status_bar);
    }
    ov_obj_t font = args[ARG_font].u_obj;
    const ov_obj_type_t *font_type = ov_obj_get_type(font);
    // The font's type is compared exactly, so a Python subclass of either font type is refused,
    // unlike a subclassed tile grid.
    if (font_type != &lvfontio_ondiskfont_type && font_type != &fontio_builtinfont_type) {
        ov_raise_TypeError_varg(OV_MSG("unsupported %q type"), (qstr)OV_QSTR_font);
    }
    // The area needs at least two tiles: a 1 by 2 grid passes, a 1 by 1 grid raises. The cast
    // makes the product an ov_int_t.
    ov_arg_validate_int_min(ov_int_t(scroll_area->width_in_tiles) * scroll_area->height_in_tiles, 2,
                            OV_QSTR_scroll_area_area);
    // Allocation waits until the arguments have passed, so a refused call creates no object.
    terminalio_terminal_obj_t *self = ov_obj_malloc(terminalio_terminal_obj_t, type);
    common_hal_terminalio_terminal_construct(self, scroll_area, font, status_bar);
    return OV_OBJ_FROM_PTR(self);
}

// The stream handlers and cursor getters fetch their C object here instead of casting self_in
// themselves.
static terminalio_terminal_obj_t *terminal_self(ov_obj_t self_in) {
    return (terminalio_terminal_obj_t *)OV_OBJ_TO_PTR(ov_obj_native_self(self_in, &terminalio_terminal_type));
}

static ov_uint_t terminal_stream_write(ov_obj_t self_in, const void *buf, ov_uint_t size, int *errcode) {
    return common_hal_terminalio_terminal_write(terminal_self(self_in), (const uint8_t *)buf, size, errcode);
}

// Answers polls and refuses other requests with EINVAL. A poll for reading and writing reports
// writing at most, and a poll for reading alone gives 0, because no input ever arrives from a
// terminal.
static ov_uint_t terminal_stream_ioctl(ov_obj_t self_in, ov_uint_t request, ov_uint_t arg, int *errcode) {
    terminalio_terminal_obj_t *self = terminal_self(self_in);
    if (request == OV_STREAM_POLL) {
        return (arg & OV_STREAM_POLL_WR) && common_hal_terminalio_terminal_ready_to_tx(self) ? OV_STREAM_POLL_WR : 0;
    }
    *errcode = TW_EINVAL;
    return OV_STREAM_ERROR;
}

static ov_obj_t terminal_get_cursor_x(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_x(terminal_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(terminal_get_cursor_x_obj, terminal_get_cursor_x);
// Wraps the getter as a property without a setter, so cursor_x is read without parentheses.
DISPLAYIO_PROPERTY_GET(terminal_cursor_x_obj, terminal_get_cursor_x_obj);

static ov_obj_t terminal_get_cursor_y(ov_obj_t self_in) {
    return OV_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_y(terminal_self(self_in)));
}
static OV_DEFINE_CONST_FUN_OBJ_1(terminal_get_cursor_y_obj, terminal_get_cursor_y);
DISPLAYIO_PROPERTY_GET(terminal_cursor_y_obj, terminal_get_cursor_y_obj);

// The write method is the generic stream one; it finds terminal_stream_write through the protocol
// table below.
static const ov_rom_map_elem_t terminal_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_cursor_x), OV_ROM_PTR(&terminal_cursor_x_obj)},
    {OV_ROM_QSTR(OV_QSTR_cursor_y), OV_ROM_PTR(&terminal_cursor_y_obj)},
};
static OV_DEFINE_CONST_DICT(terminal_locals_dict, terminal_locals_dict_table);

// The initialisers are positional and must follow the field order of ov_stream_p_t. The null entry
// stands where a read handler would go.
static const ov_stream_p_t terminal_stream_p = {
    0, nullptr, terminal_stream_write, terminal_stream_ioctl, 1, 0, 0, 0,
};

// The accessor flag makes attribute lookup run the cursor properties' getters instead of returning
// the property objects.
OV_DEFINE_CONST_OBJ_TYPE(terminalio_terminal_type, OV_QSTR_Terminal, OV_TF_SPECIAL_ACCESSORS, make_new,
                         terminal_make_new, protocol, &terminal_stream_p, locals_dict, &terminal_locals_dict);
