// Test support for the compiler front end: runtime set-up, token and tree dumps, and a scope
// walker that plays the compiler's scope pass over a parse tree.
#pragma once

#include <string>
#include <vector>

#include "py/lexer.h"
#include "py/parse.h"
#include "py/scope.h"

// Heap, interned strings and exceptions for one test program (idempotent).
void fe_runtime_init();

// Runs fn inside an exception frame; returns "" or "Type: message [line N]".
std::string fe_protect(void (*fn)(void *), void *ctx);

// "L:C KIND text" per token, one line each, END included.
std::string fe_dump_tokens(const std::string &src);

// Parse (kind: OV_PARSE_*), S-expression of the tree, or the error text.
std::string fe_dump_tree(const std::string &src, ov_parse_input_kind_t kind);
std::string fe_tree_to_string(ov_parse_node_t pn);

// Parses src as a file, runs the scope pass and the numbering over every scope and dumps them,
// one line per scope: "name line kind | id:KIND:num ...", or the first error text.
std::string fe_dump_scopes(const std::string &src);

// Printable repr of an object through the print engine.
std::string fe_repr(ov_obj_t o);

// Name of a token kind ("NAME", "OP_PLUS", ...), a rule ("expr_stmt", ...).
const char *fe_token_name(size_t kind);
const char *fe_rule_name(size_t rule);

// Compact token stream: "KIND" or "KIND:text" separated by spaces (END last).
std::string fe_token_kinds(const std::string &src);
