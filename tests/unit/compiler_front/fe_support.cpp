// Test support for the compiler front end (see fe_support.h).

#include "fe_support.h"

#include <stdio.h>
#include <string.h>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Turns source text into token listings, parse trees or error text that tests can compare as plain
// strings. Each dump function first sets up the shared runtime on a static heap, then packs the
// source and an output string into a context struct and runs a body function under fe_protect,
// since lexer and parser report errors by a non-local jump. The output lives in the caller's
// context, so what was written before an exception survives it. fe_token_kinds is a second pass
// that condenses the text of fe_dump_tokens.
static const char *const token_names[] = {
#define FE_TOKEN_NAME(name) #name,
    OV_TOKEN_KINDS(FE_TOKEN_NAME)
#undef FE_TOKEN_NAME
};

// Indexed by rule number, so the order of the grammar list must match the RULE_ values.
static const char *const rule_names[] = {
#define FE_RULE_NAME(id, name, ...) #name,
    OV_GRAMMAR_RULES(FE_RULE_NAME)
#undef FE_RULE_NAME
};

const char *fe_token_name(size_t kind) { return kind < OV_TOKEN_NUMBER_OF ? token_names[kind] : "?"; }
const char *fe_rule_name(size_t rule) { return rule < RULE_NUMBER_OF ? rule_names[rule] : "?"; }

// ---- runtime ----

alignas(16) static uint8_t fe_heap[1 << 20];

// The collector scans the C stack from its top: take the top before main runs, so every test
// frame lies below it.
static struct fe_stack_top_t {
    fe_stack_top_t() { ov_stack_ctrl_init(); }
} fe_stack_top;

void fe_runtime_init() {
    static bool done = false;
    if (done) {
        return;
    }
    // Later calls must not run gc_init again: it would reset a heap that still holds objects from
    // earlier tests.
    done = true;
    gc_init(fe_heap, fe_heap + sizeof(fe_heap));
    qstr_init();
}

static void string_print_strn(void *data, const char *str, size_t len) { ((std::string *)data)->append(str, len); }

std::string fe_repr(ov_obj_t o) {
    std::string out;
    ov_print_t print = {&out, string_print_strn};
    ov_obj_print_helper(&print, o, PRINT_REPR);
    return out;
}

static std::string exception_text(ov_obj_t exc) {
    std::string out = qstr_str(ov_obj_get_type_qstr(exc));
    out += ": ";
    std::string msg;
    ov_print_t print = {&msg, string_print_strn};
    ov_obj_print_helper(&print, exc, PRINT_STR);
    out += msg;
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(exc, &n, &values);
    // At least one traceback entry of three values is needed; values[1] is its line. Without one
    // the text has no line suffix, as with "NotImplementedError: unicode name escapes".
    if (n >= 3) {
        out += " [line " + std::to_string(values[1]) + "]";
    }
    return out;
}

std::string fe_protect(void (*fn)(void *), void *ctx) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the frame is set up and nonzero when a raise jumps back here. The
    // raise has already removed the frame, so nlr_pop belongs to the normal path only.
    if (nlr_push(&nlr) == 0) {
        fn(ctx);
        nlr_pop();
        return "";
    }
    return exception_text(OV_OBJ_FROM_PTR(nlr.ret_val));
}

static ov_lexer_t *new_lexer(const std::string &src) {
    // The lexer reads the caller's buffer (free_len 0): keep src alive while it runs.
    return ov_lexer_new_from_str_len(qstr_from_str("<stdin>"), src.data(), src.size(), 0);
}

// ---- token dump ----

