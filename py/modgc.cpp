// The gc module: control of the collected heap.
#include "py/gc.h"
#include "py/obj.h"
#include "py/ovstate.h"

// Lets scripts run a collection, switch automatic collection on or off, and read heap figures.
// Each function is wrapped in a constant function object, which the globals table binds to its
// script name. The switch is one flag in the interpreter state, shared by the enable, disable and
// isenabled calls; an explicit collect does not consult it.
static ov_obj_t gc_collect_fun(void) {
    gc_collect();
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

static ov_obj_t gc_disable_fun(void) {
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable_fun);

static ov_obj_t gc_enable_fun(void) {
    OV_STATE_MEM(gc_auto_collect_enabled) = 1;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable_fun);

static ov_obj_t gc_isenabled_fun(void) { return ov_obj_new_bool(OV_STATE_MEM(gc_auto_collect_enabled) != 0); }
static OV_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled_fun);

// Free bytes plus the largest area by which the heap could still grow.
static ov_obj_t gc_mem_free_fun(void) {
    gc_info_t info;
    gc_info(&info);
    // With 1000 bytes free and a possible growth of 4000, this reports 5000, so adding mem_alloc's
    // result can exceed the heap's present size.
    return ov_obj_new_int_from_uint((ov_uint_t)(info.free + info.max_new_split));
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_fun);

static ov_obj_t gc_mem_alloc_fun(void) {
    gc_info_t info;
    gc_info(&info);
    return ov_obj_new_int_from_uint((ov_uint_t)info.used);
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_fun);

// The rows take the function objects' addresses, so those must be defined above.
static const ov_rom_map_elem_t ov_module_gc_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_gc)},
    {OV_ROM_QSTR(OV_QSTR_collect), OV_ROM_PTR(&gc_collect_obj)},
    {OV_ROM_QSTR(OV_QSTR_disable), OV_ROM_PTR(&gc_disable_obj)},
    {OV_ROM_QSTR(OV_QSTR_enable), OV_ROM_PTR(&gc_enable_obj)},
    {OV_ROM_QSTR(OV_QSTR_isenabled), OV_ROM_PTR(&gc_isenabled_obj)},
    {OV_ROM_QSTR(OV_QSTR_mem_free), OV_ROM_PTR(&gc_mem_free_obj)},
    {OV_ROM_QSTR(OV_QSTR_mem_alloc), OV_ROM_PTR(&gc_mem_alloc_obj)},
};
static OV_DEFINE_CONST_DICT(ov_module_gc_globals, ov_module_gc_globals_table);
// A namespace-scope const has internal linkage in C++; this prior extern declaration makes the
// definition below external.
extern const ov_obj_module_t ov_module_gc;
OV_DEFINE_CONST_MODULE(ov_module_gc, ov_module_gc_globals);
OV_REGISTER_MODULE(OV_QSTR_gc, ov_module_gc);
