// Table-driven parser (see parse.h).

#include "py/parse.h"

#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Starting sizes, in entries, of the two parse stacks. Under memory pressure alloc_stack_maybe may
// settle for less (64, 32, 16 and so on down to 2), so code must use the alloc fields of parser_t
// and not these constants. STACK_GROW is the step by which either stack grows afterwards.
#define RULE_STACK_START (64)
#define RESULT_STACK_START (32)
#define STACK_GROW (16)
// Smallest data area of a new chunk, in bytes. A larger request gets a chunk of exactly its own
// size.
#define CHUNK_MIN_DATA (16)

// A suspended rule: which rule, where it began, and the index of the argument to look at when it
// is resumed. Line and rule number share 32 bits, so rule numbers must stay below 256 and line
// numbers wrap past 16777215.
typedef struct _rule_stack_t {
    size_t src_line : 24;
    size_t rule_id : 8;
    size_t arg_i;
} rule_stack_t;

// All working state of one ov_parse call. Finished nodes wait on the result stack until their
// parent rule collects them; rules still under way wait on the rule stack.
typedef struct _parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    ov_parse_node_t *result_stack;

    ov_lexer_t *lexer;
    ov_parse_tree_t tree;
    // The chunk nodes are being carved from. It is not linked into tree.chunk until close_chunk
    // runs, so clearing the tree before that would miss it.
    ov_parse_chunk_t *cur_chunk;
    // Names bound by const(), mapped to their values. There is one map for the whole source, with
    // no scoping by function or class.
    ov_map_t consts;
} parser_t;

// Frees the lexer when an exception passes through the parser.
typedef struct _parse_lexer_cleanup_t {
    // Must stay the first member: free_lexer_callback gets one pointer and casts it to the whole
    // record.
    nlr_jump_callback_node_t callback;
    ov_lexer_t *lexer;
} parse_lexer_cleanup_t;

static void free_lexer_callback(void *ctx) {
    parse_lexer_cleanup_t *c = (parse_lexer_cleanup_t *)ctx;
    ov_lexer_free(c->lexer);
    c->lexer = nullptr;
}

// Modules whose int attributes fold into numbers at parse time (errno.ENOENT and the like).
extern const ov_obj_module_t ov_module_errno;

// ---- node memory ----

