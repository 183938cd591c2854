// Group: layer membership, placement passed down the tree, hiding and the refresh walks.
#include "shared-bindings/displayio/Group.h"

#include "py/objlist.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/TileGrid.h"

// ---- the kinds of layer ----

static displayio_tilegrid_t *as_tilegrid(ov_obj_t o) {
    // The cast finds the native object inside an instance of a subclass, so the tree walks can
    // work on it directly. Null means another kind of layer, which lets callers try one kind after
    // the other.
    ov_obj_t n = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&displayio_tilegrid_type));
    return n == OV_OBJ_NULL ? nullptr : (displayio_tilegrid_t *)OV_OBJ_TO_PTR(n);
}

static displayio_group_t *as_group(ov_obj_t o) {
    ov_obj_t n = ov_obj_cast_to_native_base(o, OV_OBJ_FROM_PTR(&displayio_group_type));
    return n == OV_OBJ_NULL ? nullptr : (displayio_group_t *)OV_OBJ_TO_PTR(n);
}

displayio_group_t *native_group(ov_obj_t group_obj) {
    // Unlike as_group, this raises for a wrong type, so its callers never receive null.
    displayio_group_t *g = as_group(group_obj);
    if (g == nullptr) {
        ov_raise_ValueError_varg(OV_MSG("Must be a %q subclass."), (qstr)OV_QSTR_Group);
    }
    return g;
}

static size_t member_count(displayio_group_t *self) {
    size_t len;
    ov_obj_t *items;
    ov_obj_list_get(self->members, &len, &items);
    return len;
}

static ov_obj_t member(displayio_group_t *self, size_t i) {
    size_t len;
    ov_obj_t *items;
    // The items are fetched afresh on each call, so no pointer into the list is kept across calls
    // that might change it. The index is not checked here; callers must pass one below
    // member_count.
    ov_obj_list_get(self->members, &len, &items);
    return items[i];
}

static void check_writable(displayio_group_t *self) {
    if (self->readonly) {
        ov_raise_RuntimeError(OV_MSG("Read-only"));
    }
}

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, ov_int_t x, ov_int_t y) {
    self->members = ov_obj_new_list(0, nullptr);
    // Until a parent places the group, its transform is this neutral copy. Layers added earlier
    // are placed against it and placed again once the group gets a parent.
    self->absolute_transform = null_transform;
    self->dirty_area = displayio_area_t{0, 0, 0, 0, nullptr};
    self->x = int16_t(x);
    self->y = int16_t(y);
    self->scale = uint16_t(scale);
    self->item_removed = false;
    self->in_group = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->readonly = false;
}

// ---- placement ----

static void update_child_transforms(displayio_group_t *self) {
    // An unplaced group has no valid position to hand down. Changes made meanwhile reach the
    // children when displayio_group_update_transform runs with a parent.
    if (!self->in_group) {
        return;
    }
    for (size_t i = 0; i < member_count(self); i++) {
        ov_obj_t layer = member(self, i);
        // Shapes with a draw protocol are tried first, then tile grids, then groups. The other
        // walks over the members that handle all three kinds keep the same order.
        if (const vectorio_draw_protocol_t *proto = displayio_draw_protocol(layer)) {
            proto->draw_protocol_impl->draw_update_transform(proto->draw_get_protocol_self(layer),
                                                             &self->absolute_transform);
        } else if (displayio_tilegrid_t *tg = as_tilegrid(layer)) {
            displayio_tilegrid_update_transform(tg, &self->absolute_transform);
        } else if (displayio_group_t *g = as_group(layer)) {
            displayio_group_update_transform(g, &self->absolute_transform);
        }
    }
}

