// The display registry: claiming the two slots, reset after each run, release, the collector's
// view of the slots, the background refresh and the primary display.
#include "shared-module/displayio/__init__.h"

#include <string.h>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/busdisplay/BusDisplay.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/epaperdisplay/EPaperDisplay.h"
#include "shared-bindings/fourwire/FourWire.h"
#include "shared-bindings/framebufferio/FramebufferDisplay.h"
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"
#include "shared-bindings/sharpdisplay/SharpMemoryFramebuffer.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/subsystem_hooks.h"

// Gives displays and their buses fixed slots and sends each step of their life (claim, release,
// reset, collection, background refresh) to the code for the type found at the front of the slot.
// Claiming a slot only zeroes it and sets the None type, so it still counts as free until the
// caller stores a real type. Release handles displays before buses, while reset handles buses
// first. The primary display is kept as an index into the display array and is checked against the
// slot's type when it is read.
primary_display_t displays[TW_DISPLAY_LIMIT];
primary_display_bus_t display_buses[TW_DISPLAY_LIMIT];
int primary_display_number = -1;

// Two values mean free: null is the zeroed state of static memory before first use, and the None
// type is what allocation and release leave behind. Testing just one would take a free slot for a
// live object.
bool displayio_slot_occupied(const ov_obj_base_t *base) {
    return base->type != nullptr && base->type != &ov_type_NoneType;
}

// Claims nothing by itself: a second call before the caller has set a real type returns the same
// slot and zeroes it again. The zeroing also means that no field of an earlier occupant reaches
// the new object.
primary_display_t *allocate_display(void) {
    for (primary_display_t &d : displays) {
        if (!displayio_slot_occupied(&d.base)) {
            memset(&d, 0, sizeof d);
            d.base.type = &ov_type_NoneType;
            return &d;
        }
    }
    return nullptr;
}

primary_display_t *allocate_display_or_raise(void) {
    primary_display_t *d = allocate_display();
    if (d == nullptr) {
        ov_raise_RuntimeError(OV_MSG("Too many displays"));
    }
    return d;
}

primary_display_bus_t *allocate_display_bus(void) {
    for (primary_display_bus_t &b : display_buses) {
        if (!displayio_slot_occupied(&b.base)) {
            memset(&b, 0, sizeof b);
            b.base.type = &ov_type_NoneType;
            return &b;
        }
    }
    return nullptr;
}

primary_display_bus_t *allocate_display_bus_or_raise(void) {
    primary_display_bus_t *b = allocate_display_bus();
    if (b == nullptr) {
        ov_raise_RuntimeError(OV_MSG("Too many display busses; forgot displayio.release_displays() ?"));
    }
    return b;
}

// Frees every slot, live or not. Objects that still point into a slot see the None type
// afterwards, since the memory is static and stays in place.
void common_hal_displayio_release_displays(void) {
    // Cleared first, so the primary index does not name a slot that is about to be emptied.
    primary_display_number = -1;
    for (primary_display_t &d : displays) {
        // The type is read before the release call, so the wipe below depends on what the slot
        // held on entry, whatever that call does to it.
        const ov_obj_type_t *type = d.base.type;
        if (type == &busdisplay_busdisplay_type) {
            release_busdisplay(&d.display);
        } else if (type == &epaperdisplay_epaperdisplay_type) {
            release_epaperdisplay(&d.epaper_display);
        } else if (type == &framebufferio_framebufferdisplay_type) {
            release_framebufferdisplay(&d.framebuffer_display);
        }
        if (type != nullptr) {
            // A free slot keeps nothing: no pointer to a group or buffer of the heap.
            memset(&d, 0, sizeof d);
            d.base.type = &ov_type_NoneType;
        }
    }
    for (primary_display_bus_t &b : display_buses) {
        const ov_obj_type_t *type = b.base.type;
        if (type == &fourwire_fourwire_type) {
            common_hal_fourwire_fourwire_deinit(&b.fourwire_bus);
        } else if (type == &i2cdisplaybus_i2cdisplaybus_type) {
            common_hal_i2cdisplaybus_i2cdisplaybus_deinit(&b.i2cdisplay_bus);
        } else if (type == &sharpdisplay_framebuffer_type) {
            common_hal_sharpdisplay_framebuffer_deinit(&b.sharpdisplay);
        }
        if (type != nullptr) {
            memset(&b, 0, sizeof b);
            b.base.type = &ov_type_NoneType;
        }
    }
    supervisor_stop_terminal();
}

