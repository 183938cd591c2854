# busio.SPI over spi4 with a loopback device selected by D10.
import board
import busio
import digitalio


def attempt(label, f):
    try:
        r = f()
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e)


attempt("busio.SPI(board.D13)", lambda: busio.SPI(board.D13))
attempt("busio.SPI(board.D13, MOSI=board.D11)", lambda: busio.SPI(board.D13, MOSI=board.D11))
attempt("busio.SPI(board.D13, MISO=3)", lambda: busio.SPI(board.D13, MISO=3))
spi = board.SPI()
print(spi.frequency)
attempt("configure without lock", lambda: spi.configure(baudrate=1000000))
attempt("write without lock", lambda: spi.write(b"x"))
print(spi.try_lock())
attempt("polarity 2", lambda: spi.configure(polarity=2))
attempt("phase -1", lambda: spi.configure(phase=-1))
attempt("bits 7", lambda: spi.configure(bits=7))
spi.configure(baudrate=100000)  # the same values keep the record
print(spi.frequency)
spi.configure(baudrate=2000000, phase=1)
print(spi.frequency)
spi.configure(baudrate=2000000, phase=1)
print(spi.frequency)
spi.configure()
print(spi.frequency)
attempt("set frequency", lambda: setattr(spi, "frequency", 5))
cs = digitalio.DigitalInOut(board.D10)
cs.switch_to_output(True)
buf = bytearray(4)
spi.readinto(buf)  # not selected: the bus reads high
print(buf)
cs.value = False
spi.write_readinto(b"abcd", buf)
print(buf)
spi.readinto(buf, write_value=0x5a)
print(buf)
spi.readinto(buf)
print(buf)
out = bytearray(6)
spi.write_readinto(b"012345", out, out_start=2, in_end=4)
print(out)
attempt("unequal slices", lambda: spi.write_readinto(b"0123", out, in_start=1))
spi.write(b"")  # nothing to send
spi.readinto(out, start=3, end=3)
big = bytes(range(256)) * 8
back = bytearray(len(big))
spi.write_readinto(big, back)
print(back == big)
cs.value = True
spi.unlock()
with board.SPI() as s:
    print(s is spi)
