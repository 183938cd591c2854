// The file form of the .orv loader: its reader comes from the virtual file system.
#include "py/persistentcode.h"
#include "py/services.h"

void ov_raw_code_load_file(const char *filename, ov_compiled_module_t *cm) {
    ov_reader_t reader;
    ov_reader_new_file(&reader, filename);
    ov_raw_code_load(&reader, cm);
}
