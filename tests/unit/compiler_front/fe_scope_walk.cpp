// A scope pass over a parse tree, as the compiler runs it: every name a scope loads, stores,
// deletes or declares goes through the scope functions, definitions create scopes that are
// walked later in creation order, and the numbering runs once all passes are done.

#include <string>

#include "fe_support.h"
#include "py/runtime.h"

namespace {

// Parses a source and reports, as text, which names each of its scopes holds and how they were
// classified. scopes_body links a module scope and then goes down the scope list; walk_scope makes
// one scope current and walks its body, where walk records loads, walk_store handles targets, and
// nested definitions only link further scopes for the same loop to reach. The walker carries the
// state they share: the list, the current scope, the nesting depth, the latest source line and the
// first error. A non-empty error stops the loop and replaces the listing.
struct walker {
    scope_t *head = nullptr;
    scope_t *cur = nullptr;
    std::string error;
    size_t error_line = 0;
    size_t line = 0;
    size_t depth = 0;
};

typedef ov_parse_node_struct_t pns_t;

// A bare cast: the caller must already know that pn is a struct node. kind_of and count_of rest on
// the same rule, while id_of expects an identifier leaf.
pns_t *S(ov_parse_node_t pn) { return (pns_t *)pn; }
size_t kind_of(ov_parse_node_t pn) { return OV_PARSE_NODE_STRUCT_KIND(S(pn)); }
size_t count_of(ov_parse_node_t pn) { return OV_PARSE_NODE_STRUCT_NUM_NODES(S(pn)); }
qstr id_of(ov_parse_node_t pn) { return OV_PARSE_NODE_LEAF_ARG(pn); }

// Only the first error is kept, with the line current at that moment, so failures met while the
// walk winds down cannot hide the cause.
void fail_text(walker &w, const std::string &msg) {
    if (w.error.empty()) {
        w.error = msg;
        w.error_line = w.line;
    }
}

// A null msg means success, so the result of a scope function can be passed straight in.
void fail(walker &w, ov_rom_error_text_t msg) {
    if (msg != nullptr) {
        char buf[256];
        fail_text(w, ov_decompress(msg, buf));
    }
}

void walk(walker &w, ov_parse_node_t pn);
void walk_store(walker &w, ov_parse_node_t pn);
void walk_node(walker &w, ov_parse_node_t pn);

void walk_children(walker &w, ov_parse_node_t pn) {
    for (size_t i = 0; i < count_of(pn); i++) {
        walk(w, S(pn)->nodes[i]);
    }
}

void store_name(walker &w, qstr q) { ov_emit_common_get_id_for_modification(w.cur, q); }

// Takes a target apart until it reaches names. In a, (b, c[i]) = v it stores a, unwraps the
// parentheses, stores b, and hands c[i] to walk, which records c and i as loads because the
// subscript binds no name.
void walk_store(walker &w, ov_parse_node_t pn) {
    if (OV_PARSE_NODE_IS_ID(pn)) {
        store_name(w, id_of(pn));
    } else if (!OV_PARSE_NODE_IS_STRUCT(pn)) {
        // constants: the compiler reports them
    } else if (kind_of(pn) == RULE_testlist_star_expr || kind_of(pn) == RULE_exprlist ||
               kind_of(pn) == RULE_testlist_comp || kind_of(pn) == RULE_testlist) {
        for (size_t i = 0; i < count_of(pn); i++) {
            walk_store(w, S(pn)->nodes[i]);
        }
    } else if (kind_of(pn) == RULE_atom_paren || kind_of(pn) == RULE_atom_bracket) {
        walk_store(w, S(pn)->nodes[0]);
    } else if (kind_of(pn) == RULE_star_expr) {
        walk_store(w, S(pn)->nodes[0]);
    } else {
        walk(w, pn);  // attribute or subscript target: its parts are loads
    }
}

// Defaults are evaluated in the enclosing scope; annotations are ignored.
void walk_param_defaults(walker &w, ov_parse_node_t params) {
    ov_parse_node_t *items;
    size_t n = ov_parse_node_extract_list(&params, RULE_typedargslist, &items);
    // Lambda parameters sit in a list of a different kind, so they are extracted again under that
    // kind.
    if (OV_PARSE_NODE_IS_STRUCT_KIND(params, RULE_varargslist)) {
        n = ov_parse_node_extract_list(&params, RULE_varargslist, &items);
    }
    for (size_t i = 0; i < n; i++) {
        ov_parse_node_t p = items[i];
        // The default is child 2 of a def parameter but child 1 of a lambda parameter, which has
        // no room for an annotation. Other items add nothing here.
        if (OV_PARSE_NODE_IS_STRUCT_KIND(p, RULE_typedargslist_name)) {
            walk(w, S(p)->nodes[2]);
        } else if (OV_PARSE_NODE_IS_STRUCT_KIND(p, RULE_varargslist_name)) {
            walk(w, S(p)->nodes[1]);
        }
    }
}

// The new scope becomes a child of w.cur, so call this while the enclosing scope is current. Its
// body is not walked here.
scope_t *new_scope(walker &w, scope_kind_t kind, ov_parse_node_t pn) {
    return scope_new_and_link(&w.head, w.cur, kind, pn, OV_EMIT_OPT_NONE);
}

// Expects pn to hold [element, comp_for], since walk_scope later reads it that way. For [x for x
// in xs] inside f, xs is recorded as a load in f, while x is left to the new scope.
void walk_comprehension(walker &w, ov_parse_node_t pn, ov_parse_node_t comp_for, scope_kind_t kind) {
    // The outermost iterable is evaluated where the comprehension stands.
    walk(w, S(comp_for)->nodes[1]);
    scope_t *s = new_scope(w, kind, pn);
    (void)s;
}

bool is_comp_for(ov_parse_node_t pn) { return OV_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_comp_for); }

