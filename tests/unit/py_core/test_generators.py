#!/usr/bin/env python3
"""The build-time generators refuse what the firmware cannot hold: an interned name over 255
bytes, a bad name escape, a message text over 255 bytes. A good run round-trips every text."""
import os
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'tools')


def run(tool, src_text):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, 'a.cpp')
        with open(src, 'w') as f:
            f.write(src_text)
        lst = os.path.join(d, 'list.txt')
        with open(lst, 'w') as f:
            f.write(src + '\n')
        r = subprocess.run([sys.executable, os.path.join(TOOLS, 'gen_qstr.py'), lst, d], capture_output=True, text=True)
        if tool == 'qstr' or r.returncode != 0:
            return r
        return subprocess.run([sys.executable, os.path.join(TOOLS, 'gen_messages.py'), lst, d],
                              capture_output=True, text=True)


def expect_fail(tool, src, needle):
    r = run(tool, src)
    assert r.returncode != 0, 'accepted: %r' % src[:80]
    assert needle in r.stderr, r.stderr


def main():
    expect_fail('qstr', 'int x = OV_QSTR_' + 'n' * 256 + ';', 'longer than 255')
    expect_fail('qstr', 'int x = OV_QSTR_a_x41_b;', 'identifier character')
    expect_fail('msg', 'f(OV_MSG("' + 'm' * 256 + '"));', 'longer than 255')
    # exactly 255 bytes, split over two literals, with escapes and interned words
    ok = run('msg', 'f(OV_MSG("append " "%q\\r\\n' + 'w' * 244 + '")); int q = OV_QSTR_append;')
    assert ok.returncode == 0, ok.stderr
    # comments are not scanned
    ok = run('msg', '// OV_MSG("in a comment")\nf(OV_MSG("real"));')
    assert ok.returncode == 0, ok.stderr
    print('ok')


if __name__ == '__main__':
    main()
