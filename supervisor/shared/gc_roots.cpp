// The full collection of the board's firmware: the interpreter's roots, the main thread's stack,
// then the heap pointers that the supervisor and the port keep outside the interpreter's state
// (queued background work, the port's subsystems such as the Bluetooth adapter).
#include "py/gc.h"
#include "py/ovstate.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

void gc_collect(void) {
  // the interpreter state's root range, the static exceptions and the used Python stack
  gc_collect_start();
  // the registers and the main thread's C stack
  gc_helper_collect_regs_and_stack();
  // the mount-table head, then the current interned-string chunk, its capacity and its use
  gc_collect_root((void **)&OV_STATE_VM(vfs_mount_table), 4);
  // the data of queued background callbacks (queued from interrupts and other threads)
  background_callback_gc_collect();
  // the port's own roots
  port_gc_collect();
  gc_collect_end();
}
