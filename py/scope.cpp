// Scope records, the scope-pass rules and identifier numbering (see scope.h).

#include "py/scope.h"

#include <assert.h>

#include "py/runtime.h"

// Records what each name of a scope is (local, cell, free or global) and gives the slot-backed
// ones their numbers, so that name access can be emitted as a slot or a global operation. Scopes
// are created and linked, and names recorded as the source is walked; then scope_close_over_all
// turns implicit globals bound by an enclosing function into free variables, scope_compute_things
// numbers the slots, and ov_emit_common_id_op reads the outcome. Closing over a name also changes
// the enclosing scopes, so numbering has to wait until that is done. The declaration functions
// that can fail return null on success and an error text otherwise.
#define ID_INFO_START (4)
#define ID_INFO_GROW (6)

// Functions and classes take their name from the definition, so they have no fixed name and yield
// 0.
static qstr scope_fixed_name(scope_kind_t kind) {
    switch (kind) {
        case SCOPE_MODULE: return OV_QSTR__x3C_module_x3E_;
        case SCOPE_LAMBDA: return OV_QSTR__x3C_lambda_x3E_;
        case SCOPE_LIST_COMP: return OV_QSTR__x3C_listcomp_x3E_;
        case SCOPE_DICT_COMP: return OV_QSTR__x3C_dictcomp_x3E_;
        case SCOPE_SET_COMP: return OV_QSTR__x3C_setcomp_x3E_;
        case SCOPE_GEN_EXPR: return OV_QSTR__x3C_genexpr_x3E_;
        default: return 0;
    }
}

scope_t *scope_new(scope_kind_t kind, ov_parse_node_t pn, uint16_t emit_options) {
    // Zeroed memory gives the counters, flags and links their starting values; just the other
    // fields are set below.
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    if ((kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) && OV_PARSE_NODE_IS_STRUCT(pn)) {
        // The definition's NAME child.
        scope->simple_name = (uint16_t)OV_PARSE_NODE_LEAF_ARG(((ov_parse_node_struct_t *)pn)->nodes[0]);
    } else {
        scope->simple_name = (uint16_t)scope_fixed_name(kind);
    }
    scope->raw_code = ov_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = ID_INFO_START;
    // This table isn't zeroed, so scope_find_or_add_id has to fill in each field of an entry it
    // adds.
    scope->id_info = m_new(id_info_t, ID_INFO_START);
    return scope;
}

// Appends at the tail, so the list keeps creation order and a parent, which must exist first,
// comes before its children. Walking by the address of the link makes the empty list an ordinary
// case.
scope_t *scope_new_and_link(scope_t **head, scope_t *parent, scope_kind_t kind, ov_parse_node_t pn,
                            uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    scope->parent = parent;
    while (*head != nullptr) {
        head = &(*head)->next;
    }
    *head = scope;
    return scope;
}

// The table is released with its allocated size, not its used length. The scope isn't unlinked and
// its raw_code isn't released here.
void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

// The result points into the table and may dangle after the next name is added to the same scope,
// since growing can move the table.
id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

// kind applies to a new entry only; a name already present keeps the kind it has. Callers that
// must force a kind therefore assign it to the result.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        // The table starts at 4 entries and grows to 10, 16 and so on. The old size is passed
        // along, so the count is raised afterwards.
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, scope->id_info_alloc + ID_INFO_GROW);
        scope->id_info_alloc += ID_INFO_GROW;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

// Climbs to the outermost scope and looks there, giving null if that scope hasn't recorded the
// name.
id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// The name becomes free in every scope from scope->parent outward until the one that binds it.
static void close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        // Scopes that never mention the name get an entry too, because they have to pass the cell
        // inward. If f binds x, g inside it doesn't use x and h inside g reads it, then x is added
        // to g as free and turned into a cell in f, where the walk ends.
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_UNDECIDED);
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
            return;
        }
        // The scopes further out were already dealt with when the name got this kind here.
        if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
            return;
        }
        id->kind = ID_INFO_KIND_FREE;  // undecided: passed through this scope
    }
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    // The module is never searched: its names are globals.
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        // A scope without the name doesn't settle the matter; if a binding turns up further out,
        // close_over_in_parents adds the missing entry.
        if (id2 == nullptr) {
            continue;
        }
        if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
            // id stays valid across the next call, since that adds entries to enclosing scopes and
            // not to this one.
            id->kind = ID_INFO_KIND_FREE;
            close_over_in_parents(scope, id->qst);
        }
        return;
    }
}

