"""The web workflow's pages in a real browser: Debian's Chromium driven by playwright-core (npm,
installed by tools/setup into tests/e2e/web/node_modules). Files the browser made are checked on the
drive afterwards; screenshots of every page are kept in the build folder (e2e_web_screenshots)."""
import os
import re
import subprocess
import sys
import unittest

from web_common import PROGRAM, WebBoard, address
from tw_board import unittest_main  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SHOTS = os.path.join(os.path.dirname(os.path.abspath(PROGRAM)), "e2e_web_screenshots")


def firmware_version():
    with open(os.path.join(HERE, "..", "..", "..", "py", "version.h")) as f:
        text = f.read()
    parts = [re.search(rf"#define TW_VERSION_{k} (\d+)", text).group(1) for k in ("MAJOR", "MINOR", "MICRO")]
    return ".".join(parts)


@unittest.skipUnless(os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")) and
                     os.path.exists("/usr/bin/chromium"), "playwright-core or chromium missing (tools/setup)")
class Browser(unittest.TestCase):
    def test_pages(self):
        os.makedirs(SHOTS, exist_ok=True)
        web = WebBoard(address(81))
        try:
            env = dict(os.environ, TW_VERSION=firmware_version())
            run = subprocess.run(["node", os.path.join(HERE, "browser.js"), web.url(""), SHOTS], cwd=HERE, env=env,
                                 capture_output=True, text=True, timeout=120)
            sys.stdout.write(run.stdout)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        finally:
            web.stop()
        self.assertEqual(web.image_read("kept.py"), b"print('edited in the browser')\n")
        self.assertNotIn("gone", web.image_listing())
        for name in ("welcome", "files", "edit", "serial", "code"):
            self.assertTrue(os.path.getsize(os.path.join(SHOTS, name + ".png")) > 1000)
        web.close()


if __name__ == "__main__":
    unittest_main()
