// The board's memory map and power switch.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "rtos/board.h"
#include "standin/kernel/internal.h"

namespace {
char *ram_start, *ram_end;
pthread_once_t ram_once = PTHREAD_ONCE_INIT;
board_power_off_handler_t power_off_handler;
void (*power_fail_isr)(void);
void run_power_fail_isr(void *) { power_fail_isr(); }
int flash_fd = -1;
std::atomic<bool> power_off_requested;
std::atomic<bool> power_off_running;

// The region sits at the chip's addresses when that range is free. Sanitizer builds keep their
// shadow memory there on 32-bit hosts, so the region then goes wherever the host puts it.
void map_ram() {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void *got = MAP_FAILED;
#ifndef TW_SANITIZE
    void *want = reinterpret_cast<void *>(TW_BOARD_RAM_END - TW_BOARD_RAM_SIZE);
    got = mmap(want, TW_BOARD_RAM_SIZE, PROT_READ | PROT_WRITE, flags | MAP_FIXED_NOREPLACE, -1, 0);
#endif
    if (got == MAP_FAILED) got = mmap(nullptr, TW_BOARD_RAM_SIZE, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (got == MAP_FAILED) {
        printk("board: cannot map the RAM region\n");
        _exit(2);
    }
    ram_start = static_cast<char *>(got);
    ram_end = ram_start + TW_BOARD_RAM_SIZE;
}
}  // namespace

void board_ram_region(char **start, char **end) {
    pthread_once(&ram_once, map_ram);
    *start = ram_start;
    *end = ram_end;
}

void board_power_off_handler_set(board_power_off_handler_t handler) { power_off_handler = handler; }
void board_power_fail_irq_set(void (*isr)(void)) { power_fail_isr = isr; }

void tw_board_request_power_off(void) {
    if (power_off_requested.exchange(true)) return;
    tw::klock();
    tw::kbroadcast();
    tw::kunlock();
    if (power_fail_isr) tw_irq_post(run_power_fail_isr, nullptr);
}

bool tw_board_power_off_requested(void) { return power_off_requested; }

namespace tw {
bool power_off_pending() { return power_off_requested && !power_off_running; }

void run_power_off() {
    if (power_off_running.exchange(true)) return;
    if (power_off_handler) power_off_handler();
    sys_poweroff();
}
}  // namespace tw

void tw_board_set_flash_fd(int fd) { flash_fd = fd; }
int tw_board_flash_fd(void) { return flash_fd; }