// The value is walked before the target is declared; the declaration can be refused, and the
// reason then becomes the walk's error.
void walk_namedexpr(walker &w, ov_parse_node_t target, ov_parse_node_t value) {
    walk(w, value);
    if (OV_PARSE_NODE_IS_ID(target)) {
        fail(w, scope_declare_namedexpr_target(w.cur, id_of(target)));
    }
}

void walk_expr_stmt(walker &w, ov_parse_node_t pn) {
    ov_parse_node_t lhs = S(pn)->nodes[0];
    ov_parse_node_t rhs = S(pn)->nodes[1];
    if (OV_PARSE_NODE_IS_NULL(rhs)) {
        walk(w, lhs);
    } else if (OV_PARSE_NODE_IS_STRUCT_KIND(rhs, RULE_annassign)) {
        // A bare x: int neither loads nor stores x; it is only declared as annotated, and the
        // annotation is not walked.
        if (OV_PARSE_NODE_IS_NULL(S(rhs)->nodes[1])) {
            if (OV_PARSE_NODE_IS_ID(lhs)) {
                scope_declare_annotated(w.cur, id_of(lhs));
            }
        } else {
            walk(w, S(rhs)->nodes[1]);
            walk_store(w, lhs);
        }
    } else if (OV_PARSE_NODE_IS_STRUCT_KIND(rhs, RULE_expr_stmt_augassign)) {
        // x += 1 both reads and binds x, so the target is walked as a load and then stored. For
        // a[i] += 1 the loads of a and i are enough.
        walk(w, S(rhs)->nodes[1]);
        walk(w, lhs);
        if (OV_PARSE_NODE_IS_ID(lhs)) {
            store_name(w, id_of(lhs));
        }
    } else if (OV_PARSE_NODE_IS_STRUCT_KIND(rhs, RULE_expr_stmt_assign_list)) {
        // The value is the last child: a = b = c = v has lhs a and rhs [b, c, v], so n is 3 and
        // the order is v, a, b, c.
        size_t n = count_of(rhs);
        walk(w, S(rhs)->nodes[n - 1]);
        walk_store(w, lhs);
        for (size_t i = 0; i + 1 < n; i++) {
            walk_store(w, S(rhs)->nodes[i]);
        }
    } else {
        walk(w, rhs);
        walk_store(w, lhs);
    }
}

