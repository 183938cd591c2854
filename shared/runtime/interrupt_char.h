// The console byte that raises KeyboardInterrupt while a program runs (-1: none).
#pragma once

extern int ov_interrupt_char;
void ov_hal_set_interrupt_char(int c);
