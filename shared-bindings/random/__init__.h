// The random module: the yasmarang generator (32-bit outputs, not for cryptographic use) behind
// the usual Python front functions.
//
// The generator state lives for the whole uptime: program runs and soft reboots continue the same
// sequence. It seeds itself on first use from the hardware random source, or from the millisecond
// clock when that source fails; seed(n) replaces that seeding.
#pragma once

#include <stdint.h>

#include "py/obj.h"

void shared_modules_random_seed(uint32_t seed);
// The low n bits (1..32) of one output.
uint32_t shared_modules_random_getrandbits(uint8_t n);
// One value of range(start, stop, step); the caller has checked that the range is not empty.
// Computed in 64 bits, so neither the count nor start + step x r can wrap.
int64_t shared_modules_random_randrange(int64_t start, int64_t stop, int64_t step);
ov_float_t shared_modules_random_random(void);
ov_float_t shared_modules_random_uniform(ov_float_t a, ov_float_t b);
