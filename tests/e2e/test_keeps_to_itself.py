"""The real executable keeps to itself: through a start, a result, an error box and the
close, it opens no file for writing and connects to nothing but the display and, where there
is one, the session's message buses.

Run: /usr/bin/python3 test_keeps_to_itself.py PATH_TO_EXECUTABLE
"""

import os
import re
import sys
import unittest

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

EXE = None
CAPTION = "RAID辅助分析工具-Quenlor（12345678900）"
WRITE_FLAGS = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND")
# Window coordinates of what the test clicks: the block-size field and the ordinary button.
BLOCK_SIZE_FIELD = (-3 + 186 + 90, 8 + 24 + 13)
PUTONG_BUTTON = (183 + 52, 183 + 41 + 24)
# The ordinary result label, as wide as the gap to the picture's group and as tall as a digit.
RESULT_LABEL = (294, 183 + 41, 57, 33)


def bus_paths(address):
    """The socket paths in a D-Bus address (unix:path=... or unix:abstract=...)."""
    return re.findall(r"unix:(?:path|abstract)=([^,;\"\s]+)", address)


def red_pixels(s, x, y, width, height):
    """How many clearly red pixels the screen shows in a rectangle."""
    return sum(1 for row in s.grab(x, y, width, height) for r, g, b in row
               if r >= 180 and g <= 80 and b <= 80)


def traced_run(s, log):
    """Starts the program under strace, answers one error box, computes one result and
    closes the window, waiting at each step for what it caused; returns the exit code."""
    # LeakSanitizer cannot run under ptrace; a sanitizer build is traced without it.
    app = s.start("strace", args=["-f", "-qq", "-o", log,
                                   "-e", "trace=open,openat,creat,socket,connect,bind",
                                   EXE], extra_env={"ASAN_OPTIONS": "detect_leaks=0"})

    def visible(caption):
        app.check_running()  # a program that died is reported with its exit code and stderr
        return s.visible_windows(caption)

    window = session.wait_until(lambda: visible(CAPTION), what="the main window")[0]
    x, y, _, _ = s.window_geometry(window)
    result = (x + RESULT_LABEL[0], y + RESULT_LABEL[1], *RESULT_LABEL[2:])

    # An empty block size: the error box, answered with Return.
    s.click_at(x + PUTONG_BUTTON[0], y + PUTONG_BUTTON[1])
    box = session.wait_until(lambda: visible("Tarnovex"), what="the error box")[0]
    s.key("Return")
    session.wait_until(lambda: box not in visible("Tarnovex"), what="the error box to close")

    # 128, 4, 1000: the result 3, in red beside the button.
    if red_pixels(s, *result):
        raise session.E2EError("red pixels in the result label before any result")
    s.click_at(x + BLOCK_SIZE_FIELD[0], y + BLOCK_SIZE_FIELD[1], keys=("ctrl+a",), text="128")
    s.key("Tab")
    s.type_text("4")
    s.key("Tab")
    s.type_text("1000")
    s.click_at(x + PUTONG_BUTTON[0], y + PUTONG_BUTTON[1])
    session.wait_until(lambda: app.check_running() or red_pixels(s, *result) > 40,
                       what="the result drawn in red")
    if visible("Tarnovex"):
        raise session.E2EError("an error box instead of the result")

    s.close_window(window)
    return app.wait_exit()


class KeepsToItselfTest(unittest.TestCase):
    def check(self, accessible):
        with session.Session(accessible=accessible) as s:
            log = os.path.join(s.workdir, "strace.log")
            self.assertEqual(traced_run(s, log), 0)
            with open(log, encoding="utf-8", errors="replace") as f:
                calls = [line for line in f if "resumed>" not in line or "=" in line]

            opened = [c for c in calls if re.search(r"\b(open|openat|creat)\(", c)]
            self.assertTrue(opened, "strace saw the program open its libraries")
            writes = [c for c in opened if WRITE_FLAGS.search(c) and "= -1" not in c]
            self.assertEqual(writes, [], "files opened for writing")

            display = s.display.lstrip(":")
            allowed = [f"/tmp/.X11-unix/X{display}"]
            if accessible:
                allowed += bus_paths(s.env["DBUS_SESSION_BUS_ADDRESS"])
                allowed += bus_paths(s.run("dbus-send", "--session", "--print-reply",
                                           "--dest=org.a11y.Bus", "/org/a11y/bus",
                                           "org.a11y.Bus.GetAddress"))
            connects = [c for c in calls if re.search(r"\bconnect\(", c) and "= -1" not in c]
            self.assertTrue(connects, "strace saw the program reach its display")
            for call in connects:
                self.assertRegex(call, r"AF_UNIX", "only local sockets")
                path = re.search(r'sun_path=@?"([^"]*)"', call)
                self.assertTrue(path and path.group(1) in allowed,
                                f"unexpected connection: {call.strip()}")
            sockets = [c for c in calls if re.search(r"\bsocket\(", c) and "= -1" not in c]
            for call in sockets:
                self.assertRegex(call, r"socket\(AF_UNIX", "no network socket")
            binds = [c for c in calls if re.search(r"\bbind\(", c) and "= -1" not in c]
            self.assertEqual(binds, [], "the program listens on nothing")

    def test_without_a_session_bus(self):
        self.check(accessible=False)

    def test_with_a_session_bus_and_accessibility(self):
        self.check(accessible=True)


if __name__ == "__main__":
    EXE = session.executable_from_argv()
    unittest.main(verbosity=2)