static void close_chunk(parser_t *parser) {
    // Ends the current chunk and moves it to the tree's list. With no current chunk it does
    // nothing, so it can be called after the last node whether or not a node was ever allocated.
    ov_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    // Shrink to what is used (never moves), then chain it into the tree.
    (void)m_renew_maybe(uint8_t, chunk, sizeof(ov_parse_chunk_t) + chunk->alloc,
                        sizeof(ov_parse_chunk_t) + chunk->union_.used, false);
    // Order matters: union_ holds the fill count while the chunk is current and the link once it
    // is in the tree. The count is saved in alloc before next replaces it, and ov_parse_tree_clear
    // later needs alloc to give back the right size.
    chunk->alloc = chunk->union_.used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

// Carves num_bytes from the end of the current chunk. Earlier nodes are referred to by address, so
// a chunk may only be extended where it stands, never moved. With alloc 16 and used 12, a request
// for 12 extends the area to 28 and leaves used at 24; if the heap refuses, the chunk is closed
// and a new one of at least 16 bytes takes the request.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    ov_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow in place when the heap allows; otherwise close it and start another.
        ov_parse_chunk_t *grown =
            (ov_parse_chunk_t *)m_renew_maybe(uint8_t, chunk, sizeof(ov_parse_chunk_t) + chunk->alloc,
                                              sizeof(ov_parse_chunk_t) + chunk->alloc + num_bytes, false);
        if (grown == nullptr) {
            close_chunk(parser);
            chunk = nullptr;
        } else {
            chunk->alloc += num_bytes;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_MIN_DATA ? num_bytes : CHUNK_MIN_DATA;
        chunk = (ov_parse_chunk_t *)m_new(uint8_t, sizeof(ov_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

// Gives back the most recent allocation when it was the last thing in the current chunk.
static void parser_free_last(parser_t *parser, void *p, size_t num_bytes) {
    // Works only in reverse order of allocation: the block must end exactly at the fill mark. For
    // any other block this is a no-op, and the bytes stay in the chunk until the tree is cleared.
    ov_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && (uint8_t *)p + num_bytes == chunk->data + chunk->union_.used) {
        chunk->union_.used -= num_bytes;
    }
}

// Frees every chunk, and with them all nodes at once; node pointers taken from this tree are dead
// afterwards. The link is read before its chunk is freed. Chunk and root are reset, so a second
// call finds nothing to do.
void ov_parse_tree_clear(ov_parse_tree_t *tree) {
    ov_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        ov_parse_chunk_t *next = chunk->union_.next;
        m_del(uint8_t, chunk, sizeof(ov_parse_chunk_t) + chunk->alloc);
        chunk = next;
    }
    tree->chunk = nullptr;
    tree->root = OV_PARSE_NODE_NULL;
}

// ---- the two stacks ----

static void push_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t arg_i) {
    // Growing may move the whole array, which is why the entry pointer is taken only after this
    // step and must not be kept across another push.
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack =
            m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc, parser->rule_stack_alloc + STACK_GROW);
        parser->rule_stack_alloc += STACK_GROW;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

static void push_rule_from_arg(parser_t *parser, size_t arg) {
    // Starts a child rule at its argument 0, stamped with the line of the token now in the lexer.
    // The mask strips the argument kind and leaves the rule number.
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

static uint8_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    // There is no check for an empty stack; the main loop tests rule_stack_top before each call.
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return (uint8_t)rs->rule_id;
}

static void push_result_node(parser_t *parser, ov_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = m_renew(ov_parse_node_t, parser->result_stack, parser->result_stack_alloc,
                                       parser->result_stack_alloc + STACK_GROW);
        parser->result_stack_alloc += STACK_GROW;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static ov_parse_node_t pop_result(parser_t *parser) { return parser->result_stack[--parser->result_stack_top]; }

// Position 0 is the newest entry. After a, b, c have been pushed, position 0 is c and position 2
// is a, so the first of num_args operands sits at num_args - 1.
static ov_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// ---- node queries ----

size_t ov_parse_node_extract_list(ov_parse_node_t *pn, size_t pn_kind, ov_parse_node_t **nodes) {
    // Gives callers one view of three shapes, needed because the parser replaces a one-item list
    // by the item itself. Null is an empty list, a node of the wanted kind yields its entries, and
    // anything else counts as a list of one. In that last case *nodes points at the caller's own
    // pn, so that variable must outlive the use of the list.
    if (OV_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (OV_PARSE_NODE_IS_LEAF(*pn) || !OV_PARSE_NODE_IS_STRUCT_KIND(*pn, pn_kind)) {
        *nodes = pn;
        return 1;
    }
    ov_parse_node_struct_t *pns = (ov_parse_node_struct_t *)*pn;
    *nodes = pns->nodes;
    return OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
}

static bool is_const_object_node(ov_parse_node_t pn) { return OV_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object); }

// The entry of a constant node is an object word, not a parse node; code that walks the entries of
// nodes must test for this kind first.
static ov_obj_t const_object_of(ov_parse_node_t pn) { return (ov_obj_t)((ov_parse_node_struct_t *)pn)->nodes[0]; }

bool ov_parse_node_is_const(ov_parse_node_t pn) {
    // True for values known at parse time. An identifier leaf is not constant, even if its name
    // was given to const() later in the source. The last case is "()", an atom_paren node with a
    // null entry.
    return OV_PARSE_NODE_IS_SMALL_INT(pn) || OV_PARSE_NODE_IS_STRING(pn) ||
           OV_PARSE_NODE_IS_TOKEN_KIND(pn, OV_TOKEN_ELLIPSIS) || OV_PARSE_NODE_IS_TOKEN_KIND(pn, OV_TOKEN_KW_FALSE) ||
           OV_PARSE_NODE_IS_TOKEN_KIND(pn, OV_TOKEN_KW_NONE) || OV_PARSE_NODE_IS_TOKEN_KIND(pn, OV_TOKEN_KW_TRUE) ||
           is_const_object_node(pn) ||
           (OV_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren) &&
            OV_PARSE_NODE_IS_NULL(((ov_parse_node_struct_t *)pn)->nodes[0]));
}

// Call only for nodes that pass ov_parse_node_is_const. Nothing is checked here: a token other
// than None, False or True comes out as Ellipsis, and a structure that is not a constant node
// comes out as the empty tuple.
ov_obj_t ov_parse_node_convert_to_obj(ov_parse_node_t pn) {
    if (OV_PARSE_NODE_IS_SMALL_INT(pn)) {
        return (ov_obj_t)pn;  // the same word as the small-int object
    }
    if (OV_PARSE_NODE_IS_STRING(pn)) {
        return OV_OBJ_NEW_QSTR(OV_PARSE_NODE_LEAF_ARG(pn));
    }
    if (OV_PARSE_NODE_IS_TOKEN(pn)) {
        switch (OV_PARSE_NODE_LEAF_ARG(pn)) {
            case OV_TOKEN_KW_NONE: return ov_const_none;
            case OV_TOKEN_KW_FALSE: return ov_const_false;
            case OV_TOKEN_KW_TRUE: return ov_const_true;
            default: return OV_OBJ_FROM_PTR(&ov_const_ellipsis_obj);
        }
    }
    if (is_const_object_node(pn)) {
        return const_object_of(pn);
    }
    return ov_const_empty_tuple;  // "()"
}

static bool const_truth(ov_parse_node_t pn) { return ov_obj_is_true(ov_parse_node_convert_to_obj(pn)); }

// False for any node that is not constant, as is ov_parse_node_is_const_true. A negative answer
// therefore does not mean the value is true; it may simply be unknown until run time.
bool ov_parse_node_is_const_false(ov_parse_node_t pn) { return ov_parse_node_is_const(pn) && !const_truth(pn); }

bool ov_parse_node_is_const_true(ov_parse_node_t pn) { return ov_parse_node_is_const(pn) && const_truth(pn); }

// ---- building nodes ----

static ov_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, ov_obj_t obj) {
    ov_parse_node_struct_t *pn =
        (ov_parse_node_struct_t *)parser_alloc(parser, sizeof(ov_parse_node_struct_t) + sizeof(ov_parse_node_t));
    pn->source_line = src_line;
    // The low byte holds the rule number and the bits above it the number of entries. With rule 58
    // and one entry the word is 58 + 256 = 314.
    pn->kind_num_nodes = RULE_const_object | (1 << 8);
    pn->nodes[0] = (ov_parse_node_t)obj;
    return (ov_parse_node_t)pn;
}

