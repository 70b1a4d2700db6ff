"""The error box's caption follows the name the real executable was started by.

The program is started through a symbolic link named Foo.bar, once by the link's path and
once by its bare name found on PATH. The operating system reports the link's target as the
executable (/proc/self/exe), yet the caption must be "Foo", as it is for a renamed copy:
the start name up to its first dot. The main window's caption stays its own.

Run: /usr/bin/python3 test_start_name.py PATH_TO_EXECUTABLE
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

EXE = None
CAPTION = "RAID辅助分析工具-Quenlor（12345678900）"
LINK = "Foo.bar"
TITLE = "Foo"
# The middle of "普通RAID计算" in the window's client area: its group sits at (0, 183) and
# the button at (183, 41) in the group, 105 by 49 pixels.
BUTTON = (183 + 105 // 2, 183 + 41 + 49 // 2)
CLOSE_TIMEOUT = 5.0


def by_path(folder):
    return os.path.join(folder, LINK), {}


def by_name_on_path(folder):
    return LINK, {"PATH": folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")}


STARTS = [("by the link's path", by_path), ("by the link's name on PATH", by_name_on_path)]


def other_windows(s, app, main_window):
    """Captions of the program's visible windows other than the main one, by window id."""
    app.check_running()
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)],
                           env=s.tool_env, capture_output=True, text=True,
                           timeout=session.DEFAULT_TIMEOUT).stdout.split()
    return {int(w): s.window_caption(int(w)) for w in found if int(w) != main_window}


class StartNameTest(unittest.TestCase):
    def test_error_box_caption_is_the_start_name_up_to_its_first_dot(self):
        for how, start in STARTS:
            with self.subTest(how), session.Session(accessible=False) as s:
                folder = tempfile.mkdtemp(prefix="links-", dir=s.workdir)
                os.symlink(EXE, os.path.join(folder, LINK))
                exe, env = start(folder)
                app = s.start(exe, extra_env=env)
                windows = app.find_window(CAPTION)
                self.assertEqual(len(windows), 1, f"visible windows captioned {CAPTION!r}")
                window = windows[0]

                # With every field but the start sector empty, the command fails at once.
                x, y, _width, _height = s.window_geometry(window)
                s.click_at(x + BUTTON[0], y + BUTTON[1])
                boxes = session.wait_until(lambda: other_windows(s, app, window),
                                           what="the error box to appear")
                self.assertEqual(list(boxes.values()), [TITLE], "captions of the new windows")
                box = next(iter(boxes))
                self.assertEqual(s.transient_for(box), window, "the box belongs to the window")
                self.assertEqual(s.window_caption(window), CAPTION, "main caption meanwhile")

                s.key("Return")
                session.wait_until(lambda: not s.visible_windows(TITLE),
                                   what="the box to close")
                s.close_window(window)
                self.assertEqual((app.wait_exit(CLOSE_TIMEOUT), app.stderr()), (0, ""),
                                 "exit code and stderr after the close request")


if __name__ == "__main__":
    EXE = session.executable_from_argv()
    unittest.main(verbosity=2)