void walk_import(walker &w, ov_parse_node_t pn) {
    if (kind_of(pn) == RULE_import_name) {
        ov_parse_node_t names = S(pn)->nodes[0];
        ov_parse_node_t *items;
        size_t n = ov_parse_node_extract_list(&names, RULE_dotted_as_names, &items);
        for (size_t i = 0; i < n; i++) {
            ov_parse_node_t it = items[i];
            // import a.b as c binds c, whereas import a.b binds only a.
            if (OV_PARSE_NODE_IS_STRUCT_KIND(it, RULE_dotted_as_name)) {
                store_name(w, id_of(S(it)->nodes[1]));
            } else if (OV_PARSE_NODE_IS_ID(it)) {
                store_name(w, id_of(it));
            } else {
                store_name(w, id_of(S(it)->nodes[0]));  // dotted name: its first part
            }
        }
        return;
    }
    ov_parse_node_t what = S(pn)->nodes[1];
    if (OV_PARSE_NODE_IS_TOKEN(what)) {
        return;  // import *
    }
    ov_parse_node_t *items;
    size_t n = ov_parse_node_extract_list(&what, RULE_import_as_names, &items);
    for (size_t i = 0; i < n; i++) {
        ov_parse_node_t it = items[i];
        ov_parse_node_t as = S(it)->nodes[1];
        // With an alias only the alias is bound: from m import p as q stores q and leaves p
        // unrecorded.
        store_name(w, id_of(OV_PARSE_NODE_IS_NULL(as) ? S(it)->nodes[0] : as));
    }
}

// Defaults or bases are walked first, in the enclosing scope, then the scope is linked, then the
// name is bound. For def f(a=b) that records b as a load and f as a store outside the function. A
// kind other than RULE_funcdef is handled as a class.
void walk_def(walker &w, ov_parse_node_t pn, bool store) {
    size_t k = kind_of(pn);
    if (k == RULE_funcdef) {
        walk_param_defaults(w, S(pn)->nodes[1]);
        new_scope(w, SCOPE_FUNCTION, pn);
    } else {
        ov_parse_node_t bases = S(pn)->nodes[1];
        if (!OV_PARSE_NODE_IS_NULL(bases)) {
            walk(w, bases);
        }
        new_scope(w, SCOPE_CLASS, pn);
    }
    if (store) {
        store_name(w, id_of(S(pn)->nodes[0]));
    }
}

void walk(walker &w, ov_parse_node_t pn) {
    if (OV_PARSE_NODE_IS_ID(pn)) {
        scope_record_load(w.cur, id_of(pn));
        return;
    }
    if (!OV_PARSE_NODE_IS_STRUCT(pn)) {
        return;
    }
    if (S(pn)->source_line != 0) {
        w.line = S(pn)->source_line;
    }
    // The tree can nest as deep as the parser's heap stacks allow; this walker recurses.
    if (++w.depth > 5000) {
        fail_text(w, "maximum recursion depth exceeded");
        // Balances the increment in the test, as the normal path does below, so depth stays right
        // for the callers still unwinding.
        w.depth--;
        return;
    }
    walk_node(w, pn);
    w.depth--;
}

