// The errno module: the common error numbers of the C library and their names.
#include "py/errno_numbers.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/qstr.h"

// Number to name, in this order.
static const ov_rom_map_elem_t errorcode_table[] = {
    {OV_ROM_INT(TW_EPERM), OV_ROM_QSTR(OV_QSTR_EPERM)},
    {OV_ROM_INT(TW_ENOENT), OV_ROM_QSTR(OV_QSTR_ENOENT)},
    {OV_ROM_INT(TW_EIO), OV_ROM_QSTR(OV_QSTR_EIO)},
    {OV_ROM_INT(TW_EBADF), OV_ROM_QSTR(OV_QSTR_EBADF)},
    {OV_ROM_INT(TW_EAGAIN), OV_ROM_QSTR(OV_QSTR_EAGAIN)},
    {OV_ROM_INT(TW_ENOMEM), OV_ROM_QSTR(OV_QSTR_ENOMEM)},
    {OV_ROM_INT(TW_EACCES), OV_ROM_QSTR(OV_QSTR_EACCES)},
    {OV_ROM_INT(TW_EEXIST), OV_ROM_QSTR(OV_QSTR_EEXIST)},
    {OV_ROM_INT(TW_ENODEV), OV_ROM_QSTR(OV_QSTR_ENODEV)},
    {OV_ROM_INT(TW_EISDIR), OV_ROM_QSTR(OV_QSTR_EISDIR)},
    {OV_ROM_INT(TW_EINVAL), OV_ROM_QSTR(OV_QSTR_EINVAL)},
    {OV_ROM_INT(TW_ENOSPC), OV_ROM_QSTR(OV_QSTR_ENOSPC)},
    {OV_ROM_INT(TW_EROFS), OV_ROM_QSTR(OV_QSTR_EROFS)},
    {OV_ROM_INT(TW_EOPNOTSUPP), OV_ROM_QSTR(OV_QSTR_EOPNOTSUPP)},
    {OV_ROM_INT(TW_EADDRINUSE), OV_ROM_QSTR(OV_QSTR_EADDRINUSE)},
    {OV_ROM_INT(TW_ECONNABORTED), OV_ROM_QSTR(OV_QSTR_ECONNABORTED)},
    {OV_ROM_INT(TW_ECONNRESET), OV_ROM_QSTR(OV_QSTR_ECONNRESET)},
    {OV_ROM_INT(TW_ENOBUFS), OV_ROM_QSTR(OV_QSTR_ENOBUFS)},
    {OV_ROM_INT(TW_ENOTCONN), OV_ROM_QSTR(OV_QSTR_ENOTCONN)},
    {OV_ROM_INT(TW_ETIMEDOUT), OV_ROM_QSTR(OV_QSTR_ETIMEDOUT)},
    {OV_ROM_INT(TW_ECONNREFUSED), OV_ROM_QSTR(OV_QSTR_ECONNREFUSED)},
    {OV_ROM_INT(TW_EHOSTUNREACH), OV_ROM_QSTR(OV_QSTR_EHOSTUNREACH)},
    {OV_ROM_INT(TW_EALREADY), OV_ROM_QSTR(OV_QSTR_EALREADY)},
    {OV_ROM_INT(TW_EINPROGRESS), OV_ROM_QSTR(OV_QSTR_EINPROGRESS)},
};
// Small-int keys: a fixed ordered map whose keys are not all interned strings.
static const ov_obj_dict_t errorcode_dict = {
    {&ov_type_dict},
    {0, 1, 1, OV_ARRAY_SIZE(errorcode_table), OV_ARRAY_SIZE(errorcode_table), (ov_map_elem_t *)errorcode_table}};

