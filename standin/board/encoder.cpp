// The quadrature encoder fixture: two switch contacts to ground, so a closed contact drives its
// line low and an open one is released (the firmware's pull-up then makes it high).
#include "tw_hw_sim.h"

namespace {
// Gray code order of (A, B) as A * 2 + B, forwards.
constexpr int gray[4] = {0, 2, 3, 1};

void set(unsigned line, int level) { tw_gpio_drive(line, level ? -1 : 0); }
}  // namespace

void tw_encoder_turn(unsigned a, unsigned b, int quarter_steps, unsigned bounce) {
    int state = tw_gpio_get(a).level * 2 + tw_gpio_get(b).level;
    int at = 0;
    while (gray[at] != state) at++;
    int dir = quarter_steps < 0 ? 3 : 1;
    for (int n = quarter_steps < 0 ? -quarter_steps : quarter_steps; n > 0; n--) {
        int next = gray[(at + dir) % 4];
        unsigned line = ((next ^ gray[at]) & 2) ? a : b;
        int level = (line == a ? next >> 1 : next) & 1;
        for (unsigned k = 0; k < bounce; k++) {
            set(line, level);
            set(line, !level);
        }
        set(line, level);
        at = (at + dir) % 4;
    }
}
