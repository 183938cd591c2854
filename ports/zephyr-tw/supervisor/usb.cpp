// USB device set-up and the mass-storage disk driver.
//
// The disk driver runs on the USB stack's mass-storage thread while the main thread uses the FAT
// engine; block access is serialised by the flash block store's mutex, and the copy of host data
// into the engine's sector window is made under the same mutex.
#include "supervisor/usb.h"

#include <string.h>

#include "supervisor/internal_flash.h"
#include "rtos/device.h"
#include "rtos/sys.h"
#include "rtos/usb.h"
#include "supervisor/shared/reload.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "shared-module/usb_cdc/__init__.h"
#include "supervisor/port.h"

#ifndef TW_USB_VID
#define TW_USB_VID 0x2fe3
#endif
#ifndef TW_USB_PID
#define TW_USB_PID 0x0100
#endif
#ifndef TW_USB_MAX_POWER
#define TW_USB_MAX_POWER 125  // 2 mA units: 250 mA
#endif

namespace {

// Must equal FLASH_BLOCK_SIZE, because block numbers and counts go to the flash store without any
// rescaling.
constexpr uint32_t BLOCK = 512;
// The disk entry points return 0 or one of these negative codes, while the hooks report failure as
// any non-zero value, so each entry point translates.
constexpr int DISK_EIO = -5;
constexpr int DISK_ENOTSUP = -134;

USBD_DEVICE_DEFINE(main_usbd, "zephyr_udc0", TW_USB_VID, TW_USB_PID);
USBD_DESC_LANG_DEFINE(main_lang);
USBD_DESC_MANUFACTURER_DEFINE(main_mfr, "Nordic Semiconductor");
USBD_DESC_PRODUCT_DEFINE(main_product, "nRF7002 DK");
USBD_CONFIGURATION_DEFINE(main_fs_config, 0, TW_USB_MAX_POWER);

// ---- the default drive: the flash block store behind a synthesized MBR ----
bool default_present(void) { return true; }
bool default_writable(void) { return true; }
bool default_lock(void) { return true; }
// One more than the flash holds, because block 0 is the synthesized MBR and flash block n appears
// to the host as n + 1. With 100 flash blocks the host sees 101, and its block 100 is flash block
// 99.
uint32_t default_block_count(void) { return supervisor_flash_get_block_count() + 1; }

// Builds a one-partition table in the first entry, at offset 446: type 6, starting at block 1, as
// long as the flash store. The zeroed rest leaves the boot flag clear and the other three entries
// empty.
void synthesize_mbr(uint8_t *block) {
    memset(block, 0, BLOCK);
    uint32_t count = supervisor_flash_get_block_count();
    uint8_t *entry = block + 446;
    // The CHS fields carry no real geometry; saturated to 0xff they leave the host to use the LBA
    // fields written below.
    uint8_t chs = count ? 0xff : 0;
    entry[1] = entry[2] = entry[3] = chs;
    entry[4] = 6;
    entry[5] = entry[6] = entry[7] = chs;
    uint32_t start = 1;
    // Start and length are stored low byte first: a count of 0x1234 becomes 34 12 00 00.
    for (int i = 0; i < 4; i++) {
        entry[8 + i] = uint8_t(start >> (8 * i));
        entry[12 + i] = uint8_t(count >> (8 * i));
    }
    block[510] = 0x55;
    block[511] = 0xaa;
}

// A read that starts at block 0 is split: for count 3, dest gets the MBR and dest + 512 onwards
// gets flash blocks 0 and 1. Other reads just shift down by one.
uint32_t default_read(uint8_t *dest, uint32_t block, uint32_t count) {
    if (count == 0) return 0;
    if (block == 0) {
        synthesize_mbr(dest);
        return count == 1 ? 0 : supervisor_flash_read_blocks(dest + BLOCK, 0, count - 1);
    }
    return supervisor_flash_read_blocks(dest, block - 1, count);
}

// A longer write starting at block 0 is refused whole, before any flash block changes.
uint32_t default_write(const uint8_t *src, uint32_t block, uint32_t count) {
    if (count == 0) return 0;
    if (block == 0) return count == 1 ? 0 : 1;  // the MBR is synthesized: a write of it alone is ignored
    return supervisor_flash_write_blocks(src, block - 1, count);
}

bool default_sync(void) { return port_internal_flash_flush() == 0; }
FATFS *default_volume(void) { return nullptr; }

void usb_autoreload_suspend(void) { autoreload_suspend(AUTORELOAD_SUSPEND_USB); }
void usb_autoreload_resume(void) { autoreload_resume(AUTORELOAD_SUSPEND_USB); }

// The initialisers are positional, so their order must follow the fields of usb_msc_hooks_t. The
// last three are tested for null before use; the others are called unconditionally, so a
// replacement table must fill them.
constexpr usb_msc_hooks_t default_hooks = {
    default_present, default_writable, default_lock,           default_block_count,   default_read,       default_write,
    default_sync,    default_volume,   usb_autoreload_suspend, usb_autoreload_resume, autoreload_trigger,
};

const usb_msc_hooks_t *hooks = &default_hooks;
// Set by a status query that obtains the lock and required by usb_msc_disk_write, so writes fail
// until such a query has succeeded.
volatile bool locked;
// Collects over any number of writes whether one reached the FAT or beyond; the next sync consumes
// it, so a batch of writes asks for one reload.
volatile bool content_write;

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// The casts come before the shifts because a top byte of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t le32(const uint8_t *p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The first FAT sector in the block view: from the mounted volume, else from the partition's boot
// sector. 0 when unknown (then every write counts as content).
uint32_t fat_start(void) {
    // A zero fs_type marks a volume that is not mounted, whose fatbase means nothing; the search
    // then falls through to the sectors.
    if (FATFS *fs = hooks->volume()) {
        if (fs->fs_type) return fs->fatbase;
    }
    // These two buffers take 1 KiB of the calling thread's stack.
    uint8_t mbr[BLOCK], boot[BLOCK];
    if (hooks->read_blocks(mbr, 0, 1) != 0) return 0;
    uint32_t part = le32(mbr + 446 + 8);
    if (part == 0 || hooks->read_blocks(boot, part, 1) != 0) return 0;
    // exFAT stores its FAT offset at byte 80, relative to the partition. FAT12/16/32 instead place
    // the FAT right after the reserved sectors counted at byte 14: partition 1 with 1 reserved
    // sector gives 2.
    if (memcmp(boot + 3, "EXFAT   ", 8) == 0) return part + le32(boot + 80);
    uint16_t reserved = le16(boot + 14);
    return reserved ? part + reserved : 0;
}

// The engine's window holds a copy of one sector; if the host just rewrote it, the copy must
// follow, or the engine's next write-back of the window would put the old sector back.
void refresh_window(const uint8_t *buffer, uint32_t first, uint32_t count) {
    FATFS *fs = hooks->volume();
    if (!fs || !fs->fs_type) return;
    supervisor_flash_lock();
    uint32_t sect = fs->winsect;
    // 0 and 0xffffffff count as no sector loaded. Subtracting first avoids overflow in first +
    // count. With first 10, count 4 and window sector 12, the copy starts 1024 bytes into the
    // buffer.
    if (sect != 0 && sect != 0xffffffffu && sect >= first && sect - first < count) {
        memcpy(fs->win, buffer + (sect - first) * BLOCK, BLOCK);
    }
    supervisor_flash_unlock();
}

// ---- the disk-access record the mass-storage class finds by name ----
int disk_init(disk_info *) {
    printk("Initializing disk\n");
    return 0;
}
// The wrappers ignore their disk_info, since the state lives in the hooks and flags above; one
// disk is served.
int disk_status(disk_info *) { return usb_msc_disk_status(); }
int disk_read(disk_info *, uint8_t *buffer, uint32_t first, uint32_t count) {
    return usb_msc_disk_read(buffer, first, count);
}
int disk_write(disk_info *, const uint8_t *buffer, uint32_t first, uint32_t count) {
    return usb_msc_disk_write(buffer, first, count);
}
int disk_ioctl(disk_info *, uint8_t command, void *out) { return usb_msc_disk_ioctl(command, out); }

constexpr disk_operations disk_ops = {disk_init, disk_status, disk_read, disk_write, disk_ioctl};
disk_info fenlock_disk = {nullptr, "FENLOCK", &disk_ops};

bool initialized;

// ---- the serial channels ----
constexpr uint32_t CHANNEL_BUFFER = 128;
usb_cdc_serial_obj_t usb_cdc_console_obj;
usb_cdc_serial_obj_t usb_cdc_data_obj;
bool console_built;

// The channel over its CDC-ACM UART device, with a receive buffer from the port heap; false
// (no channel) without the device or the memory. A second set-up reuses the first buffer.
bool build_channel(usb_cdc_serial_obj_t *obj, const char *device_name) {
    static uint8_t *buffers[2];
    // A reference to the static slot, so the allocation below is remembered for the next set-up.
    // The device is checked first, so a missing one costs no heap.
    uint8_t *&buffer = buffers[obj == &usb_cdc_console_obj ? 0 : 1];
    const struct device *dev = device_get_binding(device_name);
    if (dev == nullptr || !device_is_ready(dev)) return false;
    if (buffer == nullptr) buffer = static_cast<uint8_t *>(port_malloc(CHANNEL_BUFFER, false));
    if (buffer == nullptr) return false;
    common_hal_usb_cdc_serial_construct_from_device(obj, dev, CHANNEL_BUFFER, buffer);
    return true;
}

void setup_channels(bool console, bool data) {
    console_built = console && build_channel(&usb_cdc_console_obj, "cdc_acm_uart0");
    // None is published for a channel that is off or could not be built, which also replaces the
    // object of an earlier set-up.
    usb_cdc_set_console(console_built ? OV_OBJ_FROM_PTR(&usb_cdc_console_obj) : ov_const_none);
    bool data_built = data && build_channel(&usb_cdc_data_obj, "cdc_acm_uart1");
    usb_cdc_set_data(data_built ? OV_OBJ_FROM_PTR(&usb_cdc_data_obj) : ov_const_none);
}

}  // namespace

