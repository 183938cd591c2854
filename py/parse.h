// Parser: tokens to a compact parse tree, by walking the grammar tables with two explicit
// stacks (never recursing on the C stack: 8 bytes per pending rule, 4 per pending result).
//
// While building, the tree is simplified: constant expressions are folded (each step in its own
// exception frame; a failing step cancels the folding), constant tuples become one constant
// node, names bound with const() are substituted, errno.X becomes its number, lone constant
// statements (docstrings) vanish and redundant parentheses go.
//
// Parse node: one 32-bit word.
//   0                       null (absent optional part)
//   (value << 1) | 1        small int, the same word as the small-int object
//   (qstr << 4) | 0x2       identifier leaf
//   (qstr << 4) | 0x6       string leaf (interned text)
//   (token << 4) | 0xA      token leaf
//   pointer (low bits 00)   node record {source line, rule | children << 8, children...}
// Node records live in chunks chained from the tree; chunks are scanned heap blocks, so a
// constant node keeps its object (big int, float, long str, bytes, tuple) alive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"

typedef uintptr_t ov_parse_node_t;

#define OV_PARSE_NODE_NULL (0)
#define OV_PARSE_NODE_SMALL_INT (0x1)
#define OV_PARSE_NODE_ID (0x02)
#define OV_PARSE_NODE_STRING (0x06)
#define OV_PARSE_NODE_TOKEN (0x0a)

typedef struct _ov_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;  // rule in bits 7-0, number of children in bits 31-8
    ov_parse_node_t nodes[];
} ov_parse_node_struct_t;
static_assert(sizeof(ov_parse_node_struct_t) == 8, "node record header");

#define OV_PARSE_NODE_IS_NULL(pn) ((pn) == OV_PARSE_NODE_NULL)
#define OV_PARSE_NODE_IS_LEAF(pn) ((pn)&3)
#define OV_PARSE_NODE_IS_STRUCT(pn) ((pn) != OV_PARSE_NODE_NULL && ((pn)&3) == 0)
#define OV_PARSE_NODE_IS_STRUCT_KIND(pn, k) \
    (OV_PARSE_NODE_IS_STRUCT(pn) && OV_PARSE_NODE_STRUCT_KIND((ov_parse_node_struct_t *)(pn)) == (k))
#define OV_PARSE_NODE_IS_SMALL_INT(pn) (((pn)&0x1) == OV_PARSE_NODE_SMALL_INT)
#define OV_PARSE_NODE_IS_ID(pn) (((pn)&0x0f) == OV_PARSE_NODE_ID)
#define OV_PARSE_NODE_IS_STRING(pn) (((pn)&0x0f) == OV_PARSE_NODE_STRING)
#define OV_PARSE_NODE_IS_TOKEN(pn) (((pn)&0x0f) == OV_PARSE_NODE_TOKEN)
#define OV_PARSE_NODE_IS_TOKEN_KIND(pn, k) ((pn) == (((ov_parse_node_t)(k) << 4) | OV_PARSE_NODE_TOKEN))
#define OV_PARSE_NODE_LEAF_KIND(pn) ((pn)&0x0f)
#define OV_PARSE_NODE_LEAF_ARG(pn) (((uintptr_t)(pn)) >> 4)
#define OV_PARSE_NODE_LEAF_SMALL_INT(pn) (((intptr_t)(pn)) >> 1)
#define OV_PARSE_NODE_STRUCT_KIND(pns) ((pns)->kind_num_nodes & 0xff)
#define OV_PARSE_NODE_STRUCT_NUM_NODES(pns) ((pns)->kind_num_nodes >> 8)

static inline ov_parse_node_t ov_parse_node_new_small_int(ov_int_t v) {
    return ((ov_parse_node_t)v << 1) | OV_PARSE_NODE_SMALL_INT;
}
static inline ov_parse_node_t ov_parse_node_new_leaf(size_t kind, uintptr_t arg) {
    return (ov_parse_node_t)(kind | (arg << 4));
}

typedef struct _ov_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;                     // while the chunk is current
        struct _ov_parse_chunk_t *next;  // once it is closed and chained
    } union_;
    uint8_t data[];
} ov_parse_chunk_t;

typedef struct _ov_parse_tree_t {
    ov_parse_node_t root;
    ov_parse_chunk_t *chunk;
} ov_parse_tree_t;

typedef enum _ov_parse_input_kind_t {
    OV_PARSE_SINGLE_INPUT = 0,
    OV_PARSE_FILE_INPUT = 1,
    OV_PARSE_EVAL_INPUT = 2,
} ov_parse_input_kind_t;

// Parses everything the lexer delivers; takes ownership of the lexer and frees it on every
// exit. Raises SyntaxError / IndentationError (traceback entry: source name, line) or
// MemoryError.
ov_parse_tree_t ov_parse(ov_lexer_t *lex, ov_parse_input_kind_t input_kind);
void ov_parse_tree_clear(ov_parse_tree_t *tree);

// Children of a node of the given rule; a single other node as a one-element list; none for
// null. Returns the count.
size_t ov_parse_node_extract_list(ov_parse_node_t *pn, size_t pn_kind, ov_parse_node_t **nodes);
bool ov_parse_node_is_const(ov_parse_node_t pn);
bool ov_parse_node_is_const_false(ov_parse_node_t pn);
bool ov_parse_node_is_const_true(ov_parse_node_t pn);
ov_obj_t ov_parse_node_convert_to_obj(ov_parse_node_t pn);
