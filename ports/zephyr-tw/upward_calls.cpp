// Every call that points up the layers at link time: the core's services (py/services.h) and the
// FAT engine's disk layer (lib/fat/fat_disk.h), all implemented in the port library. Each program
// that links the firmware compiles this table (the tw_firmware target's interface source), so the
// linker takes their implementations from the port library before it scans the core and the
// engine, and the libraries link in their downward order in one pass. A new upward call that is
// missing here fails to link (core_link in tests/layers shows the core's list is complete).
#include "lib/fat/fat_disk.h"
#include "py/services.h"

[[gnu::used]] static const void *const tw_upward_calls[] = {
    // py/services.h
    (const void *)&port_malloc,
    (const void *)&port_free,
    (const void *)&port_heap_get_largest_free_size,
    (const void *)&gc_collect,
    (const void *)&common_hal_mcu_disable_interrupts,
    (const void *)&common_hal_mcu_enable_interrupts,
    (const void *)&background_callback_run_all,
    (const void *)&callback_head,
    (const void *)&ov_interrupt_sem_give,
    (const void *)&ov_interrupt_sem_take,
    (const void *)&ov_fatal_reset,
    (const void *)&ov_vfs_import_stat,
    (const void *)&ov_reader_new_file,
    (const void *)&ov_vfs_open_obj,
    (const void *)&ov_hal_stdin_rx_chr,
    (const void *)&ov_hal_stdout_tx_strn_cooked,
    (const void *)&ov_hal_stdio_poll,
    // lib/fat/fat_disk.h
    (const void *)&disk_read,
    (const void *)&disk_write,
    (const void *)&disk_ioctl,
};
