#include "supervisor/shared/serial.h"
#include "supervisor/shared/workflow.h"
#include "supervisor/usb.h"

// Once, after boot.py: the USB device (with the channels boot.py chose), the console on it, then
// the Bluetooth and web workflows.
void supervisor_workflow_start(void) {
    usb_init();
    serial_init();
    bleio_reset();
    supervisor_start_bluetooth();
    if (supervisor_start_web_workflow()) {
        supervisor_workflow_web_started();
    }
}
