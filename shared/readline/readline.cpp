// The line editor. The cursor position counts bytes; the screen counts characters.
#include "shared/readline/readline.h"

#include <string.h>

#include "py/gc.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "supervisor/shared/serial.h"

// Edits one input line in place and keeps the terminal in step with the buffer. A caller starts
// with readline_init, then feeds bytes to readline_process_char until it returns zero or more;
// readline does both in a blocking loop. The editing state sits in the single static rl, so only
// one line can be edited at a time. Text before orig_line_len is fixed, which lets continuation
// lines share one buffer with the lines above them. Insertions and deletions change the buffer and
// then finish in redraw, while accepted lines go into the history.
#define READLINE_HIST_SIZE (OV_READLINE_HIST_SIZE)

#define AUTO_INDENT_ENABLED (0x01)
// Marks an indent that no key has followed yet, so that tab() and the space key can treat it
// specially.
#define AUTO_INDENT_JUST_ADDED (0x02)

typedef struct _readline_t {
    vstr_t *line;
    // Byte offset where the editable part starts; cursor_pos moves between it and line->len.
    size_t orig_line_len;
    // Key sequence state: 0 plain input, 1 after ESC, 2 after ESC [, 3 after ESC [ and a digit, 4
    // after ESC O.
    int escape_seq;
    // -1 while no history entry is shown; 0 is the newest entry.
    int hist_cur;
    size_t cursor_pos;
    // Bytes held of an incomplete character, lead byte included. They are stored from cursor_pos
    // on, but the cursor has not moved past them.
    uint8_t utf8_cont_chars;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    // Only the pointer is kept, and it is printed again by Ctrl-L and completion listings, so the
    // string must outlive the edit.
    const char *prompt;
} readline_t;

static readline_t rl;

void readline_init0(void) { memset(OV_STATE_PORT(readline_hist), 0, sizeof(OV_STATE_PORT(readline_hist))); }

// UTF-8 continuation bytes have the form 10xxxxxx: in the pair 0xC3 0xA9, the first masks to 0xC0
// and the second to 0x80, so the pair counts as one character.
static bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Characters (not continuation bytes) in a byte range.
static size_t char_count(const char *s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n; i++) {
        if (!is_continuation((uint8_t)s[i])) count++;
    }
    return count;
}

// Measures the n_bytes that end at offset from and moves only the screen cursor; the caller
// adjusts cursor_pos. One character is taken as one column.
static void move_cursor_back_bytes(size_t from, size_t n_bytes) {
    size_t chars = char_count(rl.line->buf + from - n_bytes, n_bytes);
    if (chars > 0) {
        ov_hal_move_cursor_back(chars);
    }
}

// Gives null instead of raising when memory is short, so a full heap costs a history entry but not
// the accepted line.
static char *str_dup_maybe(const char *str) {
    size_t len = strlen(str);
    char *s2 = (char *)m_malloc_maybe(len + 1);
    if (s2 == nullptr) {
        return nullptr;
    }
    memcpy(s2, str, len + 1);
    return s2;
}

// Skips empty lines and a repeat of the newest entry; a match with an older one is stored again.
// The copy is made before the shift, so a failed allocation leaves the history unchanged.
void readline_push_history(const char *line) {
    if (line[0] == '\0') {
        return;
    }
    const char **hist = OV_STATE_PORT(readline_hist);
    if (hist[0] != nullptr && strcmp(hist[0], line) == 0) {
        return;
    }
    char *most_recent = str_dup_maybe(line);
    if (most_recent == nullptr) {
        return;
    }
    // Goes from the oldest slot down so that no entry is overwritten before it has moved; the
    // oldest drops out.
    for (int i = READLINE_HIST_SIZE - 1; i > 0; i--) {
        hist[i] = hist[i - 1];
    }
    hist[0] = most_recent;
}

