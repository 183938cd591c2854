// The simulated board's facts that the firmware's port layer asks for.
#pragma once

#include <stddef.h>

// The application core's free RAM that the port heap manages: 448 KiB ending at 0x20070000 (at
// those addresses when the host allows; elsewhere in sanitizer builds).
void board_ram_region(char **start, char **end);

// Power-off handler: the board asks the firmware for an orderly power-off (the computer went away
// or the host asked). The handler runs on the main thread, inside the main thread's next kernel
// wait (or at once when it is waiting); it is expected to flush what must survive and call
// sys_poweroff. Without a handler the board powers off directly.
typedef void (*board_power_off_handler_t)(void);
void board_power_off_handler_set(board_power_off_handler_t handler);

// Power-fail warning: `isr` runs in interrupt context as soon as a power-off is asked for, so that
// a main thread busy computing (never waiting) can be told through its background work.
void board_power_fail_irq_set(void (*isr)(void));