void walk_node(walker &w, ov_parse_node_t pn) {
    switch (kind_of(pn)) {
        case RULE_const_object:
        case RULE_trailer_period: return;  // an object word, an attribute name
        case RULE_funcdef:
        case RULE_classdef: walk_def(w, pn, true); return;
        case RULE_decorated: {
            ov_parse_node_t decs = S(pn)->nodes[0];
            ov_parse_node_t *items;
            size_t n = ov_parse_node_extract_list(&decs, RULE_decorators, &items);
            for (size_t i = 0; i < n; i++) {
                // Of a dotted decorator only the first part is a name lookup: @a.b(c) loads a,
                // then walks the arguments for c.
                ov_parse_node_t name = S(items[i])->nodes[0];
                scope_record_load(w.cur, id_of(OV_PARSE_NODE_IS_ID(name) ? name : S(name)->nodes[0]));
                walk(w, S(items[i])->nodes[1]);
            }
            ov_parse_node_t body = S(pn)->nodes[1];
            if (kind_of(body) == RULE_async_funcdef) {
                // walk_def would take the async wrapper for a class, so the funcdef inside it is
                // passed on instead.
                body = S(body)->nodes[0];
            }
            walk_def(w, body, true);
            return;
        }
        case RULE_async_stmt: walk(w, S(pn)->nodes[0]); return;
        case RULE_lambdef:
        case RULE_lambdef_nocond:
            walk_param_defaults(w, S(pn)->nodes[0]);
            new_scope(w, SCOPE_LAMBDA, pn);
            return;
        case RULE_expr_stmt: walk_expr_stmt(w, pn); return;
        // Deleting counts as binding: del x goes through store_name like an assignment, while del
        // a[i] only loads a and i.
        case RULE_del_stmt: walk_store(w, S(pn)->nodes[0]); return;
        case RULE_for_stmt:
            walk(w, S(pn)->nodes[1]);
            walk_store(w, S(pn)->nodes[0]);
            walk(w, S(pn)->nodes[2]);
            walk(w, S(pn)->nodes[3]);
            return;
        case RULE_with_item:
            walk(w, S(pn)->nodes[0]);
            walk_store(w, S(pn)->nodes[1]);
            return;
        case RULE_try_stmt_as_name:
            walk(w, S(pn)->nodes[0]);
            store_name(w, id_of(S(pn)->nodes[1]));
            return;
        case RULE_import_name:
        case RULE_import_from: walk_import(w, pn); return;
        case RULE_global_stmt:
        case RULE_nonlocal_stmt: {
            bool is_global = kind_of(pn) == RULE_global_stmt;
            if (!is_global) {
                fail(w, scope_check_nonlocal_allowed(w.cur));
                // Once an error is set, the names are left undeclared and the statement is
                // abandoned.
                if (!w.error.empty()) {
                    return;
                }
            }
            ov_parse_node_t names = S(pn)->nodes[0];
            ov_parse_node_t *items;
            size_t n = ov_parse_node_extract_list(&names, RULE_name_list, &items);
            for (size_t i = 0; i < n; i++) {
                fail(w, scope_declare_global_or_nonlocal(w.cur, id_of(items[i]), is_global));
            }
            return;
        }
        case RULE_namedexpr_test: walk_namedexpr(w, S(pn)->nodes[0], S(pn)->nodes[1]); return;
        case RULE_argument: {
            // The second child tells the forms apart: f(x for x in y) opens a generator scope, f(a
            // := 1) declares a target, and f(k=v) loads only v. In the first form pn itself is the
            // [element, comp_for] pair.
            ov_parse_node_t second = S(pn)->nodes[1];
            if (is_comp_for(second)) {
                walk_comprehension(w, pn, second, SCOPE_GEN_EXPR);
            } else if (OV_PARSE_NODE_IS_STRUCT_KIND(second, RULE_argument_3)) {
                walk_namedexpr(w, S(pn)->nodes[0], S(second)->nodes[0]);
            } else {
                walk(w, second);  // keyword argument: the name is not a load
            }
            return;
        }
        case RULE_atom_paren:
        case RULE_atom_bracket:
        case RULE_atom_brace: {
            ov_parse_node_t inner = S(pn)->nodes[0];
            // Two children alone prove nothing, as (a, b) may have them too; only a comp_for in
            // second place makes this a comprehension.
            if ((OV_PARSE_NODE_IS_STRUCT_KIND(inner, RULE_testlist_comp) ||
                 OV_PARSE_NODE_IS_STRUCT_KIND(inner, RULE_dictorsetmaker)) &&
                count_of(inner) == 2 && is_comp_for(S(inner)->nodes[1])) {
                // Braces give a dict comprehension when the element is a key and value pair,
                // otherwise a set comprehension.
                scope_kind_t kind = kind_of(pn) == RULE_atom_paren     ? SCOPE_GEN_EXPR
                                    : kind_of(pn) == RULE_atom_bracket ? SCOPE_LIST_COMP
                                    : OV_PARSE_NODE_IS_STRUCT_KIND(S(inner)->nodes[0], RULE_dictorsetmaker_item)
                                        ? SCOPE_DICT_COMP
                                        : SCOPE_SET_COMP;
                walk_comprehension(w, inner, S(inner)->nodes[1], kind);
                return;
            }
            walk(w, inner);
            return;
        }
        case RULE_atom_expr_normal: {
            // super() with no arguments reads the enclosing class through __class__.
            ov_parse_node_t base = S(pn)->nodes[0];
            ov_parse_node_t trailers = S(pn)->nodes[1];
            // A single trailer stands directly in the node, several are wrapped in a list: super()
            // has the first shape, super().f the second.
            ov_parse_node_t first =
                OV_PARSE_NODE_IS_STRUCT_KIND(trailers, RULE_atom_expr_trailers) ? S(trailers)->nodes[0] : trailers;
            // Explicit arguments, as in super(A, b), or a current scope that is not a plain
            // function add no load of __class__.
            if (OV_PARSE_NODE_IS_ID(base) && id_of(base) == qstr_from_str("super") &&
                OV_PARSE_NODE_IS_STRUCT_KIND(first, RULE_trailer_paren) && OV_PARSE_NODE_IS_NULL(S(first)->nodes[0]) &&
                w.cur->kind == SCOPE_FUNCTION) {
                scope_record_load(w.cur, OV_QSTR___class__);
            }
            walk_children(w, pn);
            return;
        }
        default: walk_children(w, pn); return;
    }
}

