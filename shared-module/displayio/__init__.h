// The display registry: one display slot and one display-bus slot in static memory, so that a
// display (and its bus) keeps working after the program that made it has ended. Each slot is a
// plain union whose first word, the object's type, says which member is live; a null type (never
// used) or the None type marks it free. Heap objects the slots refer to are reported to the
// collector by a collect hook. Main thread only.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/busdisplay/BusDisplay.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/epaperdisplay/EPaperDisplay.h"
#include "shared-module/fourwire/FourWire.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

typedef union {
    ov_obj_base_t base;
    busdisplay_busdisplay_obj_t display;
    epaperdisplay_epaperdisplay_obj_t epaper_display;
    framebufferio_framebufferdisplay_obj_t framebuffer_display;
} primary_display_t;

typedef union {
    ov_obj_base_t base;
    fourwire_fourwire_obj_t fourwire_bus;
    i2cdisplaybus_i2cdisplaybus_obj_t i2cdisplay_bus;
    sharpdisplay_framebuffer_obj_t sharpdisplay;
} primary_display_bus_t;

#define TW_DISPLAY_LIMIT 1

extern primary_display_t displays[TW_DISPLAY_LIMIT];
extern primary_display_bus_t display_buses[TW_DISPLAY_LIMIT];
extern int primary_display_number;  // -1: no primary display

// The constant root group that holds the console terminal (shown after every run).
extern displayio_group_t tarnwick_splash;

// A free slot zeroed and given the None type, or null / RuntimeError when taken.
primary_display_t *allocate_display(void);
primary_display_t *allocate_display_or_raise(void);
primary_display_bus_t *allocate_display_bus(void);
primary_display_bus_t *allocate_display_bus_or_raise(void);
// Whether a slot's object is live (its type neither null nor None).
bool displayio_slot_occupied(const ov_obj_base_t *base);

void common_hal_displayio_release_displays(void);
void reset_displays(void);
void displayio_gc_collect(void);
void displayio_background(void);

ov_obj_t common_hal_displayio_get_primary_display(void);
void common_hal_displayio_set_primary_display(ov_obj_t new_primary_display);
void common_hal_displayio_auto_primary_display(void);