// Unlike release, this wipes no slot itself: each live object gets its own reset call and can
// carry on after the program that made it.
void reset_displays(void) {
    for (primary_display_bus_t &b : display_buses) {
        const ov_obj_type_t *type = b.base.type;
        if (type == &fourwire_fourwire_type) {
            fourwire_fourwire_keep_bus(&b.fourwire_bus);
        } else if (type == &i2cdisplaybus_i2cdisplaybus_type) {
            i2cdisplaybus_i2cdisplaybus_keep_bus(&b.i2cdisplay_bus);
        } else if (type == &sharpdisplay_framebuffer_type) {
            common_hal_sharpdisplay_framebuffer_reset(&b.sharpdisplay);
        } else if (type == nullptr) {
            b.base.type = &ov_type_NoneType;
        }
    }
    for (primary_display_t &d : displays) {
        const ov_obj_type_t *type = d.base.type;
        if (type == &busdisplay_busdisplay_type) {
            reset_busdisplay(&d.display);
        } else if (type == &epaperdisplay_epaperdisplay_type) {
            epaperdisplay_epaperdisplay_reset(&d.epaper_display);
        } else if (type == &framebufferio_framebufferdisplay_type) {
            framebufferio_framebufferdisplay_reset(&d.framebuffer_display);
        }
    }
}

// The slots lie outside the heap, so a heap block reachable only through one of them would be
// freed if it were not reported here. Among the buses, only the framebuffer type is asked for its
// pointers.
void displayio_gc_collect(void) {
    for (primary_display_bus_t &b : display_buses) {
        if (b.base.type == &sharpdisplay_framebuffer_type) {
            common_hal_sharpdisplay_framebuffer_collect_ptrs(&b.sharpdisplay);
        }
    }
    for (primary_display_t &d : displays) {
        const ov_obj_type_t *type = d.base.type;
        if (type == &busdisplay_busdisplay_type) {
            busdisplay_busdisplay_collect_ptrs(&d.display);
        } else if (type == &epaperdisplay_epaperdisplay_type) {
            epaperdisplay_epaperdisplay_collect_ptrs(&d.epaper_display);
        } else if (type == &framebufferio_framebufferdisplay_type) {
            framebufferio_framebufferdisplay_collect_ptrs(&d.framebuffer_display);
        }
    }
}
OV_REGISTER_COLLECT_HOOK(displayio_gc_collect);

void displayio_background(void) {
    // No display is refreshed while an interrupt is pending or a reload is due, so neither has to
    // wait for a refresh to finish.
    if (ov_hal_is_interrupted() || autoreload_ready()) {
        return;
    }
    for (primary_display_t &d : displays) {
        const ov_obj_type_t *type = d.base.type;
        if (type == &busdisplay_busdisplay_type) {
            busdisplay_busdisplay_background(&d.display);
        } else if (type == &epaperdisplay_epaperdisplay_type) {
            epaperdisplay_epaperdisplay_background(&d.epaper_display);
        } else if (type == &framebufferio_framebufferdisplay_type) {
            framebufferio_framebufferdisplay_background(&d.framebuffer_display);
        }
    }
}

ov_obj_t common_hal_displayio_get_primary_display(void) {
    // With a limit of 1, index 0 is the only one that gets past this test.
    if (primary_display_number == -1 || primary_display_number >= TW_DISPLAY_LIMIT) {
        return ov_const_none;
    }
    primary_display_t *d = &displays[primary_display_number];
    if (!displayio_slot_occupied(&d->base)) {
        return ov_const_none;
    }
    return OV_OBJ_FROM_PTR(d);
}

// Accepts None or an object that sits in a slot. The match is by address, so a value of any other
// kind ends in the TypeError, and the earlier choice then stays as it was.
void common_hal_displayio_set_primary_display(ov_obj_t new_primary_display) {
    if (new_primary_display == ov_const_none) {
        primary_display_number = -1;
        return;
    }
    for (int i = 0; i < TW_DISPLAY_LIMIT; i++) {
        if (displayio_slot_occupied(&displays[i].base) && new_primary_display == OV_OBJ_FROM_PTR(&displays[i])) {
            primary_display_number = i;
            return;
        }
    }
    ov_raise_TypeError_varg(OV_MSG("%q must be of type %q or %q, not %q"), OV_QSTR_Display, OV_QSTR_AnyDisplay,
                            OV_QSTR_None, ov_obj_get_type_qstr(new_primary_display));
}

// Fills in a primary display only when none is chosen, taking the occupied slot with the lowest
// index. With no occupied slot the index stays -1.
void common_hal_displayio_auto_primary_display(void) {
    if (primary_display_number != -1) {
        return;
    }
    for (int i = 0; i < TW_DISPLAY_LIMIT; i++) {
        if (displayio_slot_occupied(&displays[i].base)) {
            primary_display_number = i;
            return;
        }
    }
}
