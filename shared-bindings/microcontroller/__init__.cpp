// The microcontroller module: the processor, the critical section from Python, the next-reset
// mode and the reset.
#include "shared-bindings/microcontroller/__init__.h"

#include "py/enum.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/Processor.h"

// ---- microcontroller.RunMode ----
OV_DEFINE_ENUM(mcu_runmode, OV_QSTR_microcontroller, OV_QSTR_RunMode, MCU_RUNMODE_MEMBERS);

// ---- functions ----
static ov_obj_t mcu_delay_us(ov_obj_t delay) {
    ov_int_t us = ov_obj_get_int(delay);
    // The sign is tested before the cast, because a negative number turned into uint32_t would
    // become a huge delay: -1 would wait 4294967295 microseconds, but here waits 0.
    common_hal_mcu_delay_us(us < 0 ? 0 : uint32_t(us));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// Calls nest, so Python code must pair each one with enable_interrupts, and must not wait in
// between.
static ov_obj_t mcu_disable_interrupts(void) {
    common_hal_mcu_disable_interrupts();
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

static ov_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

static ov_obj_t mcu_on_next_reset(ov_obj_t run_mode) {
    // Only a RunMode member is accepted. A plain int such as 2 raises ValueError, so the cast
    // below cannot see an arbitrary number.
    if (!ov_obj_is_type(run_mode, &mcu_runmode_type)) {
        ov_raise_ValueError_varg(OV_MSG("Invalid %q"), OV_QSTR_run_mode);
    }
    // The member's value is the C enum value, both coming from MCU_RUNMODE_MEMBERS:
    // RunMode.SAFE_MODE carries 2, which is RUNMODE_SAFE_MODE.
    common_hal_mcu_on_next_reset(mcu_runmode_t(((const tw_enum_obj_t *)OV_OBJ_TO_PTR(run_mode))->value));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

// Needs no return value, because the reset is declared noreturn.
static ov_obj_t mcu_reset(void) { common_hal_mcu_reset(); }
static OV_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// nvm and watchdog are present but None, so reading them gives None instead of an AttributeError.
// cpu is the processor instance and Processor its type; likewise pin is the module of pins and Pin
// their type.
static const ov_rom_map_elem_t mcu_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_microcontroller)},
    {OV_ROM_QSTR(OV_QSTR_cpu), OV_ROM_PTR(&common_hal_mcu_processor_obj)},
    {OV_ROM_QSTR(OV_QSTR_delay_us), OV_ROM_PTR(&mcu_delay_us_obj)},
    {OV_ROM_QSTR(OV_QSTR_disable_interrupts), OV_ROM_PTR(&mcu_disable_interrupts_obj)},
    {OV_ROM_QSTR(OV_QSTR_enable_interrupts), OV_ROM_PTR(&mcu_enable_interrupts_obj)},
    {OV_ROM_QSTR(OV_QSTR_on_next_reset), OV_ROM_PTR(&mcu_on_next_reset_obj)},
    {OV_ROM_QSTR(OV_QSTR_reset), OV_ROM_PTR(&mcu_reset_obj)},
    {OV_ROM_QSTR(OV_QSTR_nvm), OV_ROM_NONE},
    {OV_ROM_QSTR(OV_QSTR_watchdog), OV_ROM_NONE},
    {OV_ROM_QSTR(OV_QSTR_ResetReason), OV_ROM_PTR(&mcu_reset_reason_type)},
    {OV_ROM_QSTR(OV_QSTR_RunMode), OV_ROM_PTR(&mcu_runmode_type)},
    {OV_ROM_QSTR(OV_QSTR_Pin), OV_ROM_PTR(&mcu_pin_type)},
    {OV_ROM_QSTR(OV_QSTR_pin), OV_ROM_PTR(&mcu_pin_module)},
    {OV_ROM_QSTR(OV_QSTR_Processor), OV_ROM_PTR(&mcu_processor_type)},
};
static OV_DEFINE_CONST_DICT(mcu_module_globals, mcu_module_globals_table);

// A const object at namespace scope has internal linkage in C++; this declaration gives the module
// external linkage.
extern const ov_obj_module_t ov_module_microcontroller;
OV_DEFINE_CONST_MODULE(ov_module_microcontroller, mcu_module_globals);
OV_REGISTER_MODULE(OV_QSTR_microcontroller, ov_module_microcontroller);
