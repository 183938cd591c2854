#!/usr/bin/python3
"""A program that unmounts the drive itself ("/") loses it only for its own run: after a soft
reboot the drive is mounted at "/" again, code.py and the REPL's files are there."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tw_board import Board  # noqa: E402


def main():
    board = Board(sys.argv[1])
    try:
        board.enter_raw()
        out, err = board.exec_raw(b"import storage\n"
                                  b"storage.umount('/')\n"
                                  b"try:\n"
                                  b"    open('/code.py')\n"
                                  b"except OSError as e:\n"
                                  b"    print('gone', e.errno)\n")
        assert out == b"gone 19\r\n" and not err, (out, err)
        board.soft_reboot_raw()
        out, err = board.exec_raw(b"import os\nprint(open('/code.py').read().strip(), 'lib' in os.listdir('/'))\n")
        assert out == b'print("Hello World!") True\r\n' and not err, (out, err)
    finally:
        board.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
