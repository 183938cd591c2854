import microcontroller as m

print(list(m.__dict__))  # the globals in their order
print(m.nvm, m.watchdog)

# The processor: fixed readings, read-only, no constructor; the uid is a fresh 8-byte bytearray
# equal to the UID line of /boot_out.txt.
cpu = m.cpu
print(type(cpu) is m.Processor)
uid = cpu.uid
print(type(uid).__name__, len(uid), uid is not cpu.uid, uid == cpu.uid)
with open("/boot_out.txt") as f:
    lines = [line.strip() for line in f.read().split("\n")]
print("UID:" + "".join("%02X" % b for b in uid) in lines)
print(cpu.frequency, cpu.temperature, cpu.voltage, cpu.reset_reason is m.ResetReason.UNKNOWN)
for name in ("frequency", "reset_reason", "temperature", "uid", "voltage"):
    try:
        setattr(cpu, name, 1)
    except AttributeError:
        print("read-only", name)
try:
    m.Processor()
except TypeError:
    print("no constructor")

# The enums print as module.class.member.
print(repr(m.ResetReason.UNKNOWN), m.RunMode.SAFE_MODE)
for name in ("POWER_ON", "BROWNOUT", "SOFTWARE", "DEEP_SLEEP_ALARM", "RESET_PIN", "WATCHDOG", "UNKNOWN",
             "RESCUE_DEBUG"):
    print(getattr(m.ResetReason, name))
for name in ("UF2", "NORMAL", "SAFE_MODE", "BOOTLOADER"):
    print(getattr(m.RunMode, name))

# Only a RunMode member is a run mode; the modes other than safe mode change nothing here.
for bad in (3, m.ResetReason.UNKNOWN, None):
    try:
        m.on_next_reset(bad)
    except ValueError as e:
        print("ValueError", e)
print(m.on_next_reset(m.RunMode.NORMAL), m.on_next_reset(m.RunMode.BOOTLOADER))

# The critical section nests; every call returns None.
print(m.disable_interrupts(), m.disable_interrupts(), m.enable_interrupts(), m.enable_interrupts())
print(m.delay_us(0), m.delay_us(1000))
try:
    m.delay_us("1")
except TypeError:
    print("delay_us needs an int")
