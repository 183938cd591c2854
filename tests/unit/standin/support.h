// Helpers shared by the stand-in tests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "rtos/kernel.h"

inline int64_t ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Runs fn on another host thread after `delay_ms` and joins it when destroyed.
class Later {
public:
    template <class F>
    Later(int delay_ms, F fn)
        : thread_([delay_ms, fn] {
              std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
              fn();
          }) {}
    ~Later() { thread_.join(); }

private:
    std::thread thread_;
};
