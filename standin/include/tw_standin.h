// Control of the stand-in from the host side: the board program and tests use these; firmware never
// does (it sees only the rtos/ headers).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "rtos/kernel.h"

#include <string>
#include <vector>

// The board's errno value for a host errno value (EIO for one the board does not know).
int tw_errno_from_host(int host_errno);

// ---- kernel ------------------------------------------------------------------------------------
// The board clock runs `scale` times faster than the host's (set before the firmware starts).
void tw_kernel_set_time_scale(double scale);
double tw_kernel_time_scale(void);
// Board tick -> host CLOCK_MONOTONIC nanoseconds, and back.
int64_t tw_kernel_host_ns_of_tick(uint64_t tick);
// Names the calling host thread and records its priority (its k_thread record).
void tw_thread_adopt(const char *name, int prio);
// Marks the calling thread as the firmware's main thread.
void tw_kernel_set_main_thread(void);
k_tid_t tw_kernel_main_thread(void);

// Runs fn(data) in interrupt context on the calling thread: holds the interrupt lock for the whole
// handler, k_is_in_isr() is true inside.
void tw_irq_run(void (*fn)(void *), void *data);
// Queues fn(data) to run in interrupt context on the stand-in's interrupt thread; returns at once.
void tw_irq_post(void (*fn)(void *), void *data);

// Reports when the main thread blocks in an idle wait without a deadline (message queue, event,
// semaphore, FIFO, poll, sleep): the board uses it to notice that the firmware waits for input.
void tw_kernel_set_idle_forever_hook(void (*hook)(void));
bool tw_kernel_main_idles_forever(void);
// The message queue that the main thread found empty just before idling (null when none, or when
// a message arrived since): it waits for that queue's input even when its idle wait has a deadline.
struct k_msgq *tw_kernel_main_waits_for_queue(void);

// ---- power and reset ---------------------------------------------------------------------------
// Asks for an orderly power-off (see rtos/board.h), from any thread; the board program then exits
// with status 0.
void tw_board_request_power_off(void);
bool tw_board_power_off_requested(void);
// What sys_reboot and sys_poweroff do (the board program installs re-exec and exit; tests install
// their own). Handlers must not return.
void tw_set_reboot_handler(void (*handler)(int type));
void tw_set_poweroff_handler(void (*handler)(int status));

// ---- log, hardware id, entropy -----------------------------------------------------------------
void tw_log_set_fd(int fd);
// Tests: every printk line also goes to sink (null to stop).
void tw_log_set_sink(void (*sink)(const char *text, size_t length));
void tw_hwinfo_set_device_id(const uint8_t id[8]);
// Tests: hwinfo_get_device_id gives at most this many bytes, or returns it when negative (8 restores).
void tw_hwinfo_set_device_id_result(ssize_t result);
void tw_entropy_set_failing(bool failing);

// The flash chip's image (8 MiB file), opened by the board program; -1 when none.
void tw_board_set_flash_fd(int fd);
int tw_board_flash_fd(void);

// ---- board memory ------------------------------------------------------------------------------
constexpr uintptr_t TW_BOARD_RAM_END = 0x20070000;
constexpr size_t TW_BOARD_RAM_SIZE = 0x70000;  // 448 KiB
// The main thread's stack (the board's size, host-scaled in sanitizer builds).
#ifdef TW_SANITIZE
constexpr size_t TW_BOARD_MAIN_STACK_SIZE = 4 * 24576;
#else
constexpr size_t TW_BOARD_MAIN_STACK_SIZE = 24576;
#endif
// Records the main thread's stack bounds in its k_thread record (the host program's main-thread
// set-up calls it; tests fall back to the host thread's own stack).
void tw_kernel_set_stack(uintptr_t start, size_t size, size_t delta);

// ---- serial channels ---------------------------------------------------------------------------
// Connects a UART device (by name) to host file descriptors: bytes read from in_fd reach the
// device's receive FIFO (paced, see rtos/uart.h), bytes sent go to out_fd (buffered briefly).
// `console`: the board's console; when its input ends and the main thread then waits without a
// deadline, the board powers off. `close_byte` >= 0: that input byte powers the board off.
void tw_uart_attach(const char *name, int in_fd, int out_fd, bool console, int close_byte);
// Tests: delivers bytes as if they came from the computer (blocks while the receiver is full).
void tw_uart_feed(const char *name, const void *data, size_t length);
// Marks the channel's input as ended (as if its in_fd reached end of file).
void tw_uart_end_input(const char *name);
// Writes out everything sent so far.
void tw_uart_flush_all(void);
// Tests: collects what the device sends (instead of an out_fd).
void tw_uart_set_output_sink(const char *name, void (*sink)(const uint8_t *data, size_t length));

// ---- status LED --------------------------------------------------------------------------------
// The simulated status LED's colour (0xRRGGBB, 0 = dark) and the number of colour changes so far.
uint32_t tw_status_led_colour(void);
uint32_t tw_status_led_changes(void);
// Whether colour changes go to the developer log (on by default).
void tw_status_led_set_logging(bool on);

// ---- USB device --------------------------------------------------------------------------------
// The mass-storage class's identity (the stack's build settings) and the disk it serves.
constexpr const char TW_USB_MSC_VENDOR[] = "Zephyr";
constexpr const char TW_USB_MSC_PRODUCT[] = "FlashDisk";
constexpr const char TW_USB_MSC_REVISION[] = "0.00";
constexpr const char TW_USB_MSC_DISK_NAME[] = "FENLOCK";
// A bound, listening Unix stream socket: once the device is enabled with "msc_0" registered, the
// mass-storage thread serves the disk on it as an NBD export (fixed newstyle), one client at a time.
void tw_usb_set_disk_socket(int listen_fd);
// The device context of the last usbd_init (null before): tests read the recorded set-up from it.
const struct usbd_context *tw_usb_device(void);
// Tests: stops the mass-storage thread, forgets the device and the disk registry.
void tw_usb_reset_for_tests(void);

// ---- network and Wi-Fi -------------------------------------------------------------------------
// The station address on loopback (127.0.0.N, network order inside); false for other text.
bool tw_net_set_station_address(const char *dotted);
uint32_t tw_net_station_address(void);  // network order
// Adds the "ADDRESS NAME..." lines of a hosts file (IPv4; '#' starts a comment) to the resolver.
bool tw_net_load_hosts(const char *path, std::string *error);
// Tests: the first descriptor the socket table hands out (3 by default), closing every socket, and
// the count of open ones.
void tw_net_set_descriptor_base(int base);
void tw_net_reset_for_tests(void);
int tw_net_open_sockets(void);
// Virtual access points: "SSID BSSID CHANNEL RSSI SECURITY" lines, or a JSON list of objects with
// those keys in lower case. More than the firmware's queue on one channel arrive in one burst.
bool tw_wifi_load_aps(const char *path, std::string *error);
struct wifi_scan_result;
void tw_wifi_add_ap(const struct wifi_scan_result *ap);
// How long a channel's scan lasts (board ms from its results to its scan-done event; default 0).
void tw_wifi_set_dwell_ms(int ms);
// The station's MAC address as six hex pairs joined by ':'.
bool tw_wifi_set_mac(const char *text);
// Every channel a scan request asked for, in order (also logged as "wifi: scan channel N").
std::vector<int> tw_wifi_scan_log(void);
// Tests: waits until every queued network event was delivered / drops pending events and forgets
// the APs, the scan log and the dwell time (interfaces and callbacks stay).
void tw_wifi_wait_events(void);
void tw_wifi_reset_for_tests(void);
