// USB device stack and disk access (stand-in).
//
// The device stack records the descriptors, the configuration and the classes registered with it
// (tests read them back through tw_usb_* in tw_standin.h). The CDC-ACM classes carry the channels
// "cdc_acm_uart0" / "cdc_acm_uart1" (see rtos/uart.h). The mass-storage class "msc_0" serves the
// disk registered under the mass-storage disk name to the computer: on the simulated board the
// computer reaches it as an NBD export, served by the mass-storage thread once the device is
// enabled. Its identity (vendor, product, revision) is fixed by the stack's build settings.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// ---- disk access -------------------------------------------------------------------------------
enum {
    DISK_STATUS_OK = 0x00,
    DISK_STATUS_UNINIT = 0x01,
    DISK_STATUS_NOMEDIA = 0x02,
    DISK_STATUS_WR_PROTECT = 0x04,
};
enum {
    DISK_IOCTL_GET_SECTOR_COUNT = 1,
    DISK_IOCTL_GET_SECTOR_SIZE = 2,
    DISK_IOCTL_GET_ERASE_BLOCK_SZ = 4,
    DISK_IOCTL_CTRL_SYNC = 5,
    DISK_IOCTL_CTRL_INIT = 6,
    DISK_IOCTL_CTRL_DEINIT = 7,
};

struct disk_info;
struct disk_operations {
    int (*init)(struct disk_info *disk);
    int (*status)(struct disk_info *disk);
    int (*read)(struct disk_info *disk, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*write)(struct disk_info *disk, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*ioctl)(struct disk_info *disk, uint8_t cmd, void *buff);
};
struct disk_info {
    struct disk_info *next;  // the registry's list
    const char *name;
    const struct disk_operations *ops;
};

// 0, -EINVAL for a record without a name or operations, -EINVAL when the name is taken.
int disk_access_register(struct disk_info *disk);
int disk_access_unregister(struct disk_info *disk);

// ---- device stack ------------------------------------------------------------------------------
enum usbd_speed { USBD_SPEED_FS = 1, USBD_SPEED_HS = 2 };
enum usbd_str_desc_utype {
    USBD_DUT_STRING_LANG = 0,
    USBD_DUT_STRING_MANUFACTURER = 1,
    USBD_DUT_STRING_PRODUCT = 2,
    USBD_DUT_STRING_SERIAL_NUMBER = 3
};
enum usbd_msg_type {
    USBD_MSG_VBUS_READY = 1,
    USBD_MSG_VBUS_REMOVED = 2,
    USBD_MSG_RESET = 3,
    USBD_MSG_SUSPEND = 4,
    USBD_MSG_RESUME = 5,
    USBD_MSG_CONFIGURATION = 6
};

struct usbd_desc_node {
    struct usbd_desc_node *next;
    uint8_t type;      // enum usbd_str_desc_utype
    const char *text;  // null for the language descriptor
    uint16_t lang;     // the language descriptor's language id
};
#define USBD_DESC_LANG_DEFINE(name) struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_LANG, nullptr, 0x0409}
#define USBD_DESC_MANUFACTURER_DEFINE(name, str) \
    struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_MANUFACTURER, (str), 0}
#define USBD_DESC_PRODUCT_DEFINE(name, str) struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_PRODUCT, (str), 0}

enum { USB_SCD_SELF_POWERED = 0x40, USB_SCD_REMOTE_WAKEUP = 0x20 };
struct usbd_config_node {
    uint8_t attributes;
    uint8_t max_power;  // in 2 mA units
    bool added;
};
#define USBD_CONFIGURATION_DEFINE(name, attrib, power) struct usbd_config_node name = {(attrib), (power), false}

struct usbd_context;
struct usbd_msg {
    enum usbd_msg_type type;
    int status;
};
typedef void (*usbd_msg_cb_t)(struct usbd_context *const ctx, const struct usbd_msg *const msg);

struct usbd_context {
    const char *controller;  // the device controller's name
    uint16_t vid, pid;
    struct usbd_desc_node *descs;
    struct usbd_config_node *fs_config;
    const char *classes[4];
    uint8_t n_classes;
    uint8_t class_code, subclass, protocol;
    bool self_powered, initialized, enabled;
    usbd_msg_cb_t msg_cb;
};
#define USBD_DEVICE_DEFINE(name, controller_name, vid, pid) \
    struct usbd_context name = {                            \
        (controller_name), (vid), (pid), nullptr, nullptr, {}, 0, 0, 0, 0, false, false, false, nullptr}

int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *desc);
int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *cfg);
// Classes by instance name: "cdc_acm_0", "cdc_acm_1", "msc_0". -ENOENT for an unknown name,
// -EALREADY when registered before, -EPERM before a configuration was added.
int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg);
int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class, uint8_t subclass,
                                uint8_t protocol);
int usbd_self_powered(struct usbd_context *ctx, bool status);
int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb);
int usbd_init(struct usbd_context *ctx);
int usbd_enable(struct usbd_context *ctx);  // -EPERM before usbd_init
int usbd_disable(struct usbd_context *ctx);
bool usbd_can_detect_vbus(struct usbd_context *ctx);