void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent) {
    // A null parent means the group was taken out: only the flag is cleared, while the old
    // transform and the children's placement stay until the group is placed again.
    self->in_group = parent != nullptr;
    if (parent != nullptr) {
        displayio_buffer_transform_t *t = &self->absolute_transform;
        // Under a transposed parent the group's y moves it along the screen's x axis, and its x
        // along the screen's y axis.
        int16_t along_x = parent->transpose_xy ? self->y : self->x;
        int16_t along_y = parent->transpose_xy ? self->x : self->y;
        // The offset counts in the parent's steps, so a parent at 10 with dx 2 puts a group with x
        // 5 at 20. A mirrored parent has a negative step: from 240 with dx -1, x 10 lands at 230.
        t->x = uint16_t(parent->x + along_x * parent->dx);
        t->y = uint16_t(parent->y + along_y * parent->dy);
        // Scales multiply down the tree: a parent step of 2 and a scale of 3 give 6. The product
        // must fit a signed byte here and an unsigned byte in the scale field.
        t->dx = int8_t(parent->dx * self->scale);
        t->dy = int8_t(parent->dy * self->scale);
        t->scale = uint8_t(parent->scale * self->scale);
        t->width = parent->width;
        t->height = parent->height;
        t->transpose_xy = parent->transpose_xy;
        t->mirror_x = parent->mirror_x;
        t->mirror_y = parent->mirror_y;
    }
    update_child_transforms(self);
}

ov_int_t common_hal_displayio_group_get_x(displayio_group_t *self) { return self->x; }
void common_hal_displayio_group_set_x(displayio_group_t *self, ov_int_t x) {
    // An unchanged value returns before the read-only check, so setting the current x on a
    // read-only group does not raise.
    if (self->x == int16_t(x)) {
        return;
    }
    check_writable(self);
    displayio_buffer_transform_t *t = &self->absolute_transform;
    // The difference is taken from the stored x, so the new x may only be stored after the
    // transform has been moved.
    int32_t delta = int32_t(int16_t(x)) - self->x;
    if (t->transpose_xy) {
        t->y = uint16_t(t->y + delta * (t->dy / (self->scale != 0 ? self->scale : 1)));
    } else {
        // dx is the parent's step times this group's scale, so dividing by the scale recovers the
        // parent's step. With dx 6 and scale 3, moving x from 5 to 8 shifts the origin by 3 * 2 =
        // 6. The fallback of 1 avoids dividing by zero at scale 0.
        t->x = uint16_t(t->x + delta * (t->dx / (self->scale != 0 ? self->scale : 1)));
    }
    self->x = int16_t(x);
    update_child_transforms(self);
}

ov_int_t common_hal_displayio_group_get_y(displayio_group_t *self) { return self->y; }
void common_hal_displayio_group_set_y(displayio_group_t *self, ov_int_t y) {
    if (self->y == int16_t(y)) {
        return;
    }
    check_writable(self);
    displayio_buffer_transform_t *t = &self->absolute_transform;
    int32_t delta = int32_t(int16_t(y)) - self->y;
    if (t->transpose_xy) {
        // Mirrors set_x: when transposed, a change of y moves the origin along the screen's x axis
        // and uses dx.
        t->x = uint16_t(t->x + delta * (t->dx / (self->scale != 0 ? self->scale : 1)));
    } else {
        t->y = uint16_t(t->y + delta * (t->dy / (self->scale != 0 ? self->scale : 1)));
    }
    self->y = int16_t(y);
    update_child_transforms(self);
}

uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self) { return self->scale; }
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale) {
    if (self->scale == scale) {
        return;
    }
    check_writable(self);
    displayio_buffer_transform_t *t = &self->absolute_transform;
    int32_t old = self->scale;
    // Dividing by the old scale first gives the parent's step back exactly for a placed group: 6 /
    // 3 * 2 = 4. From an old scale of 0 that step cannot be recovered, so the result stays 0 until
    // the parent places the group again.
    t->dx = int8_t(old != 0 ? t->dx / old * int32_t(scale) : 0);
    t->dy = int8_t(old != 0 ? t->dy / old * int32_t(scale) : 0);
    t->scale = uint8_t(old != 0 ? t->scale / old * int32_t(scale) : 0);
    self->scale = uint16_t(scale);
    update_child_transforms(self);
}

