// The Wi-Fi scan and the socket layer from C, where the stand-in's switches reach what Python
// cannot: the web workflow setting the radio up first, Ctrl-C during a scan's wait, a caught Ctrl-C
// before a scan, a burst of twelve results on one channel, and an accepted descriptor of 0.
//
// The tests share the radio's one-time set-up, so they run in the order written (the first one
// sets the radio up as the web workflow would).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "supervisor/port.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "rtos/net.h"
#include "shared-bindings/socketpool/__init__.h"
#include "shared-bindings/wifi/__init__.h"
#include "supervisor/shared/subsystem_hooks.h"
#include "tests/support/host_start.h"
#include "tests/support/run_capture.h"
#include "tw_standin.h"

namespace {

alignas(16) uint8_t heap[256 * 1024];
alignas(8) uint8_t pystack[16 * 1024];

std::string log_text;
void capture(const char *text, size_t length) { log_text.append(text, length); }

wifi_scan_result ap(const char *ssid, uint8_t channel, uint8_t last) {
    wifi_scan_result r{};
    r.ssid_length = uint8_t(strlen(ssid));
    memcpy(r.ssid, ssid, r.ssid_length);
    r.channel = channel;
    r.rssi = -50;
    uint8_t mac[6] = {2, 0x11, 0x22, 0x33, 0x44, last};
    memcpy(r.mac, mac, 6);
    r.mac_length = 6;
    return r;
}

wifi_radio_obj_t *radio() { return &common_hal_wifi_radio_obj; }

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::string run(const char *source) { return tw_test_run(source, strlen(source)); }

class Net : public ::testing::Test {
protected:
    void SetUp() override {
        tw_wifi_reset_for_tests();
        tw_net_reset_for_tests();
        log_text.clear();
        tw_log_set_sink(capture);
        tw_log_set_fd(-1);
        tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0);
        if (radio()->sta_netif != nullptr) common_hal_wifi_radio_set_enabled(radio(), true);
    }
    void TearDown() override {
        wifi_user_reset();
        ov_deinit();
        gc_deinit();
        tw_log_set_sink(nullptr);
        tw_log_set_fd(2);
    }
    // The next scan result, checking that the scan raised nothing.
    ov_obj_t next(ov_obj_t scan) {
        nlr_buf_t nlr;
        volatile ov_obj_t result = OV_OBJ_NULL;
        if (nlr_push(&nlr) == 0) {
            result = common_hal_wifi_scannednetworks_next((wifi_scannednetworks_obj_t *)OV_OBJ_TO_PTR(scan));
            nlr_pop();
        } else {
            ADD_FAILURE() << "the scan raised";
        }
        return result;
    }
    ov_obj_t start(uint8_t first, uint8_t last) {
        return common_hal_wifi_radio_start_scanning_networks(radio(), first, last);
    }
};

TEST_F(Net, WorkflowFirstThenAProgramScanLeftUnfinished) {
    ASSERT_TRUE(tw_wifi_set_mac("02:00:00:00:00:01"));
    common_hal_wifi_init(false);  // the web workflow sets the radio up
    EXPECT_TRUE(radio()->started);
    EXPECT_STREQ(net_hostname_get(), "twk-nordic_nrf7002dk-020000000001");
    wifi_scan_result a = ap("one", 6, 1), b = ap("two", 1, 2);
    tw_wifi_add_ap(&a);
    tw_wifi_add_ap(&b);
    // The program imports wifi, starts a scan and leaves it unfinished.
    EXPECT_EQ(run("import wifi\ns = wifi.radio.start_scanning_networks()\nprint(next(s).ssid)\n"), "one\n");
    EXPECT_TRUE(radio()->scanning);
    wifi_user_reset();  // the clean-up after the run
    EXPECT_FALSE(radio()->scanning);
    EXPECT_FALSE(radio()->started);  // the program had taken the radio: it goes back to the workflow
    ov_deinit();
    gc_deinit();
    tw_host_interp_start(heap, sizeof heap, pystack, sizeof pystack, 0);
    EXPECT_EQ(run("import wifi\nprint(wifi.radio.enabled)\nprint(sorted(n.ssid for n in "
                  "wifi.radio.start_scanning_networks()))\n"),
              "True\n['one', 'two']\n");
}

TEST_F(Net, ChannelOrderAndTwelveResultsInOneBurst) {
    std::vector<wifi_scan_result> many;
    for (int i = 0; i < 12; i++) {
        many.push_back(ap(("net" + std::to_string(i)).c_str(), 6, uint8_t(i)));
        tw_wifi_add_ap(&many.back());
    }
    ov_obj_t scan = start(1, 11);
    int results = 0;
    while (next(scan) != ov_const_none) results++;
    EXPECT_EQ(results, 10);
    tw_wifi_wait_events();
    EXPECT_EQ(count(log_text, "Dropping scan result!\n"), 2);
    EXPECT_EQ(tw_wifi_scan_log(), (std::vector<int>{6, 1, 11, 3, 9, 2, 4, 8, 5, 7, 10}));
    // An exhausted scan stays current until stopped.
    EXPECT_EQ(run("import wifi\nwifi.radio.start_scanning_networks()\n"),
              "EXC: RuntimeError('Already scanning for wifi networks',)");
    common_hal_wifi_radio_stop_scanning_networks(radio());
    tw_wifi_reset_for_tests();
    scan = start(14, 14);
    EXPECT_EQ(next(scan), ov_const_none);
    EXPECT_EQ(tw_wifi_scan_log(), (std::vector<int>{14}));
}

