"""The main window of the real executable under Xvfb: caption, size, place, quiet start, close.

Run: /usr/bin/python3 test_window.py PATH_TO_EXECUTABLE
"""

import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

EXE = None
CAPTION = "RAID辅助分析工具-Quenlor（12345678900）"
CLIENT_SIZE = (464, 291)
# The window is centred on the desktop, so its place depends on the screen: try several.
SCREENS = [(1280, 1024), (1024, 768), (800, 600), (1920, 1080)]
CLOSE_TIMEOUT = session.DEFAULT_TIMEOUT
# Openbox's title bar in its default theme and layout: the buttons sit at the right end, the
# close button last, each about 16 pixels wide; offsets from the frame's right edge.
CLOSE_BUTTON_FROM_RIGHT = 13
# Motif window manager hints, as toolkits set them for what a window's frame offers.
MWM_FUNC_MAXIMIZE, MWM_DECOR_MAXIMIZE = 0x10, 0x40
# A window manager on a loaded machine may frame and place a window a while after it first
# shows: the frame counts as settled once it has stayed the same this long.
SETTLE_TIME = 1.0


def centred(rect, screen):
    """Whether (x, y, width, height) is centred on the screen; centring rounds one way or the
    other when the free space is odd."""
    x, y, width, height = rect
    return abs(2 * x - (screen[0] - width)) <= 1 and abs(2 * y - (screen[1] - height)) <= 1


def framed(s, window):
    """(frame, extents, client) of a window as the window manager shows it at this moment:
    (x, y, width, height) of the frame, its (left, right, top, bottom), and of the client
    area; None while the window has no frame."""
    extents = s.frame_extents(window)
    if extents is None:
        return None
    x, y, width, height = s.window_geometry(window)
    left, right, top, bottom = extents
    frame = (x - left, y - top, width + left + right, height + top + bottom)
    return frame, extents, (x, y, width, height)


def settled_centred_frame(s, window, screen):
    """Polls the framed window until it has stayed the same for SETTLE_TIME and its frame is
    centred on the screen; returns framed(). On time-out, says every frame seen and when."""
    start = time.monotonic()
    seen = []  # (seconds since start, framed()) each time it changed

    def settled():
        now = time.monotonic() - start
        current = framed(s, window)
        if not seen or seen[-1][1] != current:
            seen.append((now, current))
            return None
        held = now - seen[-1][0] >= SETTLE_TIME
        return current if current is not None and held and centred(current[0], screen) else None

    def saw():
        lines = []
        for at, current in seen:
            if current is None:
                lines.append(f"at {at:.2f} s no frame")
                continue
            frame, extents, client = current
            note = ("centred" if centred(frame, screen) else
                    "not centred; the client area alone is centred, as if no frame had been "
                    "allowed for" if centred(client, screen) else "not centred")
            lines.append(f"at {at:.2f} s frame {frame} ({note}), extents {extents}, "
                         f"client {client}")
        return "; ".join(lines)

    return session.wait_until(settled, interval=0.05, seen=saw,
                              what=f"the frame to stay {SETTLE_TIME} s the same and centred on "
                                   f"{screen[0]}x{screen[1]}")


