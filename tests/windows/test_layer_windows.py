"""The component layer's own tests on Windows (vcl_win32_test.exe, GoogleTest), run inside a
Wine session with a display: they make windows and answer the error box through the
application's hook, as the Linux layer tests do.

Run: python3 test_layer_windows.py WINDOW_DRIVER.exe VCL_WIN32_TEST.exe
"""

import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402

DRIVER = TEST_EXE = None
SESSION = None


class LayerTest(unittest.TestCase):
    def test_the_layer_tests_pass_in_a_windowed_session(self):
        result = subprocess.run(["wine", TEST_EXE], env=SESSION.env, cwd=SESSION.workdir,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120 * wine_session.TIMEOUT_SCALE)
        output = (result.stdout + result.stderr).decode("utf-8", errors="replace")
        self.assertEqual(result.returncode, 0, output)
        self.assertIn("[  PASSED  ]", output)
        self.assertNotIn("[  FAILED  ]", output)


def setUpModule():
    global SESSION
    SESSION = wine_session.WineSession(DRIVER)


def tearDownModule():
    global SESSION
    if SESSION is not None:
        SESSION.close()
        SESSION = None


if __name__ == "__main__":
    DRIVER, TEST_EXE = wine_session.paths_from_argv("WINDOW_DRIVER", "VCL_WIN32_TEST")
    unittest.main(verbosity=2)