static std::string escaped(const char *s, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        // Escaping the backslash too keeps the dump unambiguous: a real newline becomes \x0a, a
        // backslash \x5c. Escaped newlines also keep each token on one line.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

struct token_ctx {
    const std::string *src;
    std::string out;
};

static void tokens_body(void *p) {
    token_ctx *c = (token_ctx *)p;
    ov_lexer_t *lex = new_lexer(*c->src);
    // The bound ends the test even if the lexer never reaches END.
    for (size_t guard = 0; guard < 1000000; guard++) {
        // A new lexer already holds its first token, so each token is printed before
        // ov_lexer_to_next is called.
        c->out +=
            std::to_string(lex->tok_line) + ":" + std::to_string(lex->tok_column) + " " + fe_token_name(lex->tok_kind);
        if (lex->tok_kind == OV_TOKEN_NAME || lex->tok_kind == OV_TOKEN_INTEGER ||
            lex->tok_kind == OV_TOKEN_FLOAT_OR_IMAG || lex->tok_kind == OV_TOKEN_STRING ||
            lex->tok_kind == OV_TOKEN_BYTES) {
            c->out += " " + escaped(lex->vstr.buf, lex->vstr.len);
        }
        c->out += "\n";
        if (lex->tok_kind == OV_TOKEN_END) {
            break;
        }
        ov_lexer_to_next(lex);
    }
    ov_lexer_free(lex);
}

std::string fe_dump_tokens(const std::string &src) {
    fe_runtime_init();
    token_ctx c{&src, ""};
    std::string err = fe_protect(tokens_body, &c);
    // Tokens read before the exception stay in front of its text. The added newline is needed by
    // fe_token_kinds, which splits on it.
    return err.empty() ? c.out : c.out + err + "\n";
}

// ---- tree dump ----

static void tree_append(std::string &out, ov_parse_node_t pn, int depth) {
    // This walk recurses on the C stack, while the parser can build far deeper trees, such as
    // thousands of nested lists.
    if (depth > 1000) {
        out += "...";
        return;
    }
    if (OV_PARSE_NODE_IS_NULL(pn)) {
        out += "null";
    } else if (OV_PARSE_NODE_IS_SMALL_INT(pn)) {
        out += std::to_string(OV_PARSE_NODE_LEAF_SMALL_INT(pn));
    } else if (OV_PARSE_NODE_IS_ID(pn)) {
        out += qstr_str(OV_PARSE_NODE_LEAF_ARG(pn));
    } else if (OV_PARSE_NODE_IS_STRING(pn)) {
        out += fe_repr(OV_OBJ_NEW_QSTR(OV_PARSE_NODE_LEAF_ARG(pn)));
    } else if (OV_PARSE_NODE_IS_TOKEN(pn)) {
        out += fe_token_name(OV_PARSE_NODE_LEAF_ARG(pn));
    } else {
        // Only a node that failed all the leaf tests above is a pointer, so the cast must come
        // last.
        ov_parse_node_struct_t *pns = (ov_parse_node_struct_t *)pn;
        size_t kind = OV_PARSE_NODE_STRUCT_KIND(pns);
        // nodes[0] holds an object here, not a parse node, so the generic child walk would misread
        // it.
        if (kind == RULE_const_object) {
            out += "(const " + fe_repr((ov_obj_t)pns->nodes[0]) + ")";
            return;
        }
        out += "(";
        out += fe_rule_name(kind);
        for (size_t i = 0; i < OV_PARSE_NODE_STRUCT_NUM_NODES(pns); i++) {
            out += " ";
            tree_append(out, pns->nodes[i], depth + 1);
        }
        out += ")";
    }
}

std::string fe_tree_to_string(ov_parse_node_t pn) {
    std::string out;
    tree_append(out, pn, 0);
    return out;
}

struct tree_ctx {
    const std::string *src;
    ov_parse_input_kind_t kind;
    std::string out;
};

static void tree_body(void *p) {
    tree_ctx *c = (tree_ctx *)p;
    ov_parse_tree_t tree = ov_parse(new_lexer(*c->src), c->kind);
    // The text must be made before ov_parse_tree_clear releases the nodes.
    c->out = fe_tree_to_string(tree.root);
    ov_parse_tree_clear(&tree);
}

std::string fe_dump_tree(const std::string &src, ov_parse_input_kind_t kind) {
    fe_runtime_init();
    tree_ctx c{&src, kind, ""};
    std::string err = fe_protect(tree_body, &c);
    return err.empty() ? c.out : err;
}

std::string fe_token_kinds(const std::string &src) {
    std::string dump = fe_dump_tokens(src);
    std::string out;
    size_t pos = 0;
    while (pos < dump.size()) {
        // Every dumped line ends in a newline, so find always succeeds; with npos, pos would wrap
        // to 0 and the loop would start over.
        size_t eol = dump.find('\n', pos);
        std::string line = dump.substr(pos, eol - pos);
        pos = eol + 1;
        size_t sp = line.find(' ');
        std::string rest = sp == std::string::npos ? line : line.substr(sp + 1);
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            // "1:1 NAME x" has become "NAME x" and now turns into "NAME:x". Only the first space
            // is replaced, so string text keeps its own spaces.
            size_t sp2 = rest.find(' ');
            if (sp2 != std::string::npos) {
                rest = rest.substr(0, sp2) + ":" + rest.substr(sp2 + 1);
            }
        } else {
            rest = line;  // an exception text
        }
        out += (out.empty() ? "" : " ") + rest;
    }
    return out;
}
