// RTOS error numbers as Python errors.
#include "py/errno_numbers.h"
#include "py/runtime.h"
#include "rtos/sys.h"
#include "supervisor/port.h"

namespace {
struct ErrorName {
    int err;
    const char *name;
};
// EIO becomes {-TW_EIO, "EIO\n"}, with the minus sign because the codes being looked up are
// negative. The comma is part of the macro, so uses follow each other without separators.
#define TW_ZEPHYR_ERROR(name) {-TW_##name, #name "\n"},
constexpr ErrorName error_names[] = {
    TW_ZEPHYR_ERROR(ENOTSUP) TW_ZEPHYR_ERROR(ENOTCONN) TW_ZEPHYR_ERROR(EISCONN) TW_ZEPHYR_ERROR(ENETRESET)
        TW_ZEPHYR_ERROR(EADDRNOTAVAIL) TW_ZEPHYR_ERROR(EPROTONOSUPPORT) TW_ZEPHYR_ERROR(EMSGSIZE)
            TW_ZEPHYR_ERROR(EDESTADDRREQ) TW_ZEPHYR_ERROR(EALREADY) TW_ZEPHYR_ERROR(EADDRINUSE) TW_ZEPHYR_ERROR(ENOSYS)
                TW_ZEPHYR_ERROR(EINVAL) TW_ZEPHYR_ERROR(EIO)};
#undef TW_ZEPHYR_ERROR
}  // namespace

void zephyr_error_log(int err) {
    for (const ErrorName &e : error_names) {
        if (e.err == err) {
            printk("%s", e.name);
            return;
        }
    }
    // A code that is not in the table is still logged, as its number.
    printk("Zephyr error %d\n", err);
}

void raise_zephyr_error(int err) {
    if (err == 0) return;
    zephyr_error_log(err);
    // Callers pass a negative code; OSError gets the positive number.
    ov_raise_OSError(-err);
}
