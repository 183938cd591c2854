// The I2C controller i2c1 and the targets attached to it (tw_i2c_attach). A transfer addresses
// one target: no target, or one set to NACK, fails the address phase with -EIO; a target with an
// injected error fails every transfer with it.
#include <mutex>

#include "rtos/i2c.h"
#include "standin/kernel/internal.h"
#include "tw_hw_sim.h"

namespace {

struct Target {
    uint16_t address;
    const tw_i2c_model_ops *ops;
    void *state;
    bool nack;
    int error;
};

constexpr size_t MAX_TARGETS = 16;
Target targets[MAX_TARGETS];
size_t target_count;
std::mutex &bus_lock = *new std::mutex;

Target *find(uint16_t address) {
    for (size_t i = 0; i < target_count; i++) {
        if (targets[i].address == address) return &targets[i];
    }
    return nullptr;
}

int run(Target &t, i2c_msg *msgs, uint8_t num) {
    bool started = false, reading = false;
    int result = 0;
    for (uint8_t i = 0; i < num && result == 0; i++) {
        i2c_msg &m = msgs[i];
        bool read = (m.flags & I2C_MSG_RW_MASK) == I2C_MSG_READ;
        if (!started || (m.flags & I2C_MSG_RESTART) || read != reading) {
            t.ops->start(t.state, read);
            started = true;
            reading = read;
        }
        for (uint32_t k = 0; k < m.len; k++) {
            if (read) {
                m.buf[k] = t.ops->read(t.state);
            } else if (!t.ops->write(t.state, m.buf[k])) {
                result = -TW_EIO;
                break;
            }
        }
        if (m.flags & I2C_MSG_STOP) {
            t.ops->stop(t.state);
            started = false;
        }
    }
    if (started) t.ops->stop(t.state);
    return result;
}

}  // namespace

namespace tw {
extern const struct device i2c1_device = {"i2c1", nullptr, nullptr};
}

int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    if (dev != &tw::i2c1_device || (num_msgs && !msgs)) return -TW_EINVAL;
    if (num_msgs == 0) return 0;
    msgs[num_msgs - 1].flags |= I2C_MSG_STOP;
    std::lock_guard<std::mutex> g(bus_lock);
    Target *t = find(addr);
    if (!t || t->nack) return -TW_EIO;
    // An injected error hits transfers that move data; the address alone is still acknowledged.
    bool data = false;
    for (uint8_t i = 0; i < num_msgs; i++) data = data || msgs[i].len > 0;
    if (t->error && data) return t->error;
    return run(*t, msgs, num_msgs);
}

void tw_i2c_attach(uint16_t address, const tw_i2c_model_ops *ops, void *state, bool nack, int error) {
    std::lock_guard<std::mutex> g(bus_lock);
    if (Target *t = find(address)) {
        *t = {address, ops, state, nack, error};
    } else if (target_count < MAX_TARGETS) {
        targets[target_count++] = {address, ops, state, nack, error};
    }
}