// ---- the scope pass ----

void scope_record_load(scope_t *scope, qstr qst) { scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT); }

// Records a store. In a function, a name so far just read becomes local for the whole body, as
// Python requires. Names declared global or nonlocal keep their kind. Module and class bodies get
// the assigned form of implicit global instead, which scope_close_over_all passes over.
id_info_t *ov_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = SCOPE_IS_FUNC_LIKE(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

// A def and a lambda use separate grammar rules for the same parameter forms; this accepts either.
static bool is_param_rule(ov_parse_node_t pn, size_t rule_a, size_t rule_b) {
    return OV_PARSE_NODE_IS_STRUCT_KIND(pn, rule_a) || OV_PARSE_NODE_IS_STRUCT_KIND(pn, rule_b);
}

// Adds parameters in source order and counts them: (a, *b, c, **d) gives one positional, one
// keyword-only and both scope flags. It must run before other names are recorded in the scope,
// because a name already present is reported as reused.
ov_rom_error_text_t scope_declare_params(scope_t *scope, ov_parse_node_t pn_params) {
    ov_parse_node_t *items;
    size_t n = ov_parse_node_extract_list(&pn_params, RULE_typedargslist, &items);
    // The first extraction doesn't open a lambda's list, so that is unpacked again by its own
    // rule.
    if (OV_PARSE_NODE_IS_STRUCT_KIND(pn_params, RULE_varargslist)) {
        n = ov_parse_node_extract_list(&pn_params, RULE_varargslist, &items);
    }
    bool have_star = false;
    bool have_dbl_star = false;
    for (size_t i = 0; i < n; i++) {
        ov_parse_node_t pn = items[i];
        if (have_dbl_star) {
            return OV_ERROR_TEXT("invalid syntax");  // nothing may follow **kwargs
        }
        qstr name = 0;
        uint8_t flags = ID_FLAG_IS_PARAM;
        if (OV_PARSE_NODE_IS_ID(pn) || is_param_rule(pn, RULE_typedargslist_name, RULE_varargslist_name)) {
            name = OV_PARSE_NODE_IS_ID(pn) ? OV_PARSE_NODE_LEAF_ARG(pn)
                                           : OV_PARSE_NODE_LEAF_ARG(((ov_parse_node_struct_t *)pn)->nodes[0]);
            if (have_star) {
                scope->num_kwonly_args += 1;
            } else {
                scope->num_pos_args += 1;
            }
        } else if (is_param_rule(pn, RULE_typedargslist_star, RULE_varargslist_star)) {
            if (have_star) {
                return OV_ERROR_TEXT("invalid syntax");
            }
            have_star = true;
            ov_parse_node_t pn_name = ((ov_parse_node_struct_t *)pn)->nodes[0];
            if (OV_PARSE_NODE_IS_NULL(pn_name)) {
                continue;  // bare "*": keyword-only parameters follow
            }
            // An annotated *args wraps its name in a further node, with the name as first child.
            if (OV_PARSE_NODE_IS_STRUCT_KIND(pn_name, RULE_tfpdef)) {
                pn_name = ((ov_parse_node_struct_t *)pn_name)->nodes[0];
            }
            name = OV_PARSE_NODE_LEAF_ARG(pn_name);
            flags |= ID_FLAG_IS_STAR_PARAM;
            scope->scope_flags |= SCOPE_FLAG_VARARGS;
        } else if (is_param_rule(pn, RULE_typedargslist_dbl_star, RULE_varargslist_dbl_star)) {
            have_dbl_star = true;
            name = OV_PARSE_NODE_LEAF_ARG(((ov_parse_node_struct_t *)pn)->nodes[0]);
            flags |= ID_FLAG_IS_DBL_STAR_PARAM;
            scope->scope_flags |= SCOPE_FLAG_VARKEYWORDS;
        } else {
            return OV_ERROR_TEXT("invalid syntax");
        }
        if (scope_find(scope, name) != nullptr) {
            return OV_ERROR_TEXT("argument name reused");
        }
        id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_LOCAL);
        id->kind = ID_INFO_KIND_LOCAL;
        id->flags = flags;
    }
    return nullptr;
}

