// The four-state quadrature decoder: each new pin state moves sub_count by -1, 0 or +1 (by the
// transition from the old state); divisor quarter steps in one direction move the position.
#pragma once

#include "common-hal/rotaryio/IncrementalEncoder.h"

void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t state);
void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state);