// The object exists even when it was not constructed, so the flag decides whether callers may have
// it.
usb_cdc_serial_obj_t *usb_cdc_serial_get_console(void) { return console_built ? &usb_cdc_console_obj : nullptr; }

// Stores the pointer, not a copy: the table must stay valid while it is installed. Null restores
// the default drive.
void usb_msc_set_hooks(const usb_msc_hooks_t *h) { hooks = h ? h : &default_hooks; }

// Besides reporting, this is where the host acquires the drive lock. A refused lock reads as
// write-protected and is tried again at the next query.
int usb_msc_disk_status(void) {
    if (!hooks->present()) {
        printk("Status: No media\n");
        return DISK_STATUS_NOMEDIA;
    }
    if (!hooks->writable_by_usb()) {
        printk("Status: Read-only\n");
        return DISK_STATUS_WR_PROTECT;
    }
    if (locked) return DISK_STATUS_OK;
    if (hooks->lock()) {
        locked = true;  // kept while the board runs
        return DISK_STATUS_OK;
    }
    printk("Status: Locked\n");
    return DISK_STATUS_WR_PROTECT;
}

int usb_msc_disk_read(uint8_t *buffer, uint32_t first, uint32_t count) {
    uint32_t total = hooks->block_count();
    // Comparing count with total - first cannot wrap as first + count could. With 101 blocks,
    // first 100 and count 1 passes, while count 2 fails.
    if (first > total || count > total - first || !hooks->present()) return DISK_EIO;
    return hooks->read_blocks(buffer, first, count) == 0 ? 0 : DISK_EIO;
}

