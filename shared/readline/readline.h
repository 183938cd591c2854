// The friendly REPL's line editor: echo, cursor moves over UTF-8 text, 8 lines of history, VT100
// keys, Tab completion and automatic indent of continuation lines.
#pragma once

#include "py/misc.h"

#define CHAR_CTRL_A (1)
#define CHAR_CTRL_B (2)
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_CTRL_E (5)

void readline_init0(void);
int readline(vstr_t *line, const char *prompt);
void readline_push_history(const char *line);
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);
