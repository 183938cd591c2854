/*
 * Releases an object to the collected heap or the port heap, chosen by its address.
 */
#include "py/gc.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"

void fenlock_free_obj(ov_obj_t obj) {
    if (obj == ov_const_none) return;
    void *ptr = OV_OBJ_TO_PTR(obj);
    if (gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}
