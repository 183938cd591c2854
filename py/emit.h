// The bytecode emitter: the only writer of the function-data format of py/bc.h.
//
// It runs in every compiler pass: nothing in the scope pass, counting only (stack depth, code
// size, label offsets) in the stack-size and code-size passes, writing in the emit passes. Each
// function's data is one allocation made in the code-size pass; later emit passes rewrite it in
// place, and a pass whose sizes differ from the previous one reports itself incomplete so the
// compiler emits again with the label offsets just measured. Labels only ever move towards the
// start, so the passes converge.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/obj.h"
#include "py/scope.h"

enum {
    OV_PASS_SCOPE = 1,
    OV_PASS_STACK_SIZE = 2,
    OV_PASS_CODE_SIZE = 3,
    OV_PASS_EMIT = 4,
};

enum { OV_EMIT_STAR_FLAG_SINGLE = 1 };

typedef enum {
    OV_EMIT_BUILD_TUPLE = 0,
    OV_EMIT_BUILD_LIST = 1,
    OV_EMIT_BUILD_MAP = 2,
    OV_EMIT_BUILD_SET = 3,
    OV_EMIT_BUILD_SLICE = 4,
} ov_emit_build_kind_t;

typedef enum { OV_EMIT_ACCESS_LOAD, OV_EMIT_ACCESS_STORE, OV_EMIT_ACCESS_DELETE } ov_emit_access_t;

typedef enum { OV_EMIT_SETUP_BLOCK_WITH, OV_EMIT_SETUP_BLOCK_EXCEPT, OV_EMIT_SETUP_BLOCK_FINALLY } ov_emit_setup_t;

// Module-wide tables, shared by the emitter of every scope of one compilation.
typedef struct _ov_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child;
    ov_raw_code_t **children;
    ov_map_t qstr_map;        // qstr word -> small-int index, in order of first use
    ov_obj_t const_obj_list;  // list of constant objects
} ov_emit_common_t;

typedef struct _emit_t {
    byte dummy_data[5];
    uint8_t pass;
    bool suppress;
    int stack_size;
    ov_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    size_t code_alloc;  // bytes of code_base allocated in the code-size pass
    byte *code_base;
    bool overflow;
    size_t n_info;
    size_t n_cell;
    size_t names_offset;  // code-info position after the size info
} emit_t;

#define OV_EMIT_LABEL_UNSET ((size_t)-1)

emit_t *emit_bc_new(ov_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

size_t ov_emit_common_use_qstr(ov_emit_common_t *emit_common, qstr qst);
size_t ov_emit_common_use_const_obj(ov_emit_common_t *emit_common, ov_obj_t obj);

void ov_emit_bc_start_pass(emit_t *emit, int pass, scope_t *scope);
bool ov_emit_bc_end_pass(emit_t *emit);
bool ov_emit_bc_last_emit_was_return_value(emit_t *emit);
void ov_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void ov_emit_bc_set_source_line(emit_t *emit, size_t line);
void ov_emit_bc_label_assign(emit_t *emit, size_t l);

void ov_emit_bc_load_const_tok(emit_t *emit, int tok);
void ov_emit_bc_load_const_small_int(emit_t *emit, ov_int_t arg);
void ov_emit_bc_load_const_str(emit_t *emit, qstr qst);
void ov_emit_bc_load_const_obj(emit_t *emit, ov_obj_t obj);
void ov_emit_bc_load_null(emit_t *emit);
void ov_emit_bc_load_local(emit_t *emit, qstr qst, ov_uint_t local_num, int kind);
void ov_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void ov_emit_bc_store_local(emit_t *emit, qstr qst, ov_uint_t local_num, int kind);
void ov_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void ov_emit_bc_delete_local(emit_t *emit, qstr qst, ov_uint_t local_num, int kind);
void ov_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void ov_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void ov_emit_bc_load_build_class(emit_t *emit);
// kind 0: IMPORT_NAME, 1: IMPORT_FROM, 2: IMPORT_STAR.
void ov_emit_bc_import(emit_t *emit, qstr qst, int kind);
void ov_emit_bc_subscr(emit_t *emit, ov_emit_access_t kind);
void ov_emit_bc_attr(emit_t *emit, qstr qst, ov_emit_access_t kind);
void ov_emit_bc_dup_top(emit_t *emit);
void ov_emit_bc_dup_top_two(emit_t *emit);
void ov_emit_bc_pop_top(emit_t *emit);
void ov_emit_bc_rot_two(emit_t *emit);
void ov_emit_bc_rot_three(emit_t *emit);
void ov_emit_bc_jump(emit_t *emit, size_t label);
void ov_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void ov_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
void ov_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void ov_emit_bc_setup_block(emit_t *emit, size_t label, ov_emit_setup_t kind);
void ov_emit_bc_with_cleanup(emit_t *emit, size_t label);
void ov_emit_bc_async_with_setup_finally(emit_t *emit, size_t a, size_t f, size_t r);
void ov_emit_bc_end_finally(emit_t *emit);
void ov_emit_bc_get_iter(emit_t *emit, bool use_stack);
void ov_emit_bc_for_iter(emit_t *emit, size_t label);
void ov_emit_bc_for_iter_end(emit_t *emit);
void ov_emit_bc_pop_except_jump(emit_t *emit, size_t label, bool within_exc_handler);
void ov_emit_bc_unary_op(emit_t *emit, int op);
void ov_emit_bc_binary_op(emit_t *emit, int op);
void ov_emit_bc_build(emit_t *emit, size_t n_args, ov_emit_build_kind_t kind);
void ov_emit_bc_store_map(emit_t *emit);
void ov_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void ov_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void ov_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void ov_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void ov_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
void ov_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void ov_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void ov_emit_bc_return_value(emit_t *emit);
void ov_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void ov_emit_bc_yield(emit_t *emit, int kind);  // 0 value, 1 from
void ov_emit_bc_start_except_handler(emit_t *emit);
void ov_emit_bc_end_except_handler(emit_t *emit);

// The name operations through which the scope's identifier kinds pick opcodes.
extern const ov_emit_method_table_id_ops_t ov_emit_bc_method_table_load_id_ops;
extern const ov_emit_method_table_id_ops_t ov_emit_bc_method_table_store_id_ops;
extern const ov_emit_method_table_id_ops_t ov_emit_bc_method_table_delete_id_ops;
