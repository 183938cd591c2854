// The GPIO controllers gpio0 (32 lines) and gpio1 (16 lines) and their lines' level resolution.
//
// One host mutex guards every line. A change of a line's resolved level that matches its edge
// interrupt collects the line into a pending mask; the handlers then run in interrupt context
// without that mutex held (they read levels back): on the calling thread for changes made from
// the host side, on the interrupt thread for changes the firmware makes (which may hold the
// interrupt mask).
#include <string.h>

#include <mutex>
#include <string>

#include "rtos/devicetree.h"
#include "rtos/gpio.h"
#include "standin/kernel/internal.h"
#include "tw_hw_sim.h"

namespace {

// Simulates two GPIO ports whose line levels follow from configuration, output bit and outside
// drive. Configuring, writing and outside driving all go through change(), which resolves the
// level again, calls the hooks and returns a bit if an enabled edge fired. Callers collect these
// bits under gpio_lock, release it, and hand them to deliver_later for firmware calls or
// deliver_here for tw_gpio_drive. Both end in run_handlers, which walks the port's callback list;
// list_call edits that list in interrupt context rather than under gpio_lock.
struct Line {
    gpio_flags_t flags;  // as configured (0: disconnected)
    bool out;            // the output register's bit
    int external;        // -1: not driven from outside
    gpio_flags_t irq;    // GPIO_INT_EDGE_* bits, 0: disabled
    int level;
    tw_gpio_source source;
    int fail;  // injected configure error
};

struct Controller {
    const char *name;
    unsigned count;
    // Sized 32 for both ports, so line % 32 is a legal index even on gpio1, where only the first
    // count entries are in use.
    Line lines[32];
    // Head of a list linked through the callbacks' own node fields, so a callback must stay alive
    // until it is removed.
    gpio_callback *callbacks;
    bool ready;
};

Controller controllers[2] = {{"gpio0", 32, {}, nullptr, true}, {"gpio1", 16, {}, nullptr, true}};
std::mutex &gpio_lock = *new std::mutex;  // never destroyed: interrupt threads may outlive exit
// Called with gpio_lock held, as the level hooks are: a hook that calls back into a function
// taking that mutex would deadlock.
void (*watch_hook)(uint64_t, unsigned, const tw_gpio_state &);
struct LevelHook {
    void (*fn)(void *, unsigned, int);
    void *state;
};
constexpr size_t MAX_LEVEL_HOOKS = 16;
LevelHook level_hooks[MAX_LEVEL_HOOKS];
size_t level_hook_count;

const char *mode_of(gpio_flags_t f) {
    // Output is tested first, so a line configured as both input and output is reported as an
    // output.
    if (f & GPIO_OUTPUT) return (f & GPIO_SINGLE_ENDED) ? "output-open-drain" : "output";
    if (f & GPIO_INPUT) {
        if (f & GPIO_PULL_UP) return "input-pull-up";
        if (f & GPIO_PULL_DOWN) return "input-pull-down";
        return "input";
    }
    return "disconnected";
}

// Strongest first: a driven output, an outside drive, the pull, nothing.
void resolve(Line &l) {
    bool output = l.flags & GPIO_OUTPUT;
    // An open-drain output drives only its low state. With out set it lets go, and the outside
    // drive or the pull decides: out = 1 with external = 0 reads 0, while out = 0 reads 0 even
    // against external = 1.
    if (output && (!(l.flags & GPIO_SINGLE_ENDED) || !l.out)) {
        l.level = l.out ? 1 : 0;
        l.source = TW_GPIO_DRIVEN;
    } else if (l.external >= 0) {
        l.level = l.external;
        l.source = TW_GPIO_EXTERNAL;
    } else if (l.flags & (GPIO_PULL_UP | GPIO_PULL_DOWN)) {
        // Testing one pull is enough, since gpio_pin_configure refuses both together.
        l.level = (l.flags & GPIO_PULL_UP) ? 1 : 0;
        l.source = TW_GPIO_PULL;
    } else {
        l.level = 0;
        l.source = TW_GPIO_FLOATING;
    }
}

tw_gpio_state state_of(const Line &l) { return {l.level, l.source, mode_of(l.flags)}; }

// Multiplying before dividing keeps the fraction of a second; the other order would give whole
// seconds only.
uint64_t board_us() { return uint64_t(k_uptime_ticks()) * 1000000u / CONFIG_SYS_CLOCK_TICKS_PER_SEC; }

// Applies a change to one line (gpio_lock held); returns the line's bit when an enabled edge
// interrupt fired.
template <typename F>
uint32_t change(Controller &c, unsigned pin, F &&edit) {
    Line &l = c.lines[pin];
    int before = l.level;
    gpio_flags_t mode_before = l.flags;
    tw_gpio_source source_before = l.source;
    edit(l);
    resolve(l);
    // The watch hook also hears changes that leave the level alone. A pulled-up input that is then
    // driven high stays at 1, but its source changes from pull to external. Level hooks and
    // interrupts need a real level change.
    if (watch_hook && (l.level != before || l.flags != mode_before || l.source != source_before)) {
        watch_hook(board_us(), unsigned(&c - controllers) * 32 + pin, state_of(l));
    }
    if (l.level == before) return 0;
    // Board-wide number: pin 5 of gpio1 is 1 * 32 + 5 = 37. The value returned below is a bit
    // within the port instead.
    unsigned line = unsigned(&c - controllers) * 32 + pin;
    for (size_t i = 0; i < level_hook_count; i++) level_hooks[i].fn(level_hooks[i].state, line, l.level);
    gpio_flags_t edge = l.level ? GPIO_INT_EDGE_RISING : GPIO_INT_EDGE_FALLING;
    return (l.irq & edge) ? BIT(pin) : 0;
}

struct Pending {
    Controller *c;
    uint32_t pins;
};

// Interrupt context: the interrupt lock excludes callback list changes (they take it too).
void run_handlers(void *arg) {
    Pending *p = static_cast<Pending *>(arg);
    const struct device *dev = p->c == &controllers[0] ? &__device_dt_gpio0 : &__device_dt_gpio1;
    for (gpio_callback *cb = p->c->callbacks; cb;) {
        // Read before the handler runs, because removing a callback clears its node and would end
        // the walk early.
        gpio_callback *next = cb->node;
        // Each handler sees only the pins it asked for: mask 0x30 with pending 0x11 gives 0x10.
        if (cb->pin_mask & p->pins) cb->handler(dev, cb, cb->pin_mask & p->pins);
        cb = next;
    }
}

void deliver_here(Controller &c, uint32_t pins) {
    if (!pins) return;
    Pending p = {&c, pins};
    // p can live on the stack because tw_irq_run finishes the handlers before it returns.
    tw_irq_run(run_handlers, &p);
}

void deliver_later(Controller &c, uint32_t pins) {
    if (!pins) return;
    // The handlers run after this function has returned, so Pending goes on the heap and the
    // lambda frees it when they are done.
    tw_irq_post(
        [](void *arg) {
            run_handlers(arg);
            delete static_cast<Pending *>(arg);
        },
        new Pending{&c, pins});
}

Controller *ctrl(const struct device *port) { return port ? static_cast<Controller *>(port->data) : nullptr; }

// The controller of a firmware call, or null with *err set.
Controller *usable(const struct device *port, int *err) {
    Controller *c = ctrl(port);
    // The pointer is compared with the two known controllers before it is dereferenced, which
    // keeps out devices of other drivers.
    if (!c || (c != &controllers[0] && c != &controllers[1])) {
        *err = -TW_EINVAL;
        return nullptr;
    }
    if (!c->ready) {
        *err = -TW_ENODEV;
        return nullptr;
    }
    return c;
}

int set_bits(const struct device *port, gpio_port_pins_t pins, bool value) {
    int err;
    Controller *c = usable(port, &err);
    if (!c) return err;
    uint32_t fired = 0;
    {
        std::lock_guard<std::mutex> g(gpio_lock);
        for (unsigned pin = 0; pin < c->count; pin++) {
            // The output bit is stored even when the line is not an output; the level then stays
            // put, and the bit takes effect once the line is configured as one. Pins at or above
            // count are ignored.
            if (pins & BIT(pin)) fired |= change(*c, pin, [&](Line &l) { l.out = value; });
        }
    }
    // One delivery for the whole port write: a handler watching two pins that changed together
    // gets both in a single call.
    deliver_later(*c, fired);
    return 0;
}

struct Name {
    const char *name;
    // Port * 32 + pin, so 36 is P1_04.
    unsigned line;
};
// The DK's Arduino header labels.
constexpr Name header_names[] = {
    {"A0", 4},   {"A1", 5},   {"A2", 6},   {"A3", 7},   {"A4", 25},  {"A5", 26},  {"D0", 32}, {"D1", 33},
    {"D2", 36},  {"D3", 37},  {"D4", 38},  {"D5", 39},  {"D6", 40},  {"D7", 41},  {"D8", 42}, {"D9", 43},
    {"D10", 44}, {"D11", 45}, {"D12", 46}, {"D13", 47}, {"D14", 34}, {"D15", 35},
};

}  // namespace

