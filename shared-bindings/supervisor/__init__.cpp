// The supervisor module: autoreload, LED brightness, reload, the tick counter and the status line.
#include "py/argcheck.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

// ---- supervisor.runtime ----
static void runtime_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
  (void)self;
  bool load = dest[0] == OV_OBJ_NULL;
  switch (attr) {
    case OV_QSTR_autoreload:
      if (load) {
        dest[0] = ov_obj_new_bool(autoreload_is_enabled());
      } else {
        if (ov_obj_is_true(dest[1])) {
          autoreload_enable();
        } else {
          autoreload_disable();
        }
        dest[0] = OV_OBJ_NULL;
      }
      return;
    case OV_QSTR_rgb_status_brightness:
      if (load) {
        dest[0] = OV_OBJ_NEW_SMALL_INT(get_status_brightness());
      } else {
        ov_int_t level = ov_arg_validate_int_range(ov_obj_get_int(dest[1]), 0, 255, OV_QSTR_brightness);
        set_status_brightness(uint8_t(level));
        dest[0] = OV_OBJ_NULL;
      }
      return;
    case OV_QSTR_usb_connected:
      if (load) dest[0] = ov_const_false;
      return;
    case OV_QSTR_ble_workflow:
      if (load) {
        dest[0] = ov_const_false;
      } else {
        ov_raise_NotImplementedError(nullptr);
      }
      return;
    case OV_QSTR_safe_mode_reason:
      if (load) ov_raise_NotImplementedError(nullptr);
      return;
    default:
      return;  // not an attribute: the lookup reports it
  }
}

OV_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, OV_QSTR_Runtime, 0, attr, runtime_attr);
const ov_obj_base_t common_hal_supervisor_runtime_obj = {&supervisor_runtime_type};

// ---- supervisor.status_bar ----
static void status_bar_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
  supervisor_status_bar_obj_t *self = (supervisor_status_bar_obj_t *)OV_OBJ_TO_PTR(self_in);
  if (attr != OV_QSTR_console && attr != OV_QSTR_display) return;
  bool console = attr == OV_QSTR_console;
  if (dest[0] == OV_OBJ_NULL) {
    dest[0] = ov_obj_new_bool(console ? self->console : self->display);
    return;
  }
  bool on = ov_obj_is_true(dest[1]);
  if (console) {
    shared_module_supervisor_status_bar_set_console(self, on);
  } else {
    shared_module_supervisor_status_bar_set_display(self, on);
  }
  dest[0] = OV_OBJ_NULL;
}

OV_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, OV_QSTR_StatusBar, 0, attr, status_bar_attr);

// ---- functions ----
static ov_obj_t supervisor_reload(void) {
  reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
  return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// A 29-bit millisecond counter that starts 65,536 ms before its first wrap.
uint32_t supervisor_ticks_ms_value(void) {
  return uint32_t((supervisor_ticks_ms64() + 0x1FFF0000u) % (1u << 29));
}
static ov_obj_t supervisor_ticks_ms(void) { return OV_OBJ_NEW_SMALL_INT(ov_int_t(supervisor_ticks_ms_value())); }
static OV_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

static ov_obj_t supervisor_set_usb_identification(size_t n, const ov_obj_t *args, ov_map_t *kw) {
  (void)n;
  (void)args;
  (void)kw;
  ov_raise_NotImplementedError(nullptr);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

static const ov_rom_map_elem_t supervisor_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_supervisor)},
    {OV_ROM_QSTR(OV_QSTR_runtime), OV_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {OV_ROM_QSTR(OV_QSTR_reload), OV_ROM_PTR(&supervisor_reload_obj)},
    {OV_ROM_QSTR(OV_QSTR_SafeModeReason), OV_ROM_NONE},
    {OV_ROM_QSTR(OV_QSTR_ticks_ms), OV_ROM_PTR(&supervisor_ticks_ms_obj)},
    {OV_ROM_QSTR(OV_QSTR_set_usb_identification), OV_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {OV_ROM_QSTR(OV_QSTR_status_bar), OV_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
static OV_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

extern const ov_obj_module_t ov_module_supervisor;
OV_DEFINE_CONST_MODULE(ov_module_supervisor, supervisor_module_globals);