class MainWindowTest(unittest.TestCase):
    def test_window_on_screens_of_several_sizes(self):
        for screen in SCREENS:
            with self.subTest(screen=f"{screen[0]}x{screen[1]}"), \
                    session.Session(accessible=False, screen=screen) as s:
                app = s.start(EXE)
                windows = app.find_window(CAPTION)
                self.assertEqual(len(windows), 1, f"visible windows captioned {CAPTION!r}")
                window = windows[0]
                self.assertEqual(s.window_caption(window), CAPTION)

                x, y, width, height = s.window_geometry(window)
                self.assertEqual((width, height), CLIENT_SIZE)
                display = tuple(int(v) for v in s.xdotool("getdisplaygeometry").split())
                self.assertEqual(display, screen)
                # Centring rounds one way or the other when the free space is odd.
                self.assertLessEqual(abs(2 * x - (screen[0] - width)), 1, f"x = {x}")
                self.assertLessEqual(abs(2 * y - (screen[1] - height)), 1, f"y = {y}")

                # A fixed dialog frame: the size hints allow exactly the client size.
                hints = s.window_property(window, "WM_NORMAL_HINTS")
                for bound in ("minimum", "maximum"):
                    self.assertRegex(hints, rf"{bound} size: {CLIENT_SIZE[0]} by "
                                            rf"{CLIENT_SIZE[1]}\b")

                self.assertEqual(app.stderr(), "", "stderr after the window appeared")
                self.assertTrue(app.running())

    def test_framed_window_under_a_window_manager(self):
        """Under a window manager the framed window, not only its client area, is centred
        once the window manager has settled it; its size stays fixed from its first appearance
        on; its close box ends the program."""
        for screen in ((1280, 1024), (1024, 768)):
            with self.subTest(screen=f"{screen[0]}x{screen[1]}"), \
                    session.Session(screen=screen, window_manager=True) as s:
                app = s.start(EXE)
                window = app.find_window(CAPTION)[0]
                first = s.window_geometry(window)  # as soon as the window is shown
                frame, extents, client = settled_centred_frame(s, window, screen)
                self.assertEqual(client[2:], CLIENT_SIZE)
                self.assertEqual(first[2:], CLIENT_SIZE, "the size when the window first showed")
                top = extents[2]
                self.assertGreater(top, 0, "openbox gives the window a title bar")

                # A fixed dialog frame: the window manager offers neither maximize nor resize
                # (openbox still draws a maximize button, which it then leaves without effect).
                actions = s.window_property(window, "_NET_WM_ALLOWED_ACTIONS")
                self.assertIn("_NET_WM_ACTION_CLOSE", actions)
                for action in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
                    self.assertNotIn(f"_NET_WM_ACTION_{action}", actions)
                hints = s.window_property(window, "_MOTIF_WM_HINTS").split("=")[1].split(",")
                functions, decorations = int(hints[1], 16), int(hints[2], 16)
                self.assertFalse(functions & MWM_FUNC_MAXIMIZE, hints)
                self.assertFalse(decorations & MWM_DECOR_MAXIMIZE, hints)

                frame_right, title_middle = frame[0] + frame[2], frame[1] + top // 2
                s.click_at(frame_right - CLOSE_BUTTON_FROM_RIGHT, title_middle)
                self.assertEqual(app.wait_exit(CLOSE_TIMEOUT), 0, "exit code after the close box")
                self.assertEqual(app.stderr(), "")

    def test_frame_that_comes_late_is_allowed_for(self):
        """A window manager held up past the program's wait for its frame: the window shows
        with its client area centred, and once the frame's size is known the framed window is
        centred. Played here by hand: the root window says a window manager answers frame
        requests, none does, and the frame's size is set on the window later, as a window
        manager sets it when it frames the window."""
        screen = (1024, 768)
        extents = (1, 1, 20, 1)  # left, right, top, bottom: openbox's, as seen on such a machine
        with session.Session(screen=screen) as s:
            s.run("xprop", "-root", "-f", "_NET_SUPPORTED", "32a", "-set", "_NET_SUPPORTED",
                  "_NET_REQUEST_FRAME_EXTENTS")
            app = s.start(EXE)
            window = app.find_window(CAPTION)[0]
            first = s.window_geometry(window)
            self.assertTrue(centred(first, screen), f"client area {first} first, no frame known")
            s.run("xprop", "-id", str(window), "-f", "_NET_FRAME_EXTENTS", "32c", "-set",
                  "_NET_FRAME_EXTENTS", ",".join(str(v) for v in extents))
            frame, seen_extents, client = settled_centred_frame(s, window, screen)
            self.assertEqual(seen_extents, extents)
            self.assertEqual(client[2:], CLIENT_SIZE)
            self.assertTrue(app.running())
            self.assertEqual(app.stderr(), "")

    def test_close_request_ends_the_process_with_exit_code_0(self):
        with session.Session(accessible=False) as s:
            app = s.start(EXE)
            window = app.find_window(CAPTION)[0]
            # Without WM_DELETE_WINDOW in WM_PROTOCOLS a window manager would have to kill
            # the client; the program must accept the polite request.
            self.assertIn("WM_DELETE_WINDOW", s.window_property(window, "WM_PROTOCOLS"))
            self.assertTrue(app.running(), "the program ended before it was asked to")

            started = time.monotonic()
            s.close_window(window)
            code = app.wait_exit(CLOSE_TIMEOUT)
            elapsed = time.monotonic() - started
            self.assertEqual(code, 0, "exit code after the close request")
            self.assertLess(elapsed, CLOSE_TIMEOUT)
            self.assertEqual(s.visible_windows(CAPTION), [], "window still shown after exit")
            self.assertEqual(app.stderr(), "", "stderr after the close")

    def test_each_copy_started_has_its_own_window(self):
        # Two copies side by side in one X session: each shows one window of its own and
        # closing one leaves the other running.
        with session.Session(accessible=False) as s:
            first, second = s.start(EXE), s.start(EXE)
            first_window, = first.find_window(CAPTION)
            second_window, = second.find_window(CAPTION)
            self.assertNotEqual(first_window, second_window)

            s.close_window(first_window)
            self.assertEqual(first.wait_exit(CLOSE_TIMEOUT), 0)
            self.assertTrue(second.running(), "closing one copy ended the other")
            self.assertEqual(s.visible_windows(CAPTION), [second_window])

            s.close_window(second_window)
            self.assertEqual(second.wait_exit(CLOSE_TIMEOUT), 0)
            self.assertEqual(first.stderr() + second.stderr(), "")


if __name__ == "__main__":
    EXE = session.executable_from_argv()
    unittest.main(verbosity=2)