extern const struct device __device_dt_gpio0 = {"gpio0", nullptr, &controllers[0]};
extern const struct device __device_dt_gpio1 = {"gpio1", nullptr, &controllers[1]};

namespace tw {
bool gpio_device_ready(const struct device *dev, bool *is_gpio) {
    *is_gpio = dev == &__device_dt_gpio0 || dev == &__device_dt_gpio1;
    // The test on is_gpio comes first, so ctrl(dev) is dereferenced only for this driver's own
    // devices; a null dev gives false.
    return *is_gpio && ctrl(dev)->ready;
}
}  // namespace tw

// ---- driver calls ------------------------------------------------------------------------------
int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    int err;
    Controller *c = usable(port, &err);
    if (!c) return err;
    if (pin >= c->count || ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN))) return -TW_EINVAL;
    uint32_t fired;
    {
        std::lock_guard<std::mutex> g(gpio_lock);
        // An injected error returns before change(), so the line keeps its old configuration and
        // level.
        if (c->lines[pin].fail) return c->lines[pin].fail;
        fired = change(*c, pin, [&](Line &l) {
            // The init flags act once on the output bit and are not kept. Without either, the bit
            // keeps its last value; with both, high wins because it is applied last. Active-low is
            // dropped as levels here are raw.
            l.flags = flags & ~(GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_HIGH | GPIO_ACTIVE_LOW);
            if (flags & GPIO_OUTPUT_INIT_LOW) l.out = false;
            if (flags & GPIO_OUTPUT_INIT_HIGH) l.out = true;
        });
    }
    deliver_later(*c, fired);
    return 0;
}

