// Scopes: one record per module, class, function, lambda and comprehension, holding every
// identifier the scope loads, stores, deletes or declares, and how each is reached.
//
// Identifier kinds move only during the scope pass (undecided -> global implicit -> local /
// cell / free, or global explicit by declaration); the numbering then gives every local, cell
// and free variable its slot: free variables first (in the parent's order), then parameters
// and locals in order of first appearance (with `*args` moved after the keyword-only
// parameters), then cells that are not parameters.
//
// Declaration helpers return null, or the text of the SyntaxError the compiler records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/bc.h"
#include "py/parse.h"

#include "py/emitglue.h"

typedef enum _scope_kind_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
} scope_kind_t;

#define SCOPE_IS_FUNC_LIKE(kind) ((kind) >= SCOPE_LAMBDA)
#define SCOPE_IS_COMP_LIKE(kind) ((kind) >= SCOPE_LIST_COMP && (kind) <= SCOPE_GEN_EXPR)

enum {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,           // only loaded, or nonlocal pending resolution
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,  // stored in a module or class body
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,           // declared global
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,  // local that an inner scope closes over
    ID_INFO_KIND_FREE = 6,  // closed over from an enclosing scope
};

enum {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

#define OV_EMIT_OPT_NONE (0)
#define OV_EMIT_OPT_BYTECODE (1)

typedef struct _id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
} id_info_t;

typedef struct _scope_t {
    scope_kind_t kind;
    struct _scope_t *parent;
    struct _scope_t *next;
    ov_parse_node_t pn;
    ov_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
} scope_t;

scope_t *scope_new(scope_kind_t kind, ov_parse_node_t pn, uint16_t emit_options);
// scope_new, with parent set and the scope appended to the list at *head.
scope_t *scope_new_and_link(scope_t **head, scope_t *parent, scope_kind_t kind, ov_parse_node_t pn,
                            uint16_t emit_options);
void scope_free(scope_t *scope);
id_info_t *scope_find(scope_t *scope, qstr qst);
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind);
id_info_t *scope_find_global(scope_t *scope, qstr qst);
void scope_check_to_close_over(scope_t *scope, id_info_t *id);

// ---- the scope pass ----

// A load: the name becomes known (global implicit until resolved).
void scope_record_load(scope_t *scope, qstr qst);
// A store or delete.
id_info_t *ov_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// The parameter list of a def (typedargslist) or lambda (varargslist) node, possibly null.
ov_rom_error_text_t scope_declare_params(scope_t *scope, ov_parse_node_t pn_params);
// One name of a global or nonlocal statement.
ov_rom_error_text_t scope_declare_global_or_nonlocal(scope_t *scope, qstr qst, bool is_global);
// `nonlocal` in the module is an error before any name is looked at.
ov_rom_error_text_t scope_check_nonlocal_allowed(scope_t *scope);
// The target of `name := value`.
ov_rom_error_text_t scope_declare_namedexpr_target(scope_t *scope, qstr qst);
// `x: int` without a value: a local in a function scope.
void scope_declare_annotated(scope_t *scope, qstr qst);
// The iterator parameter of a comprehension.
void scope_declare_comprehension_param(scope_t *scope);
// After a scope's pass: resolve every name still global implicit against enclosing scopes.
void scope_close_over_all(scope_t *scope);

// ---- numbering (after every scope pass) ----
void scope_compute_things(scope_t *scope);

// ---- name access to opcode ----
struct _emit_t;
typedef struct _ov_emit_method_table_id_ops_t {
    // kind is ID_INFO_KIND_LOCAL (fast form) or CELL / FREE (deref form)
    void (*local)(struct _emit_t *emit, qstr qst, ov_uint_t local_num, int kind);
    // kind is GLOBAL_IMPLICIT / GLOBAL_IMPLICIT_ASSIGNED (name form) or GLOBAL_EXPLICIT
    void (*global)(struct _emit_t *emit, qstr qst, int kind);
} ov_emit_method_table_id_ops_t;

void ov_emit_common_id_op(struct _emit_t *emit, const ov_emit_method_table_id_ops_t *ops, scope_t *scope, qstr qst);
