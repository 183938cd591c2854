# DigitalInOut: direction, pull and drive-mode rules with their messages, deinit on every member.
import board
import digitalio
from digitalio import DigitalInOut, Direction, DriveMode, Pull


def attempt(label, f):
    try:
        r = f()
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e)


print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, DriveMode.OPEN_DRAIN, Pull.UP, Pull.DOWN)
print(list(digitalio.__dict__))
d = DigitalInOut(board.D2)
print(d.direction, d.pull, d.value)
attempt("drive_mode of an input", lambda: d.drive_mode)
attempt("set drive_mode of an input", lambda: setattr(d, "drive_mode", DriveMode.OPEN_DRAIN))
attempt("set value of an input", lambda: setattr(d, "value", True))
attempt("switch_to_input(pull=5)", lambda: d.switch_to_input(pull=5))
attempt("pull = 'up'", lambda: setattr(d, "pull", "up"))
d.switch_to_input(pull=Pull.DOWN)
print(d.pull, d.value)
d.pull = Pull.UP
print(d.pull, d.value)  # a pull-up reads 1 when nothing drives the line
d.pull = None
print(d.pull)
attempt("direction = 3", lambda: setattr(d, "direction", 3))
d.switch_to_output(True)
print(d.direction, d.value, d.drive_mode)
attempt("pull of an output", lambda: d.pull)
attempt("set pull of an output", lambda: setattr(d, "pull", Pull.UP))
d.value = 0
print(d.value)
d.value = [1]
print(d.value)
d.drive_mode = DriveMode.OPEN_DRAIN
print(d.drive_mode)
d.switch_to_output(drive_mode=DriveMode.OPEN_DRAIN)
print(d.drive_mode, d.value)
d.switch_to_output(drive_mode=5)  # anything but OPEN_DRAIN is push-pull
print(d.drive_mode)
d.direction = Direction.INPUT
print(d.direction, d.pull)
d.direction = Direction.OUTPUT
print(d.direction, d.value, d.drive_mode)
# Two objects on one pin coexist (making one configures the pin as an input): the output drives
# what the other one reads.
e = DigitalInOut(board.D2)
d.switch_to_output(True)
print(e.value)
d.value = False
print(e.value)
# Active-low lines: a released button (pull-up, line high) reads False.
button = DigitalInOut(board.PUSH_BUTTON_1)
button.switch_to_input(pull=Pull.UP)
print(button.value)
attempt("DigitalInOut()", lambda: DigitalInOut())
attempt("DigitalInOut(3)", lambda: DigitalInOut(3))
attempt("DigitalInOut(board.D2, board.D3)", lambda: DigitalInOut(board.D2, board.D3))
with DigitalInOut(board.D3) as w:
    print(w.direction)
attempt("after with", lambda: w.value)
d.deinit()
d.deinit()  # deinit twice is fine
for name in ("direction", "value", "drive_mode", "pull"):
    attempt("deinit " + name, lambda: getattr(d, name))
    attempt("deinit set " + name, lambda: setattr(d, name, None))
attempt("deinit switch_to_output", lambda: d.switch_to_output())
attempt("deinit switch_to_input", lambda: d.switch_to_input())
attempt("deinit __enter__", lambda: d.__enter__())