int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value) {
    int err;
    Controller *c = usable(port, &err);
    if (!c) return err;
    std::lock_guard<std::mutex> g(gpio_lock);
    uint32_t v = 0;
    for (unsigned pin = 0; pin < c->count; pin++) {
        if (c->lines[pin].level) v |= BIT(pin);
    }
    *value = v;
    return 0;
}

int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    gpio_port_value_t v;
    int err = gpio_port_get_raw(port, &v);
    if (err) return err;
    // The shift below needs a pin within the port. The port itself was vetted by
    // gpio_port_get_raw, so ctrl(port) is not null here.
    if (pin >= ctrl(port)->count) return -TW_EINVAL;
    return (v >> pin) & 1;
}

int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins) { return set_bits(port, pins, true); }
int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins) { return set_bits(port, pins, false); }

int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    int err;
    Controller *c = usable(port, &err);
    if (!c) return err;
    if (pin >= c->count) return -TW_EINVAL;
    std::lock_guard<std::mutex> g(gpio_lock);
    // GPIO_INT_DISABLE wins over any edge bits. Enabling an edge raises nothing for the present
    // level; only a later change does.
    c->lines[pin].irq = (flags & GPIO_INT_DISABLE) ? 0 : (flags & GPIO_INT_EDGE_BOTH);
    return 0;
}

namespace {
struct ListChange {
    Controller *c;
    gpio_callback *cb;
    bool add;
    int result;
};
// Interrupt context, so that no handler walks the list meanwhile.
void change_list(void *arg) {
    ListChange *x = static_cast<ListChange *>(arg);
    // link addresses the pointer that leads to the current node, so unlinking the head and
    // unlinking a later node are the same assignment.
    gpio_callback **link = &x->c->callbacks;
    while (*link && *link != x->cb) link = &(*link)->node;
    bool present = *link != nullptr;
    // Adding a callback twice or removing an absent one is refused. Linking the head a second time
    // would make its node point to itself, and run_handlers would never finish.
    if (x->add == present) {
        x->result = -TW_EINVAL;
    } else if (x->add) {
        // New callbacks go to the front, so the newest handler runs first.
        x->cb->node = x->c->callbacks;
        x->c->callbacks = x->cb;
    } else {
        *link = x->cb->node;
        x->cb->node = nullptr;
    }
}
int list_call(const struct device *port, gpio_callback *cb, bool add) {
    int err;
    Controller *c = usable(port, &err);
    if (!c) return err;
    if (!cb) return -TW_EINVAL;
    ListChange x = {c, cb, add, 0};
    tw_irq_run(change_list, &x);
    return x.result;
}
}  // namespace

