/*
 * Holds the current interrupt byte, replaced through one plain setter.
 */
#include "shared/runtime/interrupt_char.h"

int ov_interrupt_char = -1;

void ov_hal_set_interrupt_char(int c) { ov_interrupt_char = c; }
