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
from wine_session import wait_until  # noqa: E402

DRIVER = PROBE = EXIT_CODE_PROBE = None
HERE = os.path.dirname(os.path.abspath(__file__))

# Opens a session with the probe running, prints its folder, prefix and Xvfb, and kills itself.
KILLED_SESSION = """
import os, signal, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import wine_session
s = wine_session.WineSession(sys.argv[2])
s.start(sys.argv[3]).window("Driver probe")
print(s.workdir, s.prefix, s._xvfb.pid, sep="\\t", flush=True)
os.kill(os.getpid(), signal.SIGKILL)
"""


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

    def test_what_a_killed_session_left_is_ended_by_the_next(self):
        # A session whose process is killed outright, as ctest does at a time-out.
        child = subprocess.run(
            [sys.executable, "-c", KILLED_SESSION, HERE, DRIVER, PROBE], capture_output=True,
            text=True, timeout=wine_session.BOOT_TIMEOUT + 60)
        self.assertEqual(child.returncode, -9, child.stderr)
        workdir, prefix, xvfb = child.stdout.split("\n")[0].split("\t")
        self.assertTrue(os.path.isdir(prefix), "the killed session left its prefix")
        self.assertTrue(processes_with_environment(f"WINEPREFIX={prefix}"))

        wine_session.sweep_abandoned_sessions()
        self.assertFalse(os.path.exists(workdir), "the abandoned folder and prefix are gone")
        self.assertEqual(processes_with_environment(f"WINEPREFIX={prefix}"), [],
                         "processes of the abandoned prefix")
        wait_until(lambda: not os.path.exists(f"/proc/{xvfb}") or
                   wine_session._start_time(int(xvfb)) is None,
                   what=f"the abandoned Xvfb (pid {xvfb}) to end")

    def test_the_console_wrapper_passes_the_exit_code_on(self):
        result = subprocess.run(
            ["bash", os.path.join(HERE, "run-in-wine.sh"), EXIT_CODE_PROBE, "7"],
            capture_output=True, text=True, timeout=wine_session.BOOT_TIMEOUT + 60)
        self.assertEqual(result.returncode, 7, result.stdout + result.stderr)


if __name__ == "__main__":
    DRIVER, PROBE, EXIT_CODE_PROBE = wine_session.paths_from_argv(
        "WINDOW_DRIVER", "CONTROLS_PROBE", "EXIT_CODE_PROBE")
    unittest.main(verbosity=2)