// The body of one scope, as its scope pass sees it.
void walk_scope(walker &w, scope_t *s) {
    w.cur = s;
    ov_parse_node_t pn = s->pn;
    switch (s->kind) {
        case SCOPE_MODULE: walk(w, pn); break;
        case SCOPE_FUNCTION:
            // The definition node does not pass through walk here, so its line is set by hand;
            // otherwise a parameter error would carry a line left from the scope walked before.
            w.line = S(pn)->source_line;
            fail(w, scope_declare_params(s, S(pn)->nodes[1]));
            walk(w, S(pn)->nodes[3]);
            break;
        case SCOPE_CLASS:
            // The assignment forces the kind to local whether the lookup found an entry or added
            // one.
            scope_find_or_add_id(s, OV_QSTR___class__, ID_INFO_KIND_LOCAL)->kind = ID_INFO_KIND_LOCAL;
            walk(w, S(pn)->nodes[2]);
            break;
        case SCOPE_LAMBDA:
            w.line = S(pn)->source_line;
            fail(w, scope_declare_params(s, S(pn)->nodes[0]));
            walk(w, S(pn)->nodes[1]);
            break;
        default: {
            // pn is the node holding [element, comp_for]
            scope_declare_comprehension_param(s);
            ov_parse_node_t comp_for = S(pn)->nodes[1];
            // Only the target is handled, because walk_comprehension already walked the first
            // iterable in the enclosing scope.
            walk_store(w, S(comp_for)->nodes[0]);
            ov_parse_node_t iter = S(comp_for)->nodes[2];
            // Follows the chain of later clauses. In [y for x in a if x for y in x], x is stored
            // above, the condition loads x, the second clause loads x and stores y, and the
            // element y comes last.
            while (!OV_PARSE_NODE_IS_NULL(iter)) {
                if (is_comp_for(iter)) {
                    walk(w, S(iter)->nodes[1]);
                    walk_store(w, S(iter)->nodes[0]);
                    iter = S(iter)->nodes[2];
                } else {  // comp_if
                    walk(w, S(iter)->nodes[0]);
                    iter = S(iter)->nodes[1];
                }
            }
            ov_parse_node_t elem = S(pn)->nodes[0];
            if (OV_PARSE_NODE_IS_STRUCT_KIND(elem, RULE_dictorsetmaker_item)) {
                walk_children(w, elem);
            } else {
                walk(w, elem);
            }
            break;
        }
    }
}