// Rejects just the module; a nonlocal without a matching binding is found by
// scope_declare_global_or_nonlocal.
ov_rom_error_text_t scope_check_nonlocal_allowed(scope_t *scope) {
    if (scope->kind == SCOPE_MODULE) {
        return OV_ERROR_TEXT("can't declare nonlocal in outer code");
    }
    return nullptr;
}

ov_rom_error_text_t scope_declare_global_or_nonlocal(scope_t *scope, qstr qst, bool is_global) {
    // A name not seen before enters as undecided, so another kind shows that this scope has
    // already used or declared it. Repeating the same declaration is accepted, while a global or
    // nonlocal after a read or a store is an error.
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_UNDECIDED);
    if (is_global) {
        if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
            return OV_ERROR_TEXT("identifier redefined as global");
        }
        id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        // The module's own accesses to the name use the global forms too.
        id_info_t *id_module = scope_find_global(scope, qst);
        if (id_module != nullptr) {
            id_module->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        return nullptr;
    }
    if (id->kind == ID_INFO_KIND_FREE) {
        return nullptr;
    }
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        return OV_ERROR_TEXT("identifier redefined as nonlocal");
    }
    // The search reports success only by changing the kind to free. Starting from implicit global,
    // an unchanged kind means that no enclosing function binds the name.
    id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
    scope_check_to_close_over(scope, id);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        return OV_ERROR_TEXT("no binding for nonlocal found");
    }
    return nullptr;
}

ov_rom_error_text_t scope_declare_namedexpr_target(scope_t *scope, qstr qst) {
    // Outside a comprehension the target is an ordinary store.
    if (!SCOPE_IS_COMP_LIKE(scope->kind)) {
        ov_emit_common_get_id_for_modification(scope, qst);
        return nullptr;
    }
    // Binds in the nearest enclosing scope that is not itself a comprehension.
    scope_t *target = scope->parent;
    // Nested comprehensions are all skipped, so the name lands in the scope around the outermost
    // one.
    while (SCOPE_IS_COMP_LIKE(target->kind) && target->parent != nullptr) {
        target = target->parent;
    }
    id_info_t *id_target = ov_emit_common_get_id_for_modification(target, qst);
    // The surrounding scope declared the name global, so the comprehension must store to that same
    // global and no cell is needed.
    if (id_target->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
        scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_EXPLICIT)->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        return nullptr;
    }
    // A read of the name earlier in the comprehension must not block the declaration.
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = ID_INFO_KIND_UNDECIDED;
    }
    // The target has just recorded the name, so this finds it. For [y := v for v in s] inside a
    // function, y is first a local there, then becomes its cell, and is free in the comprehension.
    // At module level it is a global in both.
    return scope_declare_global_or_nonlocal(scope, qst, target->kind == SCOPE_MODULE);
}

void scope_declare_annotated(scope_t *scope, qstr qst) {
    // In module and class bodies a bare annotation adds no entry here.
    if (SCOPE_IS_FUNC_LIKE(scope->kind)) {
        // Like a store, so a global or nonlocal declaration keeps its meaning.
        ov_emit_common_get_id_for_modification(scope, qst);
    }
}

void scope_declare_comprehension_param(scope_t *scope) {
    // Named by the empty string, so its prelude name is "*"; it holds the iterable passed in.
    scope_find_or_add_id(scope, OV_QSTR_, ID_INFO_KIND_LOCAL)->kind = ID_INFO_KIND_LOCAL;
    scope->num_pos_args = 1;
}

