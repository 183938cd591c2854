// framebufferio.FramebufferDisplay: the argument side and the driver operations.
#pragma once

#include "shared-module/framebufferio/FramebufferDisplay.h"

// Separates the Python side of the display from the driver that works on it: the binding checks
// and converts arguments, and these functions act on the object that construct has set up. A
// display without brightness control is reported through return values, which the binding turns
// into exceptions.
extern const ov_obj_type_t framebufferio_framebufferdisplay_type;

// The caller provides the storage, with its type already set, and a rotation that has been through
// the core's validation.
void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self,
                                                           ov_obj_t framebuffer, uint16_t rotation, bool auto_refresh);
bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame,
                                                         uint32_t maximum_ms_per_real_frame);
bool common_hal_framebufferio_framebufferdisplay_get_auto_refresh(framebufferio_framebufferdisplay_obj_t *self);
void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                                  bool auto_refresh);
uint16_t common_hal_framebufferio_framebufferdisplay_get_width(framebufferio_framebufferdisplay_obj_t *self);
uint16_t common_hal_framebufferio_framebufferdisplay_get_height(framebufferio_framebufferdisplay_obj_t *self);
uint16_t common_hal_framebufferio_framebufferdisplay_get_rotation(framebufferio_framebufferdisplay_obj_t *self);
// Takes the script's number as an int, unlike construct, which gets an already converted uint16_t.
void common_hal_framebufferio_framebufferdisplay_set_rotation(framebufferio_framebufferdisplay_obj_t *self,
                                                              int rotation);
// A result below zero means the brightness is not adjustable; zero and above are real levels.
ov_float_t common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self);
// Expects a level from 0 to 1 and returns false when there is no brightness to set.
bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                ov_float_t brightness);
ov_obj_t common_hal_framebufferio_framebufferdisplay_get_framebuffer(framebufferio_framebufferdisplay_obj_t *self);
ov_obj_t common_hal_framebufferio_framebufferdisplay_get_root_group(framebufferio_framebufferdisplay_obj_t *self);
// A null root_group is valid input: it is what assigning None from Python produces.
void common_hal_framebufferio_framebufferdisplay_set_root_group(framebufferio_framebufferdisplay_obj_t *self,
                                                                displayio_group_t *root_group);