// A small int becomes a leaf; anything else a constant node.
static ov_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, ov_obj_t obj) {
    if (ov_obj_is_small_int(obj)) {
        return (ov_parse_node_t)obj;
    }
    return make_node_const_object(parser, src_line, obj);
}

// Turns the lexer's current token into one result entry. It reads the lexer's text buffer, so it
// must run before ov_lexer_to_next.
static void push_result_token(parser_t *parser, uint8_t rule_id) {
    ov_lexer_t *lex = parser->lexer;
    ov_parse_node_t pn;
    if (lex->tok_kind == OV_TOKEN_NAME) {
        qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
        pn = ov_parse_node_new_leaf(OV_PARSE_NODE_ID, id);
        // Only a name read as an atom is replaced by its const() value; a name taken by another
        // rule, such as the attribute after a dot, stays an identifier. The lookup happens as the
        // token is read, so only uses after the const() statement are replaced.
        if (rule_id == RULE_atom) {
            ov_map_elem_t *elem = ov_map_lookup(&parser->consts, OV_OBJ_NEW_QSTR(id), OV_MAP_LOOKUP);
            if (elem != nullptr) {
                pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
            }
        }
    } else if (lex->tok_kind == OV_TOKEN_INTEGER) {
        ov_obj_t o = ov_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex);
        pn = make_node_const_object_optimised(parser, lex->tok_line, o);
    } else if (lex->tok_kind == OV_TOKEN_FLOAT_OR_IMAG) {
        ov_obj_t o = ov_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex);
        pn = make_node_const_object(parser, lex->tok_line, o);
    } else if (lex->tok_kind == OV_TOKEN_STRING) {
        // Short strings are interned; a longer one only reuses an existing interned copy.
        qstr qst = lex->vstr.len <= 10 ? qstr_from_strn(lex->vstr.buf, lex->vstr.len)
                                       : qstr_find_strn(lex->vstr.buf, lex->vstr.len);
        // Zero means that a string of 11 bytes or more has no interned copy; it then becomes a
        // string object in a constant node.
        if (qst != 0) {
            pn = ov_parse_node_new_leaf(OV_PARSE_NODE_STRING, qst);
        } else {
            ov_obj_t o = ov_obj_new_str_copy(&ov_type_str, (const uint8_t *)lex->vstr.buf, lex->vstr.len);
            pn = make_node_const_object(parser, lex->tok_line, o);
        }
    } else if (lex->tok_kind == OV_TOKEN_BYTES) {
        ov_obj_t o = ov_obj_new_bytes((const uint8_t *)lex->vstr.buf, lex->vstr.len);
        pn = make_node_const_object(parser, lex->tok_line, o);
    } else {
        // Operators and keywords become leaves holding the token kind, which fold_constants later
        // reads to choose the operation.
        pn = ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN, lex->tok_kind);
    }
    push_result_node(parser, pn);
}

// The number a folding operand holds: a small int, or a constant int or float.
static bool get_number(ov_parse_node_t pn, ov_obj_t *o) {
    // True, False and None read from the source are token leaves and fail both tests, so True + 1
    // is left for run time. So are operations on constant strings, bytes and tuples, which fail
    // the inner test.
    if (OV_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = (ov_obj_t)pn;
        return true;
    }
    if (is_const_object_node(pn)) {
        ov_obj_t c = const_object_of(pn);
        if (ov_obj_is_int(c) || ov_obj_is_float(c)) {
            *o = c;
            return true;
        }
    }
    return false;
}

// One folding step in its own exception frame: false when the operation raised.
static bool binary_op_protected(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs, ov_obj_t *result) {
    // An operation that raises during folding must not end the parse: 1 / 0 may sit in code that
    // never runs. The exception is dropped, *result stays as it was, and the caller keeps the
    // expression, which then raises when executed. nlr_pop belongs to the normal path only,
    // because a raise has already unlinked the frame.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *result = ov_binary_op(op, lhs, rhs);
        nlr_pop();
        return true;
    }
    return false;
}

static bool unary_op_protected(ov_unary_op_t op, ov_obj_t arg, ov_obj_t *result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *result = ov_unary_op(op, arg);
        nlr_pop();
        return true;
    }
    return false;
}

