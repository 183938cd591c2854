#include "supervisor/shared/safe_mode.h"

#include "rtos/sys.h"
#include "supervisor/port.h"

static safe_mode_t _safe_mode;
static safe_mode_t last_request;

safe_mode_t get_safe_mode(void) { return _safe_mode; }
void set_safe_mode(safe_mode_t reason) { _safe_mode = reason; }
safe_mode_t safe_mode_last_request(void) { return last_request; }

void reset_into_safe_mode(safe_mode_t reason) {
  last_request = reason;
  printk("Safe mode requested, reason %d\n", int(reason));
  reset_cpu();
}