// The reverse direction of errorcode_table: here the name is the key and the number the value. The
// two lists are kept by hand, so a new error needs a row in both; with a row only here, scripts
// could read the constant but ov_errno_to_str would return 0 for it.
static const ov_rom_map_elem_t ov_module_errno_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_errno)},
    {OV_ROM_QSTR(OV_QSTR_errorcode), OV_ROM_PTR(&errorcode_dict)},
    {OV_ROM_QSTR(OV_QSTR_EPERM), OV_ROM_INT(TW_EPERM)},
    {OV_ROM_QSTR(OV_QSTR_ENOENT), OV_ROM_INT(TW_ENOENT)},
    {OV_ROM_QSTR(OV_QSTR_EIO), OV_ROM_INT(TW_EIO)},
    {OV_ROM_QSTR(OV_QSTR_EBADF), OV_ROM_INT(TW_EBADF)},
    {OV_ROM_QSTR(OV_QSTR_EAGAIN), OV_ROM_INT(TW_EAGAIN)},
    {OV_ROM_QSTR(OV_QSTR_ENOMEM), OV_ROM_INT(TW_ENOMEM)},
    {OV_ROM_QSTR(OV_QSTR_EACCES), OV_ROM_INT(TW_EACCES)},
    {OV_ROM_QSTR(OV_QSTR_EEXIST), OV_ROM_INT(TW_EEXIST)},
    {OV_ROM_QSTR(OV_QSTR_ENODEV), OV_ROM_INT(TW_ENODEV)},
    {OV_ROM_QSTR(OV_QSTR_EISDIR), OV_ROM_INT(TW_EISDIR)},
    {OV_ROM_QSTR(OV_QSTR_EINVAL), OV_ROM_INT(TW_EINVAL)},
    {OV_ROM_QSTR(OV_QSTR_ENOSPC), OV_ROM_INT(TW_ENOSPC)},
    {OV_ROM_QSTR(OV_QSTR_EROFS), OV_ROM_INT(TW_EROFS)},
    {OV_ROM_QSTR(OV_QSTR_EOPNOTSUPP), OV_ROM_INT(TW_EOPNOTSUPP)},
    {OV_ROM_QSTR(OV_QSTR_EADDRINUSE), OV_ROM_INT(TW_EADDRINUSE)},
    {OV_ROM_QSTR(OV_QSTR_ECONNABORTED), OV_ROM_INT(TW_ECONNABORTED)},
    {OV_ROM_QSTR(OV_QSTR_ECONNRESET), OV_ROM_INT(TW_ECONNRESET)},
    {OV_ROM_QSTR(OV_QSTR_ENOBUFS), OV_ROM_INT(TW_ENOBUFS)},
    {OV_ROM_QSTR(OV_QSTR_ENOTCONN), OV_ROM_INT(TW_ENOTCONN)},
    {OV_ROM_QSTR(OV_QSTR_ETIMEDOUT), OV_ROM_INT(TW_ETIMEDOUT)},
    {OV_ROM_QSTR(OV_QSTR_ECONNREFUSED), OV_ROM_INT(TW_ECONNREFUSED)},
    {OV_ROM_QSTR(OV_QSTR_EHOSTUNREACH), OV_ROM_INT(TW_EHOSTUNREACH)},
    {OV_ROM_QSTR(OV_QSTR_EALREADY), OV_ROM_INT(TW_EALREADY)},
    {OV_ROM_QSTR(OV_QSTR_EINPROGRESS), OV_ROM_INT(TW_EINPROGRESS)},
};
static OV_DEFINE_CONST_DICT(ov_module_errno_globals, ov_module_errno_globals_table);
// A namespace-scope const is internal to its file in C++, so this declaration has to come before
// the definition to make the module object visible to other files.
extern const ov_obj_module_t ov_module_errno;
OV_DEFINE_CONST_MODULE(ov_module_errno, ov_module_errno_globals);
OV_REGISTER_EXTENSIBLE_MODULE(OV_QSTR_errno, ov_module_errno);

// The interned name of an error number from errorcode, or 0 when it has none.
qstr ov_errno_to_str(ov_obj_t errno_val) {
    // Linear scan over the same rows that scripts see as errorcode, so both give the same names.
    for (const ov_rom_map_elem_t &e : errorcode_table) {
        // Compares the object words themselves, not numeric values. That works because a small int
        // carries its value in the word; any other kind of object matches no row and ends at the 0
        // below, so callers need no type check first.
        if (e.key == errno_val) {
            return OV_OBJ_QSTR_VALUE(e.value);
        }
    }
    return 0;
}

// Readable texts of the common error numbers.
static const struct {
    // One byte per number, so a row can only hold errors up to 255. The comparison below widens
    // it, so 258 is not mistaken for 2.
    uint8_t num;
    // Possibly stored compressed, so its length and characters are obtained through the decompress
    // helpers instead of being read directly.
    ov_rom_error_text_t text;
} errno_texts[] = {
    {TW_EPERM, OV_MSG("Operation not permitted")},
    {TW_ENOENT, OV_MSG("No such file/directory")},
    {TW_EIO, OV_MSG("Input/output error")},
    {TW_EACCES, OV_MSG("Permission denied")},
    {TW_EEXIST, OV_MSG("File exists")},
    {TW_ENODEV, OV_MSG("No such device")},
    {TW_EINVAL, OV_MSG("Invalid argument")},
    {TW_ENOSPC, OV_MSG("No space left on device")},
    {TW_EROFS, OV_MSG("Read-only filesystem")},
};

// The text OSError shows for an error number: the readable text when it fits in len bytes, else
// the name from errorcode; null for anything else.
const char *ov_common_errno_to_str(ov_obj_t errno_val, char *buf, size_t len) {
    // Has to come before the unpacking below, which is meaningful only for small ints. An OSError
    // argument such as a string leaves here with null.
    if (!ov_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    ov_int_t num = OV_OBJ_SMALL_INT_VALUE(errno_val);
    for (const auto &t : errno_texts) {
        // The length is tested before anything is written, because ov_decompress is not told the
        // size of buf. A text that is too long does not end the search with null: the loop runs
        // out and the name is used. With len 10, ENOENT's 22-character text is skipped and
        // "ENOENT" is returned.
        if (t.num == num && decompress_length(t.text) <= len) {
            // The result may lie in buf, so the caller has to keep buf alive and unchanged while
            // using it.
            return ov_decompress(t.text, buf);
        }
    }
    // Also reached by numbers that have a name but no text, such as EBADF. This path neither
    // writes buf nor depends on len, since the name is already an interned string.
    qstr name = ov_errno_to_str(errno_val);
    // 0 means no name was found, so it is turned into null here and not passed to qstr_str.
    return name != 0 ? qstr_str(name) : nullptr;
}
