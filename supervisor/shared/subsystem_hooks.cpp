#include "supervisor/shared/subsystem_hooks.h"

#include "common-hal/_bleio/Adapter.h"
#include "py/nlr.h"
#include "supervisor/shared/workflow.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/wifi/__init__.h"

void supervisor_bluetooth_init(void) {}
// After a program run: scanning and advertising stop (the connection and the enabled state stay
// until the wait after the run ends), and every heap object the adapter holds is let go, so that
// nothing of the run's heap is left for the host thread to write into once the heap is freed.
void bleio_user_reset(void) {
    if (common_hal_bleio_adapter_get_enabled(&common_hal_bleio_adapter_obj)) {
        common_hal_bleio_adapter_stop_scan(&common_hal_bleio_adapter_obj);
        common_hal_bleio_adapter_stop_advertising(&common_hal_bleio_adapter_obj);
    }
    bleio_adapter_forget_heap(&common_hal_bleio_adapter_obj);
    supervisor_bluetooth_background();
}
// The scan of a program never outlives its heap; the radio goes back to the web workflow.
void wifi_user_reset(void) { common_hal_wifi_user_reset(); }
void socketpool_user_reset(void) {}
void usb_setup_with_vm(void) {}

bool supervisor_chdir(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir(path);
        nlr_pop();
        return true;
    }
    return false;
}