// ---- hiding ----

static void pass_hidden_down(displayio_group_t *self, bool hidden) {
    for (size_t i = 0; i < member_count(self); i++) {
        ov_obj_t layer = member(self, i);
        if (const vectorio_draw_protocol_t *proto = displayio_draw_protocol(layer)) {
            // Shapes receive no hidden flag, only a request to be redrawn. What keeps them off the
            // screen is that displayio_group_fill_area returns early for a hidden group.
            proto->draw_protocol_impl->draw_set_dirty(proto->draw_get_protocol_self(layer));
        } else if (displayio_tilegrid_t *tg = as_tilegrid(layer)) {
            displayio_tilegrid_set_hidden_by_parent(tg, hidden);
        } else if (displayio_group_t *g = as_group(layer)) {
            displayio_group_set_hidden_by_parent(g, hidden);
        }
    }
}

bool common_hal_displayio_group_get_hidden(displayio_group_t *self) { return self->hidden; }
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden) {
    if (self->hidden == hidden) {
        return;
    }
    check_writable(self);
    self->hidden = hidden;
    // If an ancestor already hides this group, its children are hidden either way, so nothing is
    // passed down. The stored flag takes effect once the ancestor is shown again.
    if (!self->hidden_by_parent) {
        pass_hidden_down(self, hidden);
    }
}

void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden) {
    if (self->hidden_by_parent == hidden) {
        return;
    }
    self->hidden_by_parent = hidden;
    // A group hidden by its own flag keeps its children hidden whatever the parent does. Example:
    // with both flags set, showing the parent changes nothing below until this group is shown too.
    if (!self->hidden) {
        pass_hidden_down(self, hidden);
    }
}

// ---- membership ----

// True when target is group or lies anywhere below it (adding group under target would close a
// loop, and every walk of the tree would then recurse without end).
static bool subtree_contains(displayio_group_t *group, displayio_group_t *target) {
    if (group == target) {
        return true;
    }
    for (size_t i = 0; i < member_count(group); i++) {
        displayio_group_t *child = as_group(member(group, i));
        if (child != nullptr && subtree_contains(child, target)) {
            return true;
        }
    }
    return false;
}

static void add_layer(displayio_group_t *self, ov_obj_t layer) {
    // The checks in this function that raise come before the layer is placed, and its callers
    // touch the member list only afterwards, so a refused layer leaves the list as it was.
    check_writable(self);
    if (const vectorio_draw_protocol_t *proto = displayio_draw_protocol(layer)) {
        ov_obj_t shape = proto->draw_get_protocol_self(layer);
        // The call claims the shape and reports the earlier state in one step; a true result is
        // taken to mean that it already belongs to a group.
        if (proto->draw_protocol_impl->draw_set_in_group(shape, true)) {
            ov_raise_ValueError(OV_MSG("Layer already in a group"));
        }
        proto->draw_protocol_impl->draw_update_transform(shape, &self->absolute_transform);
        return;
    }
    if (displayio_tilegrid_t *tg = as_tilegrid(layer)) {
        if (tg->in_group) {
            ov_raise_ValueError(OV_MSG("Layer already in a group"));
        }
        tg->in_group = true;
        displayio_tilegrid_update_transform(tg, &self->absolute_transform);
        // Both flags count, because a group that is visible itself may sit under a hidden one. A
        // new layer has to start in the state its siblings are in.
        displayio_tilegrid_set_hidden_by_parent(tg, self->hidden || self->hidden_by_parent);
        return;
    }
    if (displayio_group_t *g = as_group(layer)) {
        // in_group alone does not prevent loops: the top of a tree can have it clear, and adding
        // that top group to one of its own descendants passes the first test but fails the second.
        if (g->in_group || subtree_contains(g, self)) {
            ov_raise_ValueError(OV_MSG("Layer already in a group"));
        }
        g->in_group = true;
        displayio_group_update_transform(g, &self->absolute_transform);
        displayio_group_set_hidden_by_parent(g, self->hidden || self->hidden_by_parent);
        return;
    }
    ov_raise_ValueError(OV_MSG("Layer must be a Group or TileGrid subclass"));
}

