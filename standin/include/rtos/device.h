// Device handles: each driver instance is a constant record found by its name.
#pragma once

struct device {
    const char *name;
    const void *api;  // the driver's operations
    void *data;       // the driver instance's state
};

// Null when no device of that name exists.
const struct device *device_get_binding(const char *name);
bool device_is_ready(const struct device *dev);