int gpio_add_callback(const struct device *port, struct gpio_callback *cb) { return list_call(port, cb, true); }
int gpio_remove_callback(const struct device *port, struct gpio_callback *cb) { return list_call(port, cb, false); }

// ---- host side ---------------------------------------------------------------------------------
int tw_gpio_line_by_name(const std::string &name) {
    for (const Name &n : header_names) {
        if (name == n.name) return int(n.line);
    }
    unsigned port, pin;
    char tail;
    if (name.size() == 5 && sscanf(name.c_str(), "P%1u_%2u%c", &port, &pin, &tail) == 2 && name[3] >= '0' && port < 2 &&
        pin < controllers[port].count) {
        return int(port * 32 + pin);
    }
    return -1;
}

std::string tw_gpio_line_name(unsigned line) {
    char name[16];
    snprintf(name, sizeof name, "P%u_%02u", (line / 32) & 1, line % 32);
    return name;
}

tw_gpio_state tw_gpio_get(unsigned line) {
    std::lock_guard<std::mutex> g(gpio_lock);
    Controller &c = controllers[line / 32 & 1];
    if (line % 32 >= c.count) return {0, TW_GPIO_FLOATING, "disconnected"};
    Line &l = c.lines[line % 32];
    resolve(l);
    return state_of(l);
}

void tw_gpio_drive(unsigned line, int level) {
    Controller &c = controllers[line / 32 & 1];
    if (line % 32 >= c.count) return;
    uint32_t fired;
    {
        std::lock_guard<std::mutex> g(gpio_lock);
        // Any negative level releases the line and any positive one counts as 1.
        fired = change(c, line % 32, [&](Line &l) { l.external = level < 0 ? -1 : level ? 1 : 0; });
    }
    // The lock has been released, so handlers can read levels; they have run by the time this
    // function returns.
    deliver_here(c, fired);
}

void tw_gpio_set_watch_hook(void (*hook)(uint64_t, unsigned, const tw_gpio_state &)) {
    std::lock_guard<std::mutex> g(gpio_lock);
    // Taking the lock waits for a running hook, so the old one is not called after this returns.
    // Null turns watching off.
    watch_hook = hook;
}

void tw_gpio_fail_configure(unsigned line, int err) {
    std::lock_guard<std::mutex> g(gpio_lock);
    // The value is returned unchanged by gpio_pin_configure until it is set back to 0.
    controllers[line / 32 & 1].lines[line % 32].fail = err;
}

void tw_gpio_set_ready(unsigned port, bool ready) {
    std::lock_guard<std::mutex> g(gpio_lock);
    controllers[port & 1].ready = ready;
}

void tw_gpio_reset_for_tests(void) {
    std::lock_guard<std::mutex> g(gpio_lock);
    for (Controller &c : controllers) {
        for (Line &l : c.lines) {
            // external has to be set to -1 explicitly, since 0 would mean driven low from outside.
            l = Line{0, false, -1, 0, 0, TW_GPIO_FLOATING, 0};
        }
        c.callbacks = nullptr;
        c.ready = true;
    }
    level_hook_count = 0;
}

void tw_gpio_add_level_hook(void (*hook)(void *state, unsigned line, int level), void *state) {
    std::lock_guard<std::mutex> g(gpio_lock);
    // Hooks beyond the sixteenth are not stored. tw_gpio_reset_for_tests empties the table, so
    // they must be added again after it.
    if (level_hook_count < MAX_LEVEL_HOOKS) level_hooks[level_hook_count++] = {hook, state};
}

uint64_t tw_gpio_levels(void) {
    std::lock_guard<std::mutex> g(gpio_lock);
    uint64_t levels = 0;
    for (unsigned n = 0; n < TW_GPIO_LINES; n++) {
        // Bit n stands for line n: P1_02 high sets bit 34.
        if (controllers[n / 32].lines[n % 32].level) levels |= uint64_t(1) << n;
    }
    return levels;
}

namespace {
// Power-on state: every line disconnected and not driven from outside.
struct PowerOn {
    // Runs during static initialisation, after the tables and the mutex defined above it.
    // Zero-filled lines alone would start out as driven low from outside.
    PowerOn() { tw_gpio_reset_for_tests(); }
} power_on;
}  // namespace
