# The board table, pin identity and printing, and microcontroller.pin.
import board
import microcontroller

print(list(board.__dict__))  # the table's order
print(board.board_id)
print(board.LED is board.D4, board.LED0 is board.GREEN_LED_0, board.PUSH_BUTTON_1 is board.D6)
print(board.LED, repr(board.MCUBOOT_LED0), board.LED1, board.PUSH_BUTTON_2, board.A4)
print(microcontroller.pin.P0_00, microcontroller.pin.P1_06, microcontroller.pin.P0_31)
print(type(board.D4) is microcontroller.Pin, microcontroller.pin.P1_12 is board.D10)
names = [n for n in dir(microcontroller.pin) if n.startswith("P")]
print(len(names), names[0], names[31], names[32], names[-1])
print(list(microcontroller.__dict__)[-4:])
# The bus functions return one singleton each, whatever the alias.
print(board.I2C() is board.I2C1() is board.ARDUINO_I2C(), board.SPI() is board.SPI4(), board.UART() is board.UART0())
print(type(board.I2C()).__name__, type(board.SPI()).__name__, type(board.UART()).__name__)
try:
    microcontroller.Pin()
except TypeError:
    print("Pin has no constructor")
