"""The Wine session and the console wrapper clean up after themselves and report truly.

Run: python3 test_session.py WINDOW_DRIVER.exe CONTROLS_PROBE.exe EXIT_CODE_PROBE.exe
"""

import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402

DRIVER = PROBE = EXIT_CODE_PROBE = None
HERE = os.path.dirname(os.path.abspath(__file__))


def processes_with_environment(entry):
    """Pids of the live processes whose environment holds entry (such as WINEPREFIX=...)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if entry.encode() in environment and state != "Z":
            found.append(int(pid))
    return found


class SessionTest(unittest.TestCase):
    def test_a_failing_test_still_ends_everything_it_started(self):
        with self.assertRaises(RuntimeError):
            with wine_session.WineSession(DRIVER) as s:
                workdir, prefix, xvfb = s.workdir, s.prefix, s._xvfb
                s.start(PROBE).window("Driver probe")
                self.assertTrue(processes_with_environment(f"WINEPREFIX={prefix}"),
                                "the prefix's processes carry its name")
                raise RuntimeError("a test fails with the program still open")
        self.assertFalse(os.path.exists(workdir), "the session's folder and prefix are gone")
        self.assertIsNotNone(xvfb.poll(), "Xvfb has ended")
        self.assertEqual(processes_with_environment(f"WINEPREFIX={prefix}"), [],
                         "processes of the prefix left running")

    def test_the_console_wrapper_passes_the_exit_code_on(self):
        result = subprocess.run(
            ["bash", os.path.join(HERE, "run-in-wine.sh"), EXIT_CODE_PROBE, "7"],
            capture_output=True, text=True, timeout=wine_session.BOOT_TIMEOUT + 60)
        self.assertEqual(result.returncode, 7, result.stdout + result.stderr)


if __name__ == "__main__":
    DRIVER, PROBE, EXIT_CODE_PROBE = wine_session.paths_from_argv(
        "WINDOW_DRIVER", "CONTROLS_PROBE", "EXIT_CODE_PROBE")
    unittest.main(verbosity=2)
