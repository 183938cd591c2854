// The speed caches' storage and the class marks (py/speedcache.h).
#include "py/speedcache.h"

#include <string.h>

uint16_t ov_map_slot_guess[1u << OV_MAP_SLOT_GUESS_BITS];
uint16_t ov_member_hint[1u << OV_MEMBER_HINT_BITS];
uint32_t ov_map_class_epoch;
uint32_t ov_class_marks[(1u << OV_CLASS_MARK_BITS) / 32];
ov_class_cache_entry_t ov_class_cache[1u << OV_CLASS_CACHE_BITS];

void ov_map_mark_class_dict(const ov_map_t *map) {
    size_t i = ov_class_mark_index(map);
    ov_class_marks[i / 32] |= 1u << (i % 32);
    // Moving the epoch makes class lookups remembered earlier fail their check.
    ov_map_class_epoch++;
}

void ov_map_class_marks_reset(void) {
    memset(ov_class_marks, 0, sizeof(ov_class_marks));
    // The epoch moves on rather than restarting at zero, because old entries in ov_class_cache
    // could then match again.
    ov_map_class_epoch++;
}
