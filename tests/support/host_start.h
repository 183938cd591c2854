// Starting the firmware's pieces inside a host program (unit tests, the host runner).
#pragma once

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "py/gc.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/ovstate.h"

// The calling thread's C stack: its top and size.
inline void tw_host_stack_bounds(char **top, size_t *size) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    pthread_attr_getstack(&attr, &addr, size);
    pthread_attr_destroy(&attr);
    *top = static_cast<char *>(addr) + *size;
}

// A fresh interpreter over the caller's heap and Python stack. The calling thread's stack is the
// one the collector scans; stack_limit 0 means that stack less 64 KiB, at most 1 MiB.
inline void tw_host_interp_start(void *heap, size_t heap_size, void *pystack, size_t pystack_size, size_t stack_limit) {
    memset(&ov_state_ctx, 0, sizeof(ov_state_ctx));
    gc_init(heap, static_cast<char *>(heap) + heap_size);
    ov_pystack_init(pystack, static_cast<char *>(pystack) + pystack_size);
    char *top;
    size_t size;
    tw_host_stack_bounds(&top, &size);
    ov_stack_set_top(top);
    ov_stack_set_limit(stack_limit != 0 ? stack_limit : size > (1 << 20) ? (1 << 20) : size - 64 * 1024);
    qstr_init();
    ov_init();
}

// A name for a new file in /tmp that does not exist yet (a flash image the test then creates).
inline std::string tw_host_temp_path(const char *stem) {
    std::string name = std::string("/tmp/") + stem + "-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) abort();
    close(fd);
    unlink(name.c_str());
    return name;
}
