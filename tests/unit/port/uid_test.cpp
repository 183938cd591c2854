// The processor's unique id: 8 bytes from the device id, a short or failed read logged and
// zero-filled.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "shared-bindings/microcontroller/Processor.h"
#include "rtos/sys.h"
#include "tw_standin.h"

namespace {

std::string logged;
// Collects both messages of a failed read into one string, so their order is compared too.
void capture(const char *text, size_t length) { logged.append(text, length); }

TEST(ProcessorUid, ShortOrFailedReadsAreLoggedAndZeroFilled) {
    const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        ssize_t result;
        // A failed read counts as 0 bytes received, so the -5 case logs the failure and then the
        // short length as well.
        const char *log;
        uint8_t want[8];
    } cases[] = {
        {8, "", {1, 2, 3, 4, 5, 6, 7, 8}},
        {5, "UID shorter 5 than defined length 8\n", {1, 2, 3, 4, 5, 0, 0, 0}},
        {-5, "UID retrieval failed: -5\nUID shorter 0 than defined length 8\n", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    uint8_t saved[8];
    // The current id is read before it is replaced and put back at the end, along with a
    // full-length result, so other tests see the usual device.
    hwinfo_get_device_id(saved, sizeof saved);
    tw_hwinfo_set_device_id(id);
    tw_log_set_sink(capture);
    tw_log_set_fd(-1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        tw_hwinfo_set_device_id_result(c.result);
        logged.clear();
        uint8_t raw_id[8];
        // A non-zero filler proves that the zeros after a short read were written by the call:
        // with 5 bytes read, the last three must change from 0xee to 0.
        memset(raw_id, 0xee, sizeof raw_id);
        common_hal_mcu_processor_get_uid(raw_id);
        EXPECT_EQ(logged, c.log);
        EXPECT_EQ(0, memcmp(raw_id, c.want, sizeof raw_id));
    }
    tw_hwinfo_set_device_id_result(8);
    tw_hwinfo_set_device_id(saved);
    tw_log_set_sink(nullptr);
    tw_log_set_fd(2);
}

}  // namespace