static void remove_layer(displayio_group_t *self, size_t index) {
    check_writable(self);
    // The layer stays in the list here; callers must remove or replace the entry afterwards. The
    // index has to be valid already.
    ov_obj_t layer = member(self, index);
    displayio_area_t area;
    bool rendered = false;
    if (const vectorio_draw_protocol_t *proto = displayio_draw_protocol(layer)) {
        ov_obj_t shape = proto->draw_get_protocol_self(layer);
        // The area on screen is read before the transform is dropped, while the layer still has
        // its placement. It is filled in only when the result is true.
        rendered = proto->draw_protocol_impl->draw_get_dirty_area(shape, &area);
        proto->draw_protocol_impl->draw_update_transform(shape, nullptr);
        proto->draw_protocol_impl->draw_set_in_group(shape, false);
    } else if (displayio_tilegrid_t *tg = as_tilegrid(layer)) {
        tg->in_group = false;
        rendered = displayio_tilegrid_get_previous_area(tg, &area);
        displayio_tilegrid_update_transform(tg, nullptr);
    } else if (displayio_group_t *g = as_group(layer)) {
        g->in_group = false;
        rendered = displayio_group_get_previous_area(g, &area);
        displayio_group_update_transform(g, nullptr);
    }
    if (rendered) {
        // The old rectangle counts only while item_removed is set, since finish_refresh clears the
        // flag but not the coordinates. Two removals before a refresh, at x 0 to 10 and 20 to 30,
        // leave one area from 0 to 30.
        if (self->item_removed) {
            displayio_area_union(&self->dirty_area, &area, &self->dirty_area);
        } else {
            displayio_area_copy(&area, &self->dirty_area);
        }
        self->item_removed = true;
    }
}

void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, ov_obj_t layer) {
    // Adding comes first because it can raise, and the list must not hold a layer that was
    // refused.
    add_layer(self, layer);
    ov_obj_list_insert(self->members, ov_int_t(index), layer);
}

ov_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index) {
    // The layer has to be released while it is still in the list, because remove_layer looks it up
    // by index.
    remove_layer(self, index);
    return ov_obj_list_pop(self->members, index);
}

size_t common_hal_displayio_group_get_len(displayio_group_t *self) { return member_count(self); }

ov_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index) { return member(self, index); }

void common_hal_displayio_group_set(displayio_group_t *self, size_t index, ov_obj_t layer) {
    // The new layer is accepted before the old one is released, so a refusal leaves the old member
    // in place. Storing the layer that is already at this index therefore raises, as it still
    // belongs to a group.
    add_layer(self, layer);
    remove_layer(self, index);
    ov_obj_list_store(self->members, OV_OBJ_NEW_SMALL_INT(index), layer);
}

ov_int_t common_hal_displayio_group_index(displayio_group_t *self, ov_obj_t layer) {
    for (size_t i = 0; i < member_count(self); i++) {
        // Compares by equality rather than identity and returns the first match; without one the
        // call raises instead of returning a marker value.
        if (ov_obj_equal(member(self, i), layer)) {
            return ov_int_t(i);
        }
    }
    ov_raise_ValueError(OV_MSG("object not in sequence"));
}

// ---- refresh walks ----

bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *area) {
    // Stays true until something has been found. It decides between copying and uniting, so the
    // caller's area is never read before it has been set.
    bool first = true;
    for (size_t i = 0; i < member_count(self); i++) {
        ov_obj_t layer = member(self, i);
        displayio_area_t layer_area;
        bool has;
        if (displayio_tilegrid_t *tg = as_tilegrid(layer)) {
            has = displayio_tilegrid_get_previous_area(tg, &layer_area);
        } else if (displayio_group_t *g = as_group(layer)) {
            has = displayio_group_get_previous_area(g, &layer_area);
        } else {
            continue;
        }
        if (!has) {
            continue;
        }
        if (first) {
            displayio_area_copy(&layer_area, area);
            first = false;
        } else {
            displayio_area_union(area, &layer_area, area);
        }
    }
    // A removed layer is no longer among the members, but its pixels may still be on the screen,
    // so its area belongs to what this group last covered.
    if (self->item_removed) {
        if (first) {
            displayio_area_copy(&self->dirty_area, area);
            first = false;
        } else {
            displayio_area_union(area, &self->dirty_area, area);
        }
    }
    // On false the area has not been written and must not be used.
    return !first;
}

displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail) {
    // The list is linked through rectangles owned by the layers and groups themselves. Each step
    // puts its areas in front of tail and returns the new head, so nothing is allocated.
    if (self->item_removed) {
        self->dirty_area.next = tail;
        tail = &self->dirty_area;
    }
    for (size_t n = member_count(self); n-- > 0;) {
        ov_obj_t layer = member(self, n);
        if (const vectorio_draw_protocol_t *proto = displayio_draw_protocol(layer)) {
            tail = proto->draw_protocol_impl->draw_get_refresh_areas(proto->draw_get_protocol_self(layer), tail);
        } else if (displayio_tilegrid_t *tg = as_tilegrid(layer)) {
            // The group's own hidden flag is not tested in this walk: a group that has just been
            // hidden still leaves areas to repaint. Only tile grids that report being hidden
            // already are left out.
            if (!displayio_tilegrid_get_rendered_hidden(tg)) {
                tail = displayio_tilegrid_get_refresh_areas(tg, tail);
            }
        } else if (displayio_group_t *g = as_group(layer)) {
            tail = displayio_group_get_refresh_areas(g, tail);
        }
    }
    return tail;
}

bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    // Returning false tells the caller that this group did not cover the area, so whatever lies
    // beneath it is still drawn. Groups further down need no test of hidden_by_parent, as the walk
    // never gets past a hidden ancestor.
    if (self->hidden) {
        return false;
    }
    // The last member is on top, so the walk runs from the front layer to the back. All layers
    // share the same mask and buffer.
    for (size_t n = member_count(self); n-- > 0;) {
        ov_obj_t layer = member(self, n);
        bool covered = false;
        if (const vectorio_draw_protocol_t *proto = displayio_draw_protocol(layer)) {
            covered = proto->draw_protocol_impl->draw_fill_area(proto->draw_get_protocol_self(layer), colorspace, area,
                                                                mask, buffer);
        } else if (displayio_tilegrid_t *tg = as_tilegrid(layer)) {
            covered = displayio_tilegrid_fill_area(tg, colorspace, area, mask, buffer);
        } else if (displayio_group_t *g = as_group(layer)) {
            covered = displayio_group_fill_area(g, colorspace, area, mask, buffer);
        }
        // Once a layer reports the area as fully covered, nothing behind it can show, and the true
        // result ends the walk in the parent groups as well.
        if (covered) {
            return true;
        }
    }
    return false;
}

void displayio_group_finish_refresh(displayio_group_t *self) {
    // Run this only after the refresh areas have been used: it forgets the removed layers' area
    // and lets each layer do the same with its own changes. Hidden groups are walked too.
    self->item_removed = false;
    for (size_t n = member_count(self); n-- > 0;) {
        ov_obj_t layer = member(self, n);
        if (const vectorio_draw_protocol_t *proto = displayio_draw_protocol(layer)) {
            proto->draw_protocol_impl->draw_finish_refresh(proto->draw_get_protocol_self(layer));
        } else if (displayio_tilegrid_t *tg = as_tilegrid(layer)) {
            displayio_tilegrid_finish_refresh(tg);
        } else if (displayio_group_t *g = as_group(layer)) {
            displayio_group_finish_refresh(g);
        }
    }
}