int usb_msc_disk_write(const uint8_t *buffer, uint32_t first, uint32_t count) {
    uint32_t total = hooks->block_count();
    if (first > total || count > total - first) return DISK_EIO;
    // The host writes only while the write rules give the drive to it and it holds the lock.
    if (!hooks->present() || !hooks->writable_by_usb() || !locked) return DISK_EIO;
    // Suspended before the first block changes, so that a reload does not start amid the host's
    // transfer; CTRL_SYNC resumes it.
    if (hooks->autoreload_suspend) hooks->autoreload_suspend();
    if (hooks->write_blocks(buffer, first, count) != 0) return DISK_EIO;
    refresh_window(buffer, first, count);
    if (count > 0) {
        // Looked up after the write, so a boot sector just rewritten is judged by its new
        // contents. With the FAT at 2, writing block 1 alone gives 2 > 2 and is not content;
        // writing block 2 gives 3 > 2 and is.
        uint32_t fat = fat_start();
        if (first + count > fat) content_write = true;  // the write reaches the FAT or beyond
    }
    return 0;
}

int usb_msc_disk_ioctl(uint8_t command, void *out) {
    switch (command) {
        case DISK_IOCTL_GET_SECTOR_COUNT: *static_cast<uint32_t *>(out) = hooks->block_count(); return 0;
        case DISK_IOCTL_GET_SECTOR_SIZE: *static_cast<uint32_t *>(out) = BLOCK; return 0;
        case DISK_IOCTL_CTRL_SYNC: {
            // The cache is written back before autoreload resumes and is triggered, so the
            // reloaded program finds the host's data in flash. A failed write-back still resumes
            // and triggers, but is reported to the host.
            bool ok = hooks->sync();
            if (hooks->autoreload_resume) hooks->autoreload_resume();
            if (content_write) {
                content_write = false;
                if (hooks->autoreload_trigger) hooks->autoreload_trigger();
            }
            return ok ? 0 : DISK_EIO;
        }
        default: printk("Unsupported disk ioctl %02x\n", command); return DISK_ENOTSUP;
    }
}

