// The colour wheel: red to green over positions 0..85, green to blue up to 170, blue back to red.
#pragma GCC diagnostic warning "-Wdouble-promotion"
#include "shared-bindings/rainbowio/__init__.h"

#include <math.h>

// Negative positions are mapped into 0..256 as well, so every input gives a 24-bit colour.
// A non-finite position counts as 0.
static ov_float_t wheel_position(ov_float_t n) {
    if (!isfinite(n)) return 0.0f;
    ov_float_t pos = fmodf(n, 256.0f);
    return pos < 0.0f ? pos + 256.0f : pos;
}

static int32_t wheel_step(ov_float_t pos) {
    int32_t p = int32_t(pos * 3.0f);
    return p > 255 ? 255 : (p < 0 ? 0 : p);
}

int32_t colorwheel(ov_float_t n) {
    ov_float_t pos = wheel_position(n);
    if (pos < 85.0f) {
        int32_t p = wheel_step(pos);
        return (255 - p) << 16 | p << 8;
    }
    if (pos < 170.0f) {
        int32_t p = wheel_step(pos - 85.0f);
        return (255 - p) << 8 | p;
    }
    int32_t p = wheel_step(pos - 170.0f);
    return p << 16 | (255 - p);
}
