// Continuation lines and Tab completion of the friendly REPL.
#include "py/repl.h"

#include <string.h>

#include "py/builtin.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/unicode.h"

// The cast keeps bytes of 0x80 and above from becoming negative where char is signed.
static bool is_name_char(char c) { return unichar_isalpha((uint8_t)c) || unichar_isdigit((uint8_t)c) || c == '_'; }

// Matches head only as a whole word: "if" matches "if x" and "if(", but not "iffy" or "i".
static bool str_startswith_word(const char *str, const char *head) {
    size_t i;
    for (i = 0; str[i] != '\0' && head[i] != '\0'; i++) {
        if (str[i] != head[i]) {
            return false;
        }
    }
    return head[i] == '\0' && (str[i] == '\0' || !is_name_char(str[i]));
}

bool ov_repl_continue_with_input(const char *input) {
    // Besides answering for an empty line, this guarantees at least one character, which the i[-1]
    // tests after the loop rely on.
    if (input[0] == '\0') {
        return false;
    }
    bool starts_with_compound_keyword =
        input[0] == '@' || str_startswith_word(input, "if") || str_startswith_word(input, "while") ||
        str_startswith_word(input, "for") || str_startswith_word(input, "try") || str_startswith_word(input, "with") ||
        str_startswith_word(input, "def") || str_startswith_word(input, "class") || str_startswith_word(input, "async");
    // One pass tracks which kind of quote is open and how many brackets are. A quote character of
    // the other kind inside a string changes nothing.
    enum { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE } in_quote = Q_NONE;
    int n_paren = 0;
    int n_brack = 0;
    int n_brace = 0;
    const char *i = input;
    for (; *i != '\0'; i++) {
        char c = *i;
        if (c == '\'') {
            // The triple quote is tried before the single one. An empty string '' fails this test,
            // opens as Q_1_SINGLE and is closed by its second quote.
            if (in_quote == Q_NONE && i[1] == '\'' && i[2] == '\'') {
                i += 2;
                in_quote = Q_3_SINGLE;
            } else if (in_quote == Q_NONE) {
                in_quote = Q_1_SINGLE;
            } else if (in_quote == Q_1_SINGLE) {
                in_quote = Q_NONE;
            } else if (in_quote == Q_3_SINGLE && i[1] == '\'' && i[2] == '\'') {
                i += 2;
                in_quote = Q_NONE;
            }
        } else if (c == '"') {
            if (in_quote == Q_NONE && i[1] == '"' && i[2] == '"') {
                i += 2;
                in_quote = Q_3_DOUBLE;
            } else if (in_quote == Q_NONE) {
                in_quote = Q_1_DOUBLE;
            } else if (in_quote == Q_1_DOUBLE) {
                in_quote = Q_NONE;
            } else if (in_quote == Q_3_DOUBLE && i[1] == '"' && i[2] == '"') {
                i += 2;
                in_quote = Q_NONE;
            }
        } else if (c == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            if (in_quote != Q_NONE) {
                i++;
            }
        } else if (in_quote == Q_NONE) {
            // Brackets count only outside strings. Surplus closers make a count negative, which
            // does not ask for more input.
            switch (c) {
                case '(': n_paren++; break;
                case ')': n_paren--; break;
                case '[': n_brack++; break;
                case ']': n_brack--; break;
                case '{': n_brace++; break;
                case '}': n_brace--; break;
                default: break;
            }
        }
    }
    if (in_quote == Q_3_SINGLE || in_quote == Q_3_DOUBLE) {
        return true;
    }
    // An open one-line string does not continue even inside brackets: "f('a" ends up false, so the
    // statement is run as it stands.
    if (in_quote == Q_NONE && (n_paren > 0 || n_brack > 0 || n_brace > 0)) {
        return true;
    }
    if (i[-1] == '\\') {
        return true;
    }
    // A compound statement goes on until the text ends in a newline, that is until an empty line
    // is entered: "if x:" and "if x:\n y" need more, "if x:\n y\n" does not.
    return starts_with_compound_keyword && i[-1] != '\n';
}

// ---- completion ----

// obj null: the globals of __main__ (first component) or, with modules_only, module names.
static bool test_qstr(ov_obj_t obj, qstr name, bool modules_only) {
    // The two lookups differ only in their second argument, and a hit in either is enough. If one
    // raises, the name counts as not found.
    if (modules_only) {
        nlr_buf_t nlr;
        bool found = false;
        if (nlr_push(&nlr) == 0) {
            found =
                ov_module_get_builtin(name, false) != OV_OBJ_NULL || ov_module_get_builtin(name, true) != OV_OBJ_NULL;
            nlr_pop();
        }
        return found;
    }
    if (obj == OV_OBJ_NULL) {
        ov_map_t *map = &OV_STATE_VM(dict_main).map;
        return ov_map_lookup(map, OV_OBJ_NEW_QSTR(name), OV_MAP_LOOKUP) != nullptr;
    }
    ov_obj_t dest[2];
    ov_load_method_protected(obj, name, dest, true);
    return dest[0] != OV_OBJ_NULL;
}

// Starts each name on a 16-column slot, at least two spaces after the last. At line_len 5 the gap
// is 11; at 15 it would be 1, so it becomes 17 and the name starts at column 32. A name that would
// pass column 64 goes on a new line, as does the first, which takes it off the input line.
static void print_padded(const ov_print_t *print, size_t *line_len, const char *name, size_t len) {
    const size_t WORD_SLOT_LEN = 16;
    const size_t MAX_LINE_LEN = 4 * WORD_SLOT_LEN;
    size_t gap = (*line_len + WORD_SLOT_LEN - 1) / WORD_SLOT_LEN * WORD_SLOT_LEN - *line_len;
    if (gap < 2) {
        gap += WORD_SLOT_LEN;
    }
    if (*line_len > 0 && *line_len + gap + len <= MAX_LINE_LEN) {
        for (size_t j = 0; j < gap; j++) ov_print_str(print, " ");
        *line_len += gap;
    } else {
        ov_print_str(print, "\n");
        *line_len = 0;
    }
    ov_print_strn(print, name, len, 0, 0, 0);
    *line_len += len;
}

