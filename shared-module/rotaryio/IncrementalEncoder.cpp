/*
 * Turns successive two-bit pin states into a position, where init must store the starting state
 * before the first update looks up a change from it.
 */
#include "shared-module/rotaryio/IncrementalEncoder.h"

// Indexed by old state * 4 + new state (state = A * 2 + B); two-bit jumps count as no motion.
static constexpr int8_t transitions[16] = {0, -1, +1, 0, +1, 0, 0, -1, -1, 0, 0, +1, 0, +1, -1, 0};

void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t state) {
    self->state = state & 3;
    self->sub_count = 0;
    self->position = 0;
}

void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    new_state &= 3;
    int8_t step = transitions[self->state * 4 + new_state];
    self->state = new_state;
    self->sub_count = (int8_t)(self->sub_count + step);
    // With divisor 4, four +1 steps add one to position; a -1 step in between takes one back.
    if (self->sub_count >= self->divisor) {
        self->position += 1;
        self->sub_count = 0;
    } else if (self->sub_count <= -self->divisor) {
        self->position -= 1;
        self->sub_count = 0;
    }
}
