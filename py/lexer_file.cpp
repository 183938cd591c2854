// A lexer over a file: kept apart so that programs without the file reader still link.

#include "py/lexer.h"
#include "py/services.h"

ov_lexer_t *ov_lexer_new_from_file(qstr filename) {
    ov_reader_t reader;
    ov_reader_new_file(&reader, qstr_str(filename));
    return ov_lexer_new(filename, reader);
}