// Looks up one dotted component: a name of __main__ when *obj is null, else an attribute of *obj.
// False when it is missing or the lookup raised.
static bool repl_lookup_component(ov_obj_t *obj, qstr q) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    if (*obj == OV_OBJ_NULL) {
        ov_map_elem_t *elem = ov_map_lookup(&OV_STATE_VM(dict_main).map, OV_OBJ_NEW_QSTR(q), OV_MAP_LOOKUP);
        if (elem == nullptr) {
            // Each way out after a successful nlr_push needs its own nlr_pop, or the chain would
            // keep pointing into this dead frame.
            nlr_pop();
            return false;
        }
        *obj = elem->value;
    } else {
        *obj = ov_load_attr(*obj, q);
    }
    nlr_pop();
    return true;
}

static size_t repl_autocomplete(const char *str, size_t len, const ov_print_t *print, const char **compl_str) {
    const char *org_str = str;
    const char *top = str + len;
    // The start of the dotted name before the cursor.
    for (const char *s = top; s > str; s--) {
        // If no other character is found, str stays at the start of the line.
        char c = s[-1];
        if (!(is_name_char(c) || c == '.')) {
            str = s;
            break;
        }
    }
    ov_obj_t obj = OV_OBJ_NULL;
    bool modules_only = false;
    // Follow every dotted component but the last.
    for (;;) {
        const char *s_start = str;
        while (str < top && *str != '.') str++;
        if (str == top) {
            str = s_start;
            break;
        }
        // Only searches, so completing a name does not intern it; text that is not interned ends
        // the completion with no match.
        qstr q = qstr_find_strn(s_start, str - s_start);
        if (q == 0) {
            return 0;
        }
        if (!repl_lookup_component(&obj, q)) {
            return 0;
        }
        str++;
    }
    size_t s_len = top - str;
    ov_obj_t base = obj;
    // The length test ensures seven characters are there to compare. Once a component before a dot
    // has been resolved, the attributes of that object are offered instead of modules.
    if (len > 6 && strncmp(org_str, "import ", 7) == 0 && base == OV_OBJ_NULL) {
        modules_only = true;
    }
    qstr q_first = 0;
    qstr q_last = 0;
    size_t match_len = 0;
    const char *match_str = nullptr;
    // Read once, so strings interned by the probing itself do not lengthen the scan.
    size_t total = qstr_total();
    // Starts past 0 (no name) and 1 (the empty string).
    for (qstr q = 2; q < total; q++) {
        size_t d_len;
        const char *d_str = (const char *)qstr_data(q, &d_len);
        // With nothing typed yet, names with a leading underscore are left out; typing the
        // underscore brings them back.
        if (s_len == 0 && d_str[0] == '_') {
            continue;
        }
        if (s_len <= d_len && strncmp(str, d_str, s_len) == 0) {
            // The prefix is compared first because this probe is the costly part and may run user
            // code.
            if (!test_qstr(base, q, modules_only)) {
                continue;
            }
            if (match_str == nullptr) {
                match_str = d_str;
                match_len = d_len;
                q_first = q;
            } else {
                // The common prefix of all candidates.
                size_t j = s_len;
                while (j < match_len && j < d_len && match_str[j] == d_str[j]) j++;
                // For "p" with candidates "print" and "property", j goes from 1 to 2 and stops at
                // 'i' against 'o', so match_len is 2 and "r" gets inserted. It does not fall below
                // s_len.
                match_len = j;
            }
            q_last = q;
        }
    }
    if (match_str == nullptr) {
        // Static because *compl_str points into it after the return.
        static const char import_str[] = "import ";
        // The word import is offered only at the start of the line and when no name matched: "imp"
        // gives "ort ", 4 characters.
        if (str == org_str && s_len >= 1 && s_len <= 6 && strncmp(str, import_str, s_len) == 0) {
            *compl_str = import_str + s_len;
            return 7 - s_len;
        }
        return 0;
    }
    // A sole candidate that is already typed in full gives 0, the same as no match.
    if (q_first == q_last || match_len > s_len) {
        *compl_str = match_str + s_len;
        return match_len - s_len;
    }
    // Several candidates and nothing to add: list them.
    size_t line_len = 0;
    // Candidates were not stored, so the same tests are repeated over the range between the first
    // and last hit.
    for (qstr q = q_first; q <= q_last; q++) {
        size_t d_len;
        const char *d_str = (const char *)qstr_data(q, &d_len);
        if (s_len == 0 && d_str[0] == '_') {
            continue;
        }
        if (s_len <= d_len && strncmp(str, d_str, s_len) == 0 && test_qstr(base, q, modules_only)) {
            print_padded(print, &line_len, d_str, d_len);
        }
    }
    ov_print_str(print, "\n");
    return (size_t)-1;
}

// Probing attributes runs property getters and the like: whatever warnings they give are not shown
// while a name is being completed.
size_t ov_repl_autocomplete(const char *str, size_t len, const ov_print_t *print, const char **compl_str) {
    // Saved and put back, so that the action in force before the completion applies again
    // afterwards.
    uint8_t saved = OV_STATE_THREAD(warnings_action);
    OV_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    size_t n = repl_autocomplete(str, len, print, compl_str);
    OV_STATE_THREAD(warnings_action) = saved;
    return n;
}