// k indexes the seven letters, so it must be 0 to 6 and the string must keep the order of the
// ID_INFO_KIND values: 0 gives U, 4 gives L.
char kind_letter(uint8_t k) { return "UIAELCF"[k]; }

// Carries input and output through the single pointer that fe_protect hands to its callback. src
// is borrowed and must outlive the call.
struct scopes_ctx {
    const std::string *src;
    std::string out;
};

void scopes_body(void *p) {
    scopes_ctx *c = (scopes_ctx *)p;
    ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<stdin>"), c->src->data(), c->src->size(), 0);
    ov_parse_tree_t tree = ov_parse(lex, OV_PARSE_FILE_INPUT);
    walker w;
    scope_new_and_link(&w.head, nullptr, SCOPE_MODULE, tree.root, OV_EMIT_OPT_NONE);
    // s->next is read after the body has been walked, so scopes linked during that walk are
    // visited too.
    for (scope_t *s = w.head; s != nullptr && w.error.empty(); s = s->next) {
        walk_scope(w, s);
        scope_close_over_all(s);
    }
    if (!w.error.empty()) {
        c->out = "SyntaxError: " + w.error + " [line " + std::to_string(w.error_line) + "]";
    } else {
        // Numbering needs its own loop: nested scopes are walked after their parent, and closing
        // over their names can still affect it.
        for (scope_t *s = w.head; s != nullptr; s = s->next) {
            scope_compute_things(s);
        }
        for (scope_t *s = w.head; s != nullptr; s = s->next) {
            // The root may be a leaf rather than a struct, and then has no line to read; 0 is
            // printed.
            size_t line = OV_PARSE_NODE_IS_STRUCT(s->pn) ? S(s->pn)->source_line : 0;
            c->out += std::string(qstr_str(s->simple_name)) + " " + std::to_string(line) + " " +
                      std::to_string(s->kind) + " pos=" + std::to_string(s->num_pos_args) +
                      " kwonly=" + std::to_string(s->num_kwonly_args) + " locals=" + std::to_string(s->num_locals) +
                      " |";
            for (size_t i = 0; i < s->id_info_len; i++) {
                id_info_t *id = &s->id_info[i];
                // An id x of kind 4 in slot 0 with flags 1 prints as x:L:0:p1; the last part is
                // dropped when flags is 0.
                c->out += std::string(" ") + qstr_str(id->qst) + ":" + kind_letter(id->kind) + ":" +
                          std::to_string(id->local_num);
                if (id->flags) {
                    c->out += ":p" + std::to_string(id->flags);
                }
            }
            c->out += "\n";
        }
    }
    while (w.head != nullptr) {
        // The link is saved first because it lies inside the scope being freed.
        scope_t *next = w.head->next;
        scope_free(w.head);
        w.head = next;
    }
    // The tree goes last, since each scope's pn points into it and the listing above still reads
    // those nodes.
    ov_parse_tree_clear(&tree);
}

}  // namespace

// A source can fail in two ways: an error raised inside the protected body comes back as err,
// while one found by the walk is already formatted in c.out.
std::string fe_dump_scopes(const std::string &src) {
    fe_runtime_init();
    scopes_ctx c{&src, ""};
    std::string err = fe_protect(scopes_body, &c);
    return err.empty() ? c.out : err;
}