// Enclosing scopes must be done before inner ones. If g inside f and h inside g both read f's x,
// g's entry has to be free already when h is checked; while it is still an implicit global, the
// search stops there and h's x stays global.
void scope_close_over_all(scope_t *scope) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            scope_check_to_close_over(scope, id);
        }
    }
}

// ---- numbering ----

// `*args` goes after every parameter but `**kwargs`: swap it with the plain parameter that
// comes last in source order.
static void move_star_param(scope_t *scope) {
    // Scanning from the end, (a, *b, c, d, **e) first meets e, which the flag test passes over,
    // then takes d as the last plain parameter and swaps it with b, giving a, d, c, b, e. With no
    // plain parameter after the star this stays null and the order is already right.
    id_info_t *last_plain = nullptr;
    for (size_t i = scope->id_info_len; i-- > 0;) {
        id_info_t *id = &scope->id_info[i];
        if (id->flags & ID_FLAG_IS_STAR_PARAM) {
            if (last_plain != nullptr) {
                id_info_t tmp = *id;
                *id = *last_plain;
                *last_plain = tmp;
            }
            return;
        }
        // Equality, not a bit test: it leaves out **kwargs, which has a second flag, and names
        // that aren't parameters, which have none.
        if (last_plain == nullptr && id->flags == ID_FLAG_IS_PARAM) {
            last_plain = id;
        }
    }
}

// Final slot order is free variables, then parameters and locals, then cells that aren't
// parameters. Run it once per scope, since the free count is added to num_pos_args, and do a
// parent before its children, since moving the star parameter can change the table order that
// fixes their free slots.
void scope_compute_things(scope_t *scope) {
    if (scope->scope_flags & SCOPE_FLAG_VARARGS) {
        move_star_param(scope);
    }

    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == OV_QSTR___class__) {
            continue;  // a slot only if it became a cell (below)
        }
        // Closing over is finished by now, so a name still implicit in a function can't be a local
        // and is looked up as a global directly.
        if (SCOPE_IS_FUNC_LIKE(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // A parameter that became a cell is numbered here with the rest, because its slot must
        // match its place among the arguments.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        // Covers the cells left out above, including __class__ in a class body when a method has
        // closed over it.
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    // Free variables take the first slots, in the parent's order of its cells and frees.
    if (scope->parent == nullptr) {
        return;
    }
    uint16_t num_free = 0;
    for (size_t i = 0; i < scope->parent->id_info_len; i++) {
        id_info_t *id = &scope->parent->id_info[i];
        if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
            continue;
        }
        // Names of the parent that this scope doesn't use as free variables get no number, so the
        // free slots stay without gaps.
        for (size_t j = 0; j < scope->id_info_len; j++) {
            id_info_t *id2 = &scope->id_info[j];
            if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                id2->local_num = num_free++;
                break;
            }
        }
    }
    if (num_free == 0) {
        return;
    }
    // Moves the other names up behind the free variables. With parameter a, local b and one free
    // x, x has slot 0, a goes from 0 to 1 and b from 1 to 2. Globals are shifted as well, which
    // does no harm because their number isn't read.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num += num_free;
        }
    }
    // Free variables count as leading positional arguments, so the example above ends with 2
    // positional arguments and 3 slots.
    scope->num_pos_args += num_free;
    scope->num_locals += num_free;
}

// ---- name access ----

void ov_emit_common_id_op(struct _emit_t *emit, const ov_emit_method_table_id_ops_t *ops, scope_t *scope, qstr qst) {
    id_info_t *id = scope_find(scope, qst);
    assert(id != nullptr);  // the scope pass records every name the later passes meet
    // Cells and free variables share the local operation, which receives the kind to tell them
    // from plain locals. The slot number is final only after scope_compute_things has run; the
    // global operation gets no number.
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
        case ID_INFO_KIND_GLOBAL_EXPLICIT: ops->global(emit, qst, id->kind); break;
        case ID_INFO_KIND_LOCAL:
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE: ops->local(emit, qst, id->local_num, id->kind); break;
        default: assert(!"name with undecided kind"); break;
    }
}