// Unlinks the static descriptors and configuration so that usb_init can add them again. The
// installed hooks and the channel buffers are kept.
void usb_msc_reset_for_tests(void) {
    locked = false;
    content_write = false;
    initialized = false;
    console_built = false;
    main_usbd.descs = nullptr;
    main_usbd.fs_config = nullptr;
    main_usbd.n_classes = 0;
    main_usbd.class_code = main_usbd.subclass = main_usbd.protocol = 0;
    main_usbd.self_powered = main_usbd.initialized = main_usbd.enabled = false;
    main_usbd.msg_cb = nullptr;
    main_lang.next = main_mfr.next = main_product.next = nullptr;
    main_fs_config.added = false;
}

// Follows the cable on controllers that sense VBUS; on the others usb_init enables the device
// itself.
static void msg_cb(usbd_context *const ctx, const usbd_msg *const msg) {
    if (!usbd_can_detect_vbus(ctx)) return;
    if (msg->type == USBD_MSG_VBUS_READY) usbd_enable(ctx);
    if (msg->type == USBD_MSG_VBUS_REMOVED) usbd_disable(ctx);
}

// Attaches the class to configuration 1, so the configuration must have been added before.
static bool register_class(const char *name) {
    printk("Registering Full-Speed cdc_acm class\n");
    if (usbd_register_class(&main_usbd, name, USBD_SPEED_FS, 1) != 0) {
        printk("Failed to add register classes\n");
        return false;
    }
    return true;
}

void usb_init(void) {
    if (initialized) return;
    // Set before the first step, so a set-up that fails partway is not repeated by a later call.
    initialized = true;
    printk("Initializing USB\n");
    printk("Adding language descriptor\n");
    if (usbd_add_descriptor(&main_usbd, &main_lang) != 0 || usbd_add_descriptor(&main_usbd, &main_mfr) != 0 ||
        usbd_add_descriptor(&main_usbd, &main_product) != 0) {
        printk("Failed to initialize descriptors\n");
        return;
    }
    // Sampled once, so the channels built and the classes registered below follow the same choice.
    bool console = usb_cdc_console_enabled(), data = usb_cdc_data_enabled();
    usb_cdc_devices_built();
    setup_channels(console, data);
    int err = disk_access_register(&fenlock_disk);
    if (err != 0) {
        printk("Failed to register disk access %d\n", err);
        return;
    }
    printk("Adding Full-Speed configuration\n");
    if (usbd_add_configuration(&main_usbd, USBD_SPEED_FS, &main_fs_config) != 0) {
        printk("Failed to add Full-Speed configuration\n");
        return;
    }
    if (console && !register_class("cdc_acm_0")) return;
    if (data && !register_class("cdc_acm_1")) return;
    err = usbd_register_class(&main_usbd, "msc_0", USBD_SPEED_FS, 1);
    if (err != 0) {
        printk("Failed to add register MSC class %d\n", err);
        return;
    }
    // The USB code for a device whose functions are grouped by interface association, needed
    // because each CDC function spans two interfaces.
    usbd_device_set_code_triple(&main_usbd, USBD_SPEED_FS, 0xef, 0x02, 0x01);
    printk("Setting self powered\n");
    usbd_self_powered(&main_usbd, false);
    printk("Registering callback\n");
    usbd_msg_register_cb(&main_usbd, msg_cb);
    printk("usbd_init\n");
    if ((err = usbd_init(&main_usbd)) != 0) {
        printk("Failed to initialize device support %d\n", err);
        return;
    }
    printk("USB initialized\n");
    // With VBUS sensing, msg_cb enables the device when power appears; enabling here is for
    // controllers without it.
    if (usbd_can_detect_vbus(&main_usbd)) return;
    if ((err = usbd_enable(&main_usbd)) != 0) {
        printk("Failed to enable device support %d\n", err);
        return;
    }
    printk("usbd enabled\n");
}

bool usb_connected(void) { return false; }
void usb_disconnect(void) {}