// Folds a numeric expression node whose num_args entries are on the result stack.
static bool fold_constants(parser_t *parser, uint8_t rule_id, size_t num_args) {
    // All or nothing: entries are only peeked at until the whole expression has been computed, so
    // every false return leaves the result stack as it was. In 1 + 2 + x the x is no number, so
    // the 1 + 2 in front is not folded either.
    ov_obj_t arg0;
    if (rule_id == RULE_expr || rule_id == RULE_xor_expr || rule_id == RULE_and_expr || rule_id == RULE_power) {
        ov_binary_op_t op = rule_id == RULE_expr       ? OV_BINARY_OP_OR
                            : rule_id == RULE_xor_expr ? OV_BINARY_OP_XOR
                            : rule_id == RULE_and_expr ? OV_BINARY_OP_AND
                                                       : OV_BINARY_OP_POWER;
        if (!get_number(peek_result(parser, num_args - 1), &arg0)) {
            return false;
        }
        for (ptrdiff_t i = num_args - 2; i >= 0; --i) {
            ov_obj_t arg1;
            if (!get_number(peek_result(parser, i), &arg1) || !binary_op_protected(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term) {
        // Operands and operator tokens alternate, folded left to right.
        if (!get_number(peek_result(parser, num_args - 1), &arg0)) {
            return false;
        }
        // For 7 - 2 - 1 there are five entries. arg0 starts as 7 from position 4; i = 3 is the
        // first minus with 2 at position 2, giving 5; i = 1 is the second minus with 1 at position
        // 0, giving 4.
        for (ptrdiff_t i = num_args - 2; i >= 1; i -= 2) {
            ov_obj_t arg1;
            ov_parse_node_t op_pn = peek_result(parser, i);
            if (!get_number(peek_result(parser, i - 1), &arg1)) {
                return false;
            }
            // Relies on the operator tokens and ov_binary_op_t running in the same order, 36
            // apart. Inserting a value in either enumeration means adjusting this offset.
            ov_binary_op_t op = (ov_binary_op_t)(OV_PARSE_NODE_LEAF_ARG(op_pn) - 36);
            if (!binary_op_protected(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == RULE_factor_2) {
        ov_parse_node_t op_pn = peek_result(parser, 1);
        if (!get_number(peek_result(parser, 0), &arg0)) {
            return false;
        }
        size_t tok = OV_PARSE_NODE_LEAF_ARG(op_pn);
        ov_unary_op_t op;
        if (tok == OV_TOKEN_OP_TILDE) {
            // ~ applies to ints only, so ~1.5 is turned away here and stays a run-time operation.
            if (!ov_obj_is_int(arg0)) {
                return false;
            }
            op = OV_UNARY_OP_INVERT;
        } else {
            // As with the binary operators, the tokens for the remaining unary operators and
            // ov_unary_op_t must keep a fixed distance, here 63.
            op = (ov_unary_op_t)(tok - 63);
        }
        if (!unary_op_protected(op, arg0, &arg0)) {
            return false;
        }
    } else {
        return false;
    }

    if (!ov_obj_is_int(arg0) && !ov_obj_is_float(arg0)) {
        return false;  // a complex result stays a run-time operation
    }
    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object_optimised(parser, 0, arg0));
    return true;
}

// Replaces a tuple-forming node whose entries are all constant by one constant tuple.
static bool fold_constant_tuple(parser_t *parser, size_t src_line, size_t num_args) {
    // Every entry is checked before the first is popped, so a false return leaves the stack intact
    // for the ordinary node to be built.
    for (size_t i = 0; i < num_args; i++) {
        if (!ov_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    ov_obj_t tuple = ov_obj_new_tuple(num_args, nullptr);
    ov_obj_t *items;
    size_t len;
    ov_obj_tuple_get(tuple, &len, &items);
    // Popping yields the last item first, so the tuple is filled from its end. That order also
    // lets memory be reclaimed: for 1.5, 2.5 the node of 2.5 is last in the chunk and goes first,
    // after which the node of 1.5 is last. Each value is taken out before its node is given back.
    for (size_t i = num_args; i > 0; i--) {
        ov_parse_node_t pn = pop_result(parser);
        items[i - 1] = ov_parse_node_convert_to_obj(pn);
        if (is_const_object_node(pn)) {
            parser_free_last(parser, (void *)pn, sizeof(ov_parse_node_struct_t) + sizeof(ov_parse_node_t));
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, tuple));
    return true;
}

static const ov_obj_module_t *const_module_lookup(qstr name) {
    if (name == OV_QSTR_errno) {
        return &ov_module_errno;
    }
    return nullptr;
}

// name.attr of a constant module with an int attribute becomes that int.
static bool fold_module_constant(parser_t *parser) {
    // Expects exactly a name and one .attr on top of the stack. A missing attribute, or one that
    // is not an int, leaves both entries alone and the lookup happens at run time.
    ov_parse_node_t pn0 = peek_result(parser, 1);
    ov_parse_node_t pn1 = peek_result(parser, 0);
    if (!OV_PARSE_NODE_IS_ID(pn0) || !OV_PARSE_NODE_IS_STRUCT_KIND(pn1, RULE_trailer_period)) {
        return false;
    }
    const ov_obj_module_t *mod = const_module_lookup(OV_PARSE_NODE_LEAF_ARG(pn0));
    if (mod == nullptr) {
        return false;
    }
    ov_parse_node_t attr = ((ov_parse_node_struct_t *)pn1)->nodes[0];
    ov_map_elem_t *elem =
        ov_map_lookup(&mod->globals->map, OV_OBJ_NEW_QSTR(OV_PARSE_NODE_LEAF_ARG(attr)), OV_MAP_LOOKUP);
    if (elem == nullptr || !ov_obj_is_int(elem->value)) {
        return false;
    }
    pop_result(parser);
    pop_result(parser);
    push_result_node(parser, make_node_const_object_optimised(parser, 0, elem->value));
    return true;
}

// The line is passed in because the lexer has already moved past the statement by the time this is
// found.
[[noreturn]] static void raise_not_a_constant(parser_t *parser, size_t line) {
    ov_obj_t exc = ov_obj_new_exception_msg(&ov_type_SyntaxError, OV_ERROR_TEXT("not a constant"));
    ov_obj_exception_add_traceback(exc, parser->lexer->source_name, line, 0);
    nlr_raise(exc);
}

// name = const(value): records the constant; returns true when the statement vanished.
static bool handle_const_assignment(parser_t *parser) {
    // Runs when the statement is complete, with the target at position 1 and the value at position
    // 0. Only a plain name on the left and a direct const(...) call on the right qualify; anything
    // else returns false with the stack untouched.
    ov_parse_node_t target = peek_result(parser, 1);
    ov_parse_node_t value = peek_result(parser, 0);
    if (!OV_PARSE_NODE_IS_ID(target) || !OV_PARSE_NODE_IS_STRUCT_KIND(value, RULE_atom_expr_normal)) {
        return false;
    }
    ov_parse_node_struct_t *call = (ov_parse_node_struct_t *)value;
    if (!OV_PARSE_NODE_IS_ID(call->nodes[0]) || OV_PARSE_NODE_LEAF_ARG(call->nodes[0]) != OV_QSTR_const ||
        !OV_PARSE_NODE_IS_STRUCT_KIND(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    // Children are finished before their parents, so the argument has been folded by now: in N =
    // const(1 << 4) it is already the small int 16. What is not constant at this point cannot
    // become so, hence the error.
    ov_parse_node_t arg = ((ov_parse_node_struct_t *)call->nodes[1])->nodes[0];
    if (!ov_parse_node_is_const(arg)) {
        raise_not_a_constant(parser, call->source_line);
    }
    qstr id = OV_PARSE_NODE_LEAF_ARG(target);
    ov_map_lookup(&parser->consts, OV_OBJ_NEW_QSTR(id), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ov_parse_node_convert_to_obj(arg);

    if (qstr_str(id)[0] == '_') {
        // A private constant needs no store at run time.
        pop_result(parser);
        pop_result(parser);
        return true;
    }
    // A public name is still stored at run time, but the call is stripped: N = const(4) goes on as
    // N = 4. Returning false makes the caller build the usual assignment node.
    parser->result_stack[parser->result_stack_top - 1] = arg;
    return false;
}

// Comma forms without parentheses. testlist_comp is missing on purpose: it is folded under
// RULE_atom_paren, once it is known to stand in parentheses.
static bool is_tuple_rule(uint8_t rule_id) {
    return rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist || rule_id == RULE_subscriptlist;
}

// Replaces the top num_args entries by one entry for the rule, simplified where possible. Branches
// that return early have already left the stack in that state. The exception is testlist_comp_3c,
// which also takes the entry below its own and leaves two.
static void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    bool comma_placeholder = false;
    if (rule_id == RULE_atom_paren) {
        // Only "()" and a tuple or generator form keep their parentheses.
        ov_parse_node_t pn = peek_result(parser, 0);
        if (OV_PARSE_NODE_IS_NULL(pn)) {
            // "()" stays as the empty tuple form
        } else if (OV_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_testlist_comp)) {
            ov_parse_node_struct_t *pns = (ov_parse_node_struct_t *)pn;
            size_t n = OV_PARSE_NODE_STRUCT_NUM_NODES(pns);
            bool all_const = true;
            for (size_t i = 0; i < n; i++) {
                all_const &= ov_parse_node_is_const(pns->nodes[i]);
            }
            // The list node is taken apart so that its items lie on the stack as
            // fold_constant_tuple expects. It was allocated after them, so its bytes must be given
            // back first; otherwise the item nodes would not be at the end of the chunk and could
            // not be reclaimed.
            if (all_const) {
                pop_result(parser);
                for (size_t i = 0; i < n; i++) {
                    push_result_node(parser, pns->nodes[i]);
                }
                parser_free_last(parser, pns, sizeof(ov_parse_node_struct_t) + n * sizeof(ov_parse_node_t));
                fold_constant_tuple(parser, src_line, n);
                return;
            }
        } else {
            return;  // "(x)" is x
        }
    } else if (rule_id == RULE_testlist_comp) {
        ov_parse_node_t pn = peek_result(parser, 0);
        if (OV_PARSE_NODE_IS_STRUCT(pn)) {
            ov_parse_node_struct_t *pns = (ov_parse_node_struct_t *)pn;
            // Three shapes arrive here. For (a,) the second entry is a 3b node, which is dropped
            // to leave a list of one. For (a, b, c) it is a 3c node that already holds all three
            // items. For (a, b) it is b itself, and the node is built normally below.
            if (OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_testlist_comp_3b) {
                pop_result(parser);  // one item and a trailing comma
                num_args -= 1;
            } else if (OV_PARSE_NODE_STRUCT_KIND(pns) == RULE_testlist_comp_3c) {
                // It already holds every item, the first included: relabel it.
                pop_result(parser);
                pop_result(parser);  // the placeholder left for the first item
                pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | RULE_testlist_comp;
                push_result_node(parser, pn);
                return;
            }
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        comma_placeholder = true;  // takes the first item of the enclosing list
    } else if (rule_id == RULE_or_test || rule_id == RULE_and_test) {
        // or: constant false operands drop out, a constant true one ends the list; and: reversed.
        bool is_or = rule_id == RULE_or_test;
        ov_parse_node_t *base = &parser->result_stack[parser->result_stack_top - num_args];
        size_t out = 0;
        // Compacts the operands in place. For 0 or x or 5 or y: 0 is dropped, x is kept, 5 is kept
        // and ends the list, and y is discarded, leaving x and 5. The last operand is kept even if
        // it could be dropped, since it is the value of the expression when all before it fail.
        for (size_t i = 0; i < num_args; i++) {
            ov_parse_node_t pn = base[i];
            bool drop = is_or ? ov_parse_node_is_const_false(pn) : ov_parse_node_is_const_true(pn);
            if (drop && i + 1 < num_args) {
                continue;
            }
            base[out++] = pn;
            bool stop = is_or ? ov_parse_node_is_const_true(pn) : ov_parse_node_is_const_false(pn);
            if (stop) {
                break;
            }
        }
        parser->result_stack_top -= num_args - out;
        num_args = out;
        if (num_args == 1) {
            return;
        }
    } else if (rule_id == RULE_not_test_2) {
        ov_parse_node_t pn = peek_result(parser, 0);
        if (ov_parse_node_is_const(pn)) {
            bool truth = const_truth(pn);
            pop_result(parser);
            push_result_node(parser,
                             ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN, truth ? OV_TOKEN_KW_FALSE : OV_TOKEN_KW_TRUE));
            return;
        }
    } else if (rule_id == RULE_expr_stmt) {
        // A null second entry is a bare expression with nothing assigned. When a private constant
        // is recorded, both entries are already popped, so an empty pass statement is built to
        // give the enclosing rule the one entry it counts on.
        if (!OV_PARSE_NODE_IS_NULL(peek_result(parser, 0)) && handle_const_assignment(parser)) {
            rule_id = RULE_pass_stmt;
            num_args = 0;
        }
    } else if (rule_id == RULE_atom_expr_normal) {
        if (num_args == 2 && fold_module_constant(parser)) {
            return;
        }
    } else if (is_tuple_rule(rule_id)) {
        if (fold_constant_tuple(parser, src_line, num_args)) {
            return;
        }
    }

    // Tried for every rule that gets this far; rules that are not numeric return false at once.
    if (fold_constants(parser, rule_id, num_args)) {
        return;
    }

    size_t n_nodes = num_args + (comma_placeholder ? 1 : 0);
    ov_parse_node_struct_t *pn = (ov_parse_node_struct_t *)parser_alloc(
        parser, sizeof(ov_parse_node_struct_t) + sizeof(ov_parse_node_t) * n_nodes);
    pn->source_line = src_line;
    pn->kind_num_nodes = rule_id | (n_nodes << 8);
    // Entries come off the stack last first, so the node is filled from its end. With a
    // placeholder the loop stops above slot 0, which is then filled with the item below.
    for (size_t i = n_nodes; i > n_nodes - num_args; i--) {
        pn->nodes[i - 1] = pop_result(parser);
    }
    if (comma_placeholder) {
        // The enclosing list's first item moves in here; a non-null mark keeps its place.
        pn->nodes[0] = pop_result(parser);
        // For (a, b, c) the node now holds a, b and c, and this mark stands where a was. It must
        // not be null: the enclosing rule counts its non-null entries and could otherwise collapse
        // to a single child. RULE_testlist_comp removes the mark.
        push_result_node(parser, ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN, OV_TOKEN_DEL_COMMA));
    }
    push_result_node(parser, (ov_parse_node_t)pn);
}

// ---- errors ----

[[noreturn]] static void raise_syntax_error(parser_t *parser) {
    // The token the lexer stands on decides both the exception type and the reported line, so call
    // this before advancing past the offending token.
    ov_lexer_t *lex = parser->lexer;
    ov_obj_t exc;
    if (lex->tok_kind == OV_TOKEN_INDENT) {
        exc = ov_obj_new_exception_msg(&ov_type_IndentationError, OV_ERROR_TEXT("unexpected indent"));
    } else if (lex->tok_kind == OV_TOKEN_DEDENT_MISMATCH) {
        exc = ov_obj_new_exception_msg(&ov_type_IndentationError,
                                       OV_ERROR_TEXT("unindent doesn't match any outer indent level"));
    } else {
        exc = ov_obj_new_exception_msg(&ov_type_SyntaxError, OV_ERROR_TEXT("invalid syntax"));
    }
    // No block name: the error is in the source text, not in a function.
    ov_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, 0);
    nlr_raise(exc);
}

// Tries a stack of the wanted size, halving after each failure down to 2 entries.
static void *alloc_stack_maybe(size_t entry_size, size_t *alloc) {
    // *alloc is written only on success, so it ends up as the real size, which later growth and
    // the final m_del depend on.
    for (size_t n = *alloc; n >= 2; n /= 2) {
        void *p = m_malloc_maybe(n * entry_size);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
    }
    return nullptr;
}

// ---- the main loop ----

ov_parse_tree_t ov_parse(ov_lexer_t *lex, ov_parse_input_kind_t input_kind) {
    // Takes ownership of lex: it is freed on return and when an exception leaves, so the caller
    // must not touch it again. The record lives in this stack frame and is linked into the handler
    // chain, hence it has to be unlinked before returning.
    parse_lexer_cleanup_t cleanup;
    cleanup.lexer = lex;
    nlr_push_jump_callback(&cleanup.callback, free_lexer_callback);

    parser_t parser;
    memset(&parser, 0, sizeof(parser));
    parser.lexer = lex;
    parser.rule_stack_alloc = RULE_STACK_START;
    parser.rule_stack = (rule_stack_t *)alloc_stack_maybe(sizeof(rule_stack_t), &parser.rule_stack_alloc);
    parser.result_stack_alloc = RESULT_STACK_START;
    parser.result_stack = (ov_parse_node_t *)alloc_stack_maybe(sizeof(ov_parse_node_t), &parser.result_stack_alloc);
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        m_free(parser.rule_stack);
        m_free(parser.result_stack);
        ov_raise_msg(&ov_type_MemoryError, OV_ERROR_TEXT("Unable to init parser"));
    }
    ov_map_init(&parser.consts, 0);

    size_t top_level_rule = input_kind == OV_PARSE_SINGLE_INPUT ? RULE_single_input
                            : input_kind == OV_PARSE_EVAL_INPUT ? RULE_eval_input
                                                                : RULE_file_input;
    push_rule(&parser, lex->tok_line, top_level_rule, 0);

    bool backtrack = false;
    // Each pass resumes one rule at argument i. To descend, a rule pushes itself with index i + 1
    // and then the child, so it wakes up when the child is done and finds in backtrack whether
    // argument i failed. Consumed tokens are not put back, so a choice between alternatives rests
    // on the current token alone, and a rule that fails past its first mandatory argument is a
    // syntax error.
    while (parser.rule_stack_top > 0) {
        size_t i;
        size_t rule_src_line;
        uint8_t rule_id = pop_rule(&parser, &i, &rule_src_line);
        uint8_t rule_act = rule_act_table[rule_id];
        const uint16_t *rule_arg = ov_grammar_rule_args(rule_id);
        size_t n = rule_act & RULE_ACT_ARG_MASK;

        switch (rule_act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                // i > 0 means resumption after a child. Without backtrack the child's result is
                // already on the stack and serves as the result of this rule too; with it, the
                // search goes on at the next alternative.
                if (i > 0 && !backtrack) {
                    break;  // the alternative tried last succeeded
                }
                backtrack = false;
                bool pushed = false;
                for (; i < n; ++i) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            ov_lexer_to_next(lex);
                            pushed = true;
                            break;
                        }
                    } else {
                        // The last alternative is entered without re-pushing this rule: there is
                        // nothing left to try, so its success or failure passes straight to the
                        // parent.
                        if (i + 1 < n) {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, arg);
                        pushed = true;
                        break;
                    }
                }
                if (!pushed) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    // Argument i - 1 failed.
                    if ((rule_arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        // An absent optional part still stores a null entry, so that each argument
                        // keeps a fixed place in the node.
                        push_result_node(&parser, OV_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i > 1) {
                        // From the second argument on the rule is committed, and a mismatch is an
                        // error in the source instead of a reason to try something else.
                        raise_syntax_error(&parser);
                    } else {
                        break;  // the first argument failed: so does this rule
                    }
                }
                bool descended = false;
                for (; i < n; ++i) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        size_t tok_kind = arg & RULE_ARG_ARG_MASK;
                        if (lex->tok_kind == tok_kind) {
                            // Only names carry information here; a fixed keyword or bracket is
                            // implied by the rule number and is not stored. The count of stored
                            // entries further down depends on this same distinction.
                            if (tok_kind == OV_TOKEN_NAME) {
                                push_result_token(&parser, rule_id);
                            }
                            ov_lexer_to_next(lex);
                        } else if (i > 0) {
                            raise_syntax_error(&parser);
                        } else {
                            backtrack = true;
                            descended = true;  // nothing more to do for this rule
                            break;
                        }
                    } else {
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg);
                        descended = true;
                        break;
                    }
                }
                if (descended) {
                    break;
                }

                // Every argument is done: drop lone constant statements outside the REPL.
                if (input_kind != OV_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt &&
                    OV_PARSE_NODE_IS_NULL(peek_result(&parser, 0))) {
                    // Covers docstrings, numbers, None and the like standing alone as statements.
                    // They have no effect, so a pass statement takes their place and the parent
                    // still finds one entry. Single input keeps them as they are.
                    ov_parse_node_t p = peek_result(&parser, 1);
                    if ((OV_PARSE_NODE_IS_LEAF(p) && !OV_PARSE_NODE_IS_ID(p)) || is_const_object_node(p)) {
                        pop_result(&parser);
                        pop_result(&parser);
                        push_result_rule(&parser, rule_src_line, RULE_pass_stmt, 0);
                        break;
                    }
                }

                // Stored entries: one per rule argument and per NAME token.
                size_t num_stored = 0;
                size_t num_not_nil = 0;
                // Walks the arguments backwards because the last one is on top of the stack;
                // num_stored doubles as the position to peek at.
                for (size_t x = n; x > 0;) {
                    --x;
                    if ((rule_arg[x] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if ((rule_arg[x] & RULE_ARG_ARG_MASK) == OV_TOKEN_NAME) {
                            num_stored += 1;
                            num_not_nil += 1;
                        }
                    } else {
                        if (!OV_PARSE_NODE_IS_NULL(peek_result(&parser, num_stored))) {
                            num_not_nil += 1;
                        }
                        num_stored += 1;
                    }
                }
                // Such a rule with one real child is replaced by that child, which keeps plain
                // expressions from being wrapped in a node for each precedence level. With x and a
                // null on the stack, both are popped and x is pushed back.
                if (num_not_nil == 1 && (rule_act & RULE_ACT_ALLOW_IDENT)) {
                    ov_parse_node_t pn = OV_PARSE_NODE_NULL;
                    for (size_t x = 0; x < num_stored; ++x) {
                        ov_parse_node_t pn2 = pop_result(&parser);
                        if (!OV_PARSE_NODE_IS_NULL(pn2)) {
                            pn = pn2;
                        }
                    }
                    push_result_node(&parser, pn);
                } else {
                    // Reserves a spare null entry at the end of the node.
                    if (rule_act & RULE_ACT_ADD_BLANK) {
                        push_result_node(&parser, OV_PARSE_NODE_NULL);
                        num_stored += 1;
                    }
                    push_result_rule(&parser, rule_src_line, rule_id, num_stored);
                }
                break;
            }

            case RULE_ACT_LIST: {
                // Forms: 1 separated list, 2 one or more, 3 separated with optional trailing one.
                bool had_trailing_sep = false;
                // The argument count n is itself the form number. In forms 1 and 3 even positions
                // are items and odd ones separators; in form 2 every position is an item.
                bool ended = false;
                if (backtrack) {
                    // Position i - 1 failed.
                    if (i == 1) {
                        break;  // the first item failed: so does the list
                    }
                    backtrack = false;
                    // i has already moved on by one, so an odd i means that the failed position
                    // was even, an item. If a separator failed instead, the list simply ended
                    // before it.
                    if (n != 2 && (i & 1) == 1) {
                        // An item after a separator failed.
                        if (n == 1) {
                            raise_syntax_error(&parser);
                        }
                        had_trailing_sep = true;
                    }
                    ended = true;
                }
                while (!ended) {
                    bool is_sep = n != 2 && (i & 1) == 1;
                    uint16_t arg = rule_arg[is_sep ? 1 : 0];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_RULE) {
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg);
                        break;
                    }
                    if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                        if (!is_sep) {
                            push_result_token(&parser, rule_id);
                        }
                        ov_lexer_to_next(lex);
                        i += 1;
                        continue;
                    }
                    // Token mismatch at position i.
                    if (i == 0) {
                        backtrack = true;
                        break;
                    }
                    if (is_sep || n == 2) {
                        ended = true;
                    } else if (n == 1) {
                        raise_syntax_error(&parser);
                    } else {
                        had_trailing_sep = true;
                        ended = true;
                    }
                    // Brings i to one past the failed position, the value it also has when a child
                    // rule failed, so both paths share the count below.
                    i += 1;
                }
                if (!ended) {
                    break;  // descended into a child, or failed on the first item
                }

                // Positions 0 .. i - 2 matched; token separators were not stored.
                size_t matched = i - 1;
                bool sep_is_token = n != 2 && (rule_arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK;
                // For "a, b," with a token separator, positions 0 to 3 match and 4 fails, so i is
                // 5, matched is 4 and 2 items are stored. A separator that is a rule leaves its
                // own entry: 1 + 2 matches 3 positions and stores 3, the alternating layout
                // fold_constants reads.
                size_t num_stored = sep_is_token ? (matched + 1) / 2 : matched;
                if (num_stored == 1 && !had_trailing_sep) {
                    // A single item stands for the list.
                } else {
                    push_result_rule(&parser, rule_src_line, rule_id, num_stored);
                }
                break;
            }

            default:
                // Rule 58 (constant object) is never walked.
                raise_syntax_error(&parser);
        }
    }

    ov_map_deinit(&parser.consts);
    // Links the last chunk into the tree; without this its nodes would be missing when the tree is
    // cleared.
    close_chunk(&parser);

    // An empty rule stack does not prove success. The top rule may itself have failed, or it may
    // have finished while source text remains.
    if (lex->tok_kind != OV_TOKEN_END || parser.result_stack_top != 1 || backtrack) {
        raise_syntax_error(&parser);
    }
    parser.tree.root = parser.result_stack[0];

    // The root was copied out above, so the stacks can go. The node memory lives on in the chunks
    // and belongs to the returned tree until ov_parse_tree_clear.
    m_del(ov_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    nlr_pop_jump_callback(true);
    return parser.tree;
}