// Replaces the edited text with a history entry (or nothing) and redraws it.
static void replace_line(const char *text) {
    // Only characters left of the cursor are counted, because the erase below clears everything to
    // its right.
    size_t old_chars = char_count(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
    if (old_chars > 0) {
        ov_hal_move_cursor_back(old_chars);
    }
    ov_hal_erase_line_from_cursor(0);
    rl.line->len = rl.orig_line_len;
    if (text != nullptr) {
        vstr_add_str(rl.line, text);
        ov_hal_stdout_tx_strn(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
    }
    rl.cursor_pos = rl.line->len;
}

// Redraws from the cursor to the end, erasing what is left of a longer line, and puts the screen
// cursor back where the editing cursor is after it advanced by `advance` bytes.
static void redraw(size_t old_chars, size_t advance) {
    size_t new_chars = char_count(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
    const char *from = rl.line->buf + rl.cursor_pos;
    size_t tail = rl.line->len - rl.cursor_pos;
    // Only a shorter line leaves stale characters: going from ten characters to nine erases first,
    // while an insertion simply draws over the old text.
    if (new_chars < old_chars) {
        ov_hal_erase_line_from_cursor(0);
    }
    ov_hal_stdout_tx_strn(from, tail);
    // After inserting X into abcd at byte 2, the tail Xcd is written and advance is 1, so the
    // cursor steps back over the two characters cd.
    size_t back = char_count(from + advance, tail - advance);
    if (back > 0) {
        ov_hal_move_cursor_back(back);
    }
    rl.cursor_pos += advance;
}

// Derives the indent from the line above: its leading spaces divided by four, plus one level if it
// ends in a colon. It acts only when the buffer ends in a newline, that is, on a continuation
// line. The spaces lie after orig_line_len, so they can be deleted like typed text.
static void auto_indent(void) {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len < 2 || line->buf[line->len - 1] != '\n') {
        return;
    }
    // The previous line and the one before it.
    size_t j = line->len - 1;
    size_t prev_start = j;
    while (prev_start > 0 && line->buf[prev_start - 1] != '\n') prev_start--;
    size_t prev_end = j;
    bool prev_blank = true;
    size_t spaces = 0;
    bool leading = true;
    for (size_t k = prev_start; k < prev_end; k++) {
        if (line->buf[k] == ' ') {
            if (leading) spaces++;
        } else {
            leading = false;
            prev_blank = false;
        }
    }
    if (prev_blank) {
        // Two blank lines end the block: nothing when the line before is empty or spaces too.
        bool before_blank = true;
        // When there is no earlier line, before_blank stays true and a blank first line gets no
        // indent.
        if (prev_start > 0) {
            size_t b_end = prev_start - 1;
            size_t b_start = b_end;
            while (b_start > 0 && line->buf[b_start - 1] != '\n') b_start--;
            for (size_t k = b_start; k < b_end; k++) {
                if (line->buf[k] != ' ') before_blank = false;
            }
        }
        if (before_blank) {
            return;
        }
    }
    // Six leading spaces and a final colon give 6 / 4 = 1 level plus 1, so eight spaces are added.
    size_t levels = spaces / 4;
    if (prev_end > prev_start && line->buf[prev_end - 1] == ':') {
        levels++;
    }
    for (size_t k = 0; k < levels; k++) {
        vstr_add_strn(line, "    ", 4);
        ov_hal_stdout_tx_strn("    ", 4);
        rl.cursor_pos += 4;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

// Makes the text already in line fixed and starts editing at its end. The prompt must go out
// before auto_indent, which echoes its spaces behind it and advances cursor_pos.
void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = 0;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.prompt = prompt;
    ov_hal_stdout_tx_str(prompt);
    // Only a fresh input turns indenting on again; once tab() has switched it off, it stays off
    // for the remaining continuation lines.
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    auto_indent();
}

static void go_home(void) {
    if (rl.cursor_pos > rl.orig_line_len) {
        move_cursor_back_bytes(rl.cursor_pos, rl.cursor_pos - rl.orig_line_len);
        rl.cursor_pos = rl.orig_line_len;
    }
}

static void go_end(void) {
    if (rl.cursor_pos < rl.line->len) {
        // Writing the remaining text again is what moves the terminal cursor to the end.
        ov_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
        rl.cursor_pos = rl.line->len;
    }
}

// Removes the whole character at the cursor, so a lead byte with one continuation byte gives n =
// 2. The cursor stays put, hence the advance of 0.
static void delete_at_cursor(void) {
    if (rl.cursor_pos >= rl.line->len) {
        return;
    }
    size_t old_chars = char_count(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
    size_t n = 1;
    while (rl.cursor_pos + n < rl.line->len && is_continuation((uint8_t)rl.line->buf[rl.cursor_pos + n])) n++;
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, n);
    redraw(old_chars, 0);
}

// Removes one character, or four spaces at once when only spaces lie left of the cursor and there
// are at least four. From six spaces, the first press leaves two and the second leaves one.
static void backspace(void) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    size_t old_chars = char_count(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
    bool all_spaces = true;
    for (size_t k = rl.orig_line_len; k < rl.cursor_pos; k++) {
        if (rl.line->buf[k] != ' ') {
            all_spaces = false;
            break;
        }
    }
    size_t n = 1;
    if (all_spaces && rl.cursor_pos - rl.orig_line_len >= 4) {
        n = 4;
    } else {
        while (rl.cursor_pos - n > rl.orig_line_len && is_continuation((uint8_t)rl.line->buf[rl.cursor_pos - n])) n++;
    }
    // Has to come before the cut, because it counts characters in the bytes about to be removed.
    move_cursor_back_bytes(rl.cursor_pos, n);
    vstr_cut_out_bytes(rl.line, rl.cursor_pos - n, n);
    rl.cursor_pos -= n;
    redraw(old_chars, 0);
}

// Text must consist of whole characters, since these bytes bypass the partial character count.
static void insert_text(const char *text, size_t n) {
    size_t old_chars = char_count(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
    for (size_t k = 0; k < n; k++) {
        vstr_ins_byte(rl.line, rl.cursor_pos + k, (uint8_t)text[k]);
    }
    redraw(old_chars, n);
}

// Directly after an automatic indent, Tab keeps the spaces and switches indenting off. After
// whitespace it inserts four spaces; otherwise it tries to complete the text up to the cursor.
static void tab(void) {
    if (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) {
        rl.auto_indent_state = 0;
        return;
    }
    if (rl.line->len > 0 && rl.cursor_pos > 0 &&
        (rl.line->buf[rl.cursor_pos - 1] == ' ' || rl.line->buf[rl.cursor_pos - 1] == '\t' ||
         rl.line->buf[rl.cursor_pos - 1] == '\n')) {
        insert_text("    ", 4);
        return;
    }
    const char *compl_str;
    size_t compl_len = ov_repl_autocomplete(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len,
                                            &ov_plat_print, &compl_str);
    if (compl_len == 0) {
        return;
    }
    if (compl_len == (size_t)-1) {
        // The candidates were listed below the line: draw the prompt and the line again.
        ov_hal_stdout_tx_str(rl.prompt);
        // Writes only the part left of the cursor; redraw adds the rest and brings the cursor
        // back.
        ov_hal_stdout_tx_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        size_t old_chars = char_count(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
        redraw(old_chars, 0);
        return;
    }
    insert_text(compl_str, compl_len);
}

// Replaces the typed text without saving it, so stepping down past the newest entry gives an empty
// line.
static void history_up(void) {
    const char **hist = OV_STATE_PORT(readline_hist);
    if (rl.hist_cur + 1 < READLINE_HIST_SIZE && hist[rl.hist_cur + 1] != nullptr) {
        rl.hist_cur++;
        replace_line(hist[rl.hist_cur]);
    }
}

static void history_down(void) {
    const char **hist = OV_STATE_PORT(readline_hist);
    if (rl.hist_cur >= 0) {
        rl.hist_cur--;
        replace_line(rl.hist_cur >= 0 ? hist[rl.hist_cur] : nullptr);
    }
}

// The bytes of a character still being typed sit undrawn at the cursor; anything but its next
// continuation byte drops them, so no edit or redraw ever sees half a character.
static void drop_partial_char(int c) {
    if (rl.utf8_cont_chars == 0 || (rl.escape_seq == 0 && c >= 0x80 && is_continuation((uint8_t)c))) {
        return;
    }
    // The held bytes were neither drawn nor passed by the cursor, so cutting them needs no screen
    // update.
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, rl.utf8_cont_chars);
    rl.utf8_cont_chars = 0;
}

// Returns -1 while editing goes on, 0 when Enter accepts the line, or a control character for the
// caller to act on. Ctrl-A, B, D and E are handed up only when nothing is typed on this line;
// Ctrl-C is handed up with text present too, except inside a key sequence.
int readline_process_char(int c) {
    drop_partial_char(c);
    bool line_empty = rl.line->len == rl.orig_line_len;
    // Read before the branches run, because tab() clears the flag.
    bool just_indented = (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) != 0;
    if (rl.escape_seq == 0) {
        if (c == CHAR_CTRL_A) {
            if (line_empty) return CHAR_CTRL_A;
            go_home();
        } else if (c == CHAR_CTRL_B) {
            if (line_empty) return CHAR_CTRL_B;
        } else if (c == CHAR_CTRL_C) {
            return CHAR_CTRL_C;
        } else if (c == CHAR_CTRL_D) {
            if (line_empty) return CHAR_CTRL_D;
        } else if (c == CHAR_CTRL_E) {
            if (line_empty) return CHAR_CTRL_E;
            go_end();
        } else if (c == '\b' || c == 0x7F) {
            backspace();
        } else if (c == '\t') {
            tab();
            if (just_indented) {
                return -1;  // tab() switched the indent off; keep that state
            }
        } else if (c == 0x0C) {
            ov_hal_stdout_tx_str("\x1b[;H\x1b[2J");
            ov_hal_stdout_tx_str(rl.prompt);
            ov_hal_stdout_tx_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            size_t old_chars = char_count(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
            redraw(old_chars, 0);
        } else if (c == '\r') {
            ov_hal_stdout_tx_str("\r\n");
            // Stores only what was typed on this line, so each continuation line becomes an entry
            // of its own.
            readline_push_history(vstr_null_terminated_str(rl.line) + rl.orig_line_len);
            return 0;
        } else if (c == 0x1B) {
            rl.escape_seq = 1;
        } else if (c == ' ' && just_indented) {
            // A space right after an automatic indent undoes it down to one space.
            size_t old_chars = char_count(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
            // With one indent level, cutting three of four spaces leaves one, which stands for the
            // space just typed.
            move_cursor_back_bytes(rl.cursor_pos, 3);
            vstr_cut_out_bytes(rl.line, rl.cursor_pos - 3, 3);
            rl.cursor_pos -= 3;
            redraw(old_chars, 0);
            rl.auto_indent_state = 0;
            return -1;
        } else if (c >= 0x20) {
            uint8_t b = (uint8_t)c;
            if (is_continuation(b) && rl.utf8_cont_chars == 0) {
                return -1;  // a continuation byte without its lead (line noise): dropped
            }
            if (is_continuation(b) && rl.utf8_cont_chars > 0) {
                // Goes behind the bytes already held: the third byte of a character lands at
                // cursor_pos + 2.
                vstr_ins_byte(rl.line, rl.cursor_pos + rl.utf8_cont_chars, b);
                rl.utf8_cont_chars++;
            } else {
                vstr_ins_byte(rl.line, rl.cursor_pos, b);
                rl.utf8_cont_chars = 1;
            }
            uint8_t lead = (uint8_t)rl.line->buf[rl.cursor_pos];
            // The lead byte gives the length: 0xC3 needs 2 bytes, 0xE2 needs 3 and 0xF0 needs 4.
            // Nothing is drawn until they have all arrived; ASCII completes at once.
            size_t need = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
            if (rl.utf8_cont_chars >= need) {
                size_t n = rl.utf8_cont_chars;
                rl.utf8_cont_chars = 0;
                // The new character is already in the buffer, so subtracting one gives the count
                // before it.
                size_t old_chars = char_count(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len) - 1;
                redraw(old_chars, n);
            }
        }
    } else if (rl.escape_seq == 1) {
        if (c == '[') {
            rl.escape_seq = 2;
        } else if (c == 'O') {
            rl.escape_seq = 4;
        } else {
            rl.escape_seq = 0;
        }
    } else if (rl.escape_seq == 2) {
        // This byte ends the sequence unless a digit extends it.
        rl.escape_seq = 0;
        if (c >= '0' && c <= '9') {
            rl.escape_seq = 3;
            rl.escape_seq_buf[0] = (char)c;
        } else if (c == 'A') {
            history_up();
        } else if (c == 'B') {
            history_down();
        } else if (c == 'C') {
            if (rl.cursor_pos < rl.line->len) {
                size_t n = 1;
                while (rl.cursor_pos + n < rl.line->len && is_continuation((uint8_t)rl.line->buf[rl.cursor_pos + n]))
                    n++;
                // Printing the character again moves the terminal cursor over it.
                ov_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, n);
                rl.cursor_pos += n;
            }
        } else if (c == 'D') {
            if (rl.cursor_pos > rl.orig_line_len) {
                size_t n = 1;
                while (rl.cursor_pos - n > rl.orig_line_len &&
                       is_continuation((uint8_t)rl.line->buf[rl.cursor_pos - n]))
                    n++;
                // One column back, however many bytes n covers.
                ov_hal_move_cursor_back(1);
                rl.cursor_pos -= n;
            }
        } else if (c == 'H') {
            go_home();
        } else if (c == 'F') {
            go_end();
        }
    } else if (rl.escape_seq == 3) {
        rl.escape_seq = 0;
        if (c == '~') {
            char d = rl.escape_seq_buf[0];
            if (d == '1' || d == '7') {
                go_home();
            } else if (d == '4' || d == '8') {
                go_end();
            } else if (d == '3') {
                delete_at_cursor();
            }
        }
    } else {
        rl.escape_seq = 0;
        if (c == 'H') {
            go_home();
        } else if (c == 'F') {
            go_end();
        }
    }
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    return -1;
}

// Blocks until a line ends; the accepted text is left in line without a newline.
int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int c = ov_hal_stdin_rx_chr();
        int r = readline_process_char(c);
        if (r >= 0) {
            return r;
        }
    }
}