TEST_F(Net, CtrlCEndsTheScanWaitQuietly) {
    wifi_scan_result a = ap("one", 6, 1);
    tw_wifi_add_ap(&a);
    tw_wifi_set_dwell_ms(60000);  // the channel's scan would last a minute
    ov_obj_t scan = start(1, 11);
    EXPECT_NE(next(scan), ov_const_none);
    std::thread interrupter([] {
        usleep(100 * 1000);
        ov_sched_keyboard_interrupt();
    });
    EXPECT_EQ(next(scan), ov_const_none);  // ends without an exception of its own
    interrupter.join();
    EXPECT_TRUE(ov_hal_is_interrupted());  // the KeyboardInterrupt is still pending
    OV_STATE_VM(ov_pending_exception) = OV_OBJ_NULL;
    common_hal_wifi_radio_stop_scanning_networks(radio());
}

TEST_F(Net, ACaughtCtrlCBeforeTheScanDoesNotMakeItSpin) {
    ov_sched_keyboard_interrupt();
    OV_STATE_VM(ov_pending_exception) = OV_OBJ_NULL;  // the program caught the KeyboardInterrupt
    ASSERT_EQ(k_sem_count_get(ov_interrupt_sem_get()), 1u);
    tw_wifi_set_dwell_ms(300);
    timespec cpu0, cpu1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    ov_obj_t scan = start(1, 1);
    EXPECT_EQ(next(scan), ov_const_none);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    double cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    EXPECT_LT(cpu_ms, 100.0) << "the 300 ms wait spun";
    EXPECT_EQ(k_sem_count_get(ov_interrupt_sem_get()), 0u);
    common_hal_wifi_radio_stop_scanning_networks(radio());
}

TEST_F(Net, DisablingTheRadioEndsTheScan) {
    wifi_scan_result a = ap("one", 6, 1), b = ap("two", 6, 2);
    tw_wifi_add_ap(&a);
    tw_wifi_add_ap(&b);
    tw_wifi_set_dwell_ms(60000);
    ov_obj_t scan = start(1, 11);
    EXPECT_NE(next(scan), ov_const_none);
    common_hal_wifi_radio_set_enabled(radio(), false);
    EXPECT_EQ(next(scan), ov_const_none);  // the second result was dropped with the scan
    EXPECT_FALSE(radio()->scanning);
    common_hal_wifi_radio_set_enabled(radio(), true);
}

// A descriptor of 0 is a valid socket: accept returns it rather than raising OSError(0).
TEST_F(Net, AcceptHandsOutDescriptorZero) {
    tw_net_set_descriptor_base(0);
    socketpool_socketpool_obj_t pool = {{&socketpool_socketpool_type}};
    socketpool_socket_obj_t *first = common_hal_socketpool_socket(&pool, SOCKETPOOL_AF_INET, 1, 0);
    socketpool_socket_obj_t *listener = common_hal_socketpool_socket(&pool, SOCKETPOOL_AF_INET, 1, 0);
    ASSERT_EQ(first->num, 0);
    ASSERT_EQ(common_hal_socketpool_socket_bind(listener, "", 0, 0), 0);
    ASSERT_TRUE(common_hal_socketpool_socket_listen(listener, 1));
    net_sockaddr_in bound;
    net_socklen_t len = sizeof bound;
    ASSERT_EQ(zsock_getsockname(listener->num, (net_sockaddr *)&bound, &len), 0);
    common_hal_socketpool_socket_close(first);  // descriptor 0 is free again
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = bound.sin_port;
    to.sin_addr.s_addr = bound.sin_addr.s_addr;
    EXPECT_EQ(ntohl(to.sin_addr.s_addr), 0x7f000002u);  // the station address
    ASSERT_EQ(connect(client, (sockaddr *)&to, sizeof to), 0);
    listener->timeout_ms = 5000;
    ov_obj_t peer = OV_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        socketpool_socket_obj_t *accepted = common_hal_socketpool_socket_accept(listener, &peer);
        nlr_pop();
        EXPECT_EQ(accepted->num, 0);
        EXPECT_TRUE(accepted->connected);
        EXPECT_EQ(accepted->timeout_ms, 0u);  // non-blocking until the program sets a time-out
        common_hal_socketpool_socket_close(accepted);
    } else {
        ADD_FAILURE() << "accept raised";
    }
    close(client);
    common_hal_socketpool_socket_close(listener);
    tw_net_set_descriptor_base(3);
}

}  // namespace
