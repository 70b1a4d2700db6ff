"""The "普通RAID计算" command of the real executable, typed and clicked as a user would.

Input goes in through real key presses and real clicks (xdotool) and through the clipboard
(xclip); what the window shows is read back through the accessibility bus (AT-SPI), which
runs on a private D-Bus session that this file starts for itself.

Run: /usr/bin/python3 test_commands.py PATH_TO_EXECUTABLE
"""

import os
import shutil
import sys
import unittest
from collections import namedtuple

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

EXE = None
SESSION = None
CAPTION = "RAID辅助分析工具-Quenlor（12345678900）"
TITLE = "Tarnovex"  # the application title that error boxes carry
COMPUTE = "普通RAID计算"
HP_COMPUTE = "HP-RAID计算"
RESULT, HP_RESULT = "普通RAID计算 结果", "HP-RAID计算 结果"  # the result labels' names
BLOCK, DISKS, PARITY, START = "块大小", "盘数", "校验扇区", "XOR开始扇区"
FIELDS = (BLOCK, DISKS, PARITY, START)
CLOSE_TIMEOUT = session.DEFAULT_TIMEOUT

# How a value reaches a field. Typed keys pass through the field's digit filter, so the
# field may end up holding less than was typed ("shows"); pasted text arrives whole.
Typed = namedtuple("Typed", "keys shows")
Pasted = namedtuple("Pasted", "text")


def typed(keys, shows=None):
    return Typed(keys, keys if shows is None else shows)


# Each row: what goes into block size, disks, parity sector, start sector; the position
# shown; and the arithmetic that gives it (32-bit, remainder and division truncating).
# Consecutive rows expect different results, so a result that failed to update is seen.
RESULTS = [
    ("all typed", typed("128"), typed("4"), typed("1000"), typed("0"), "3",
     "cycle 4*128 = 512; offset 1000; 1000 rem 512 = 488; 488/128 = 3.8 -> 3"),
    ("negative offset truncates toward zero", typed("128"), typed("4"), typed("0"),
     typed("200"), "-1", "offset -200; -200 rem 512 = -200; -200/128 = -1.6 -> -1"),
    ("pasted hex block size and negative start", Pasted("$80"), typed("4"), typed("1000"),
     Pasted("-5"), "3", "$80 = 128; offset 1000+5 = 1005; rem 512 = 493; 493/128 -> 3"),
    ("letters refused while typing", typed("12ab8", shows="128"), typed("5"),
     typed("29x00", shows="2900"), typed("0"), "2",
     "cycle 640; 2900 rem 640 = 340; 340/128 -> 2"),
    ("pasted negative parity sector", typed("64"), typed("3"), Pasted("-1100"), typed("0"),
     "-2", "cycle 192; -1100 rem 192 = -140; -140/64 = -2.2 -> -2"),
    ("0x and x hexadecimal", Pasted("0x10"), typed("6"), typed("500"), Pasted("x20"), "5",
     "cycle 96; offset 500-32 = 468; 468 rem 96 = 84; 84/16 -> 5"),
    ("cycle wraps at 32 bits", typed("16"), typed("268435459"), typed("90"), typed("0"), "2",
     "16*268435459 = 2^32+48 -> 48; 90 rem 48 = 42; 42/16 -> 2 (unwrapped it would be 5)"),
    ("leading blanks and plus sign pasted", Pasted("  +32"), typed("2"), typed("100"),
     typed("0"), "1", "cycle 64; 100 rem 64 = 36; 36/32 -> 1"),
]

VALID = (typed("128"), typed("4"), typed("1000"), typed("0"))  # gives "3"

# Each row: the field contents that make the command fail, and the message of the box.
# Fields not named keep the valid values above.
ERRORS = [
    ("empty block size", {BLOCK: typed("")}, "'' is not a valid integer value."),
    ("letters in block size", {BLOCK: Pasted("abc")}, "'abc' is not a valid integer value."),
    ("trailing blank in disks", {DISKS: Pasted("4 ")}, "'4 ' is not a valid integer value."),
    ("exponent in parity sector", {PARITY: Pasted("1e3")},
     "'1e3' is not a valid integer value."),
    ("nine hex digits in start", {START: Pasted("$123456789")},
     "'$123456789' is not a valid integer value."),
    ("block size 0", {BLOCK: typed("0")}, "Division by zero."),
    ("no disks", {DISKS: typed("0")}, "Division by zero."),
    ("cycle -1 with the lowest offset",
     {BLOCK: Pasted("-1"), DISKS: typed("1"), PARITY: Pasted("-2147483648"), START: typed("0")},
     "Integer overflow."),
]


class Window:
    """One running copy of the program, seen and driven through its main window."""

    def __init__(self, test, exe):
        self.test = test
        self.s = SESSION
        self.app = self.s.start(exe)
        windows = self.app.find_window(CAPTION)
        test.assertEqual(len(windows), 1, "visible main windows")
        self.window = windows[0]
        self.app.accessible()
        self.button = self.app.find("push button", COMPUTE)
        self._result_label = None
        self._fields = {}

    # --- entering values ---

    def field(self, name):
        if name not in self._fields:
            self._fields[name] = self.app.field(name)
        return self._fields[name]

    def put(self, field_name, value):
        """Clicks into the field, selects all it holds and types or pastes over it."""
        field = self.field(field_name)
        if isinstance(value, Pasted):
            self.s.set_clipboard(value.text)
            self.app.click(field, keys=("ctrl+a", "ctrl+v"))
            shows = value.text
        elif value.keys:
            self.app.click(field, keys=("ctrl+a",), text=value.keys)  # typing replaces it
            shows = value.shows
        else:
            self.app.click(field, keys=("ctrl+a", "BackSpace"))
            shows = ""
        session.wait_until(lambda: self.app.text_of(field) == shows,
                           what=f"field {field_name} to hold {shows!r}")
        self.test.assertEqual(self.app.text_of(field), shows, f"field {field_name}")

    def fill(self, values):
        """Enters a row of values, leaving alone a field that already holds plain digits
        that would only be typed again (as a user would)."""
        for name, value in zip(FIELDS, values):
            plain = isinstance(value, Typed) and value.keys == value.shows
            if plain and self.app.text_of(self.field(name)) == value.shows:
                continue
            self.put(name, value)

    def compute(self):
        self.app.click(self.button)

    # --- reading ---

    def result_label(self):
        """The red result label: the label just right of the button, on the button's row,
        found where a user sees it (its name is checked on its own)."""
        if self._result_label is None:
            bx, by, bw, bh = self.app.extents(self.button)
            beside = []
            for label in self.app.find_all("label"):
                x, y, _w, h = self.app.extents(label)
                if bx + bw <= x <= bx + bw + 20 and y < by + bh and by < y + h:
                    beside.append(label)
            self.test.assertEqual(len(beside), 1, "labels just right of the button")
            self._result_label = beside[0]
        return self._result_label

    def result(self):
        return self.app.text_of(self.result_label())

    def red_pixels_of_result(self):
        """How many clearly red pixels the result label shows on screen."""
        pixels = self.s.grab(*self.app.extents(self.result_label()))
        return sum(1 for row in pixels for r, g, b in row if r >= 180 and g <= 80 and b <= 80)

    def wait_result(self, expected):
        try:
            session.wait_until(lambda: self.result() == expected, what=f"result {expected!r}")
        except session.ProgramEnded:
            raise
        except session.E2EError:
            pass  # reported just below, with what the label shows instead
        self.test.assertEqual(self.result(), expected, "result shown")

    def alerts(self):
        return self.app.find_all("alert")

    def expect_box(self, message, title=TITLE):
        """Checks the error box that is open now, as AT-SPI and the X server see it."""
        t = self.test
        box = self.app.find("alert")
        t.assertEqual(box.name, title, "box caption (accessible name)")

        def texts():
            return [label.name for label in self.app.find_all("label", within=box)]
        try:
            session.wait_until(lambda: message in texts(), what="the box's text")
        except session.E2EError:
            pass  # reported just below, with what the box says instead
        t.assertIn(message, texts(), "box text")
        buttons = [b.name for b in self.app.find_all("push button", within=box)]
        t.assertEqual(buttons, ["OK"], "box buttons")

        boxes = session.wait_until(lambda: self.s.visible_windows(title),
                                   what=f"an X window captioned {title!r}")
        t.assertEqual(len(boxes), 1, "visible boxes")
        t.assertEqual(self.s.window_caption(boxes[0]), title)
        t.assertEqual(self.s.window_pid(boxes[0]), self.app.pid)
        t.assertEqual(self.s.transient_for(boxes[0]), self.window, "box is transient for")
        t.assertIn("_NET_WM_STATE_MODAL", self.s.window_property(boxes[0], "_NET_WM_STATE"))
        t.assertEqual(self.s.window_caption(self.window), CAPTION, "main caption meanwhile")
        return boxes[0]

    def dismiss_box(self, box_window, title=TITLE):
        self.s.key("Return")
        session.wait_until(lambda: not self.alerts(), what="the box to leave the a11y tree")
        session.wait_until(lambda: box_window not in self.s.visible_windows(title),
                           what="the box window to go")

    def close(self):
        self.s.close_window(self.window)
        code = self.app.wait_exit(CLOSE_TIMEOUT)
        self.test.assertEqual((code, self.app.stderr()), (0, ""),
                              "exit code and stderr after the close request")


class CommandTest(unittest.TestCase):
    def open(self, exe=None):
        w = Window(self, exe or EXE)
        self.addCleanup(self._close_if_running, w)
        return w

    def _close_if_running(self, w):
        if w.app.running():
            # A box left open by a failed check would hold the close request back.
            if w.alerts():
                w.s.key("Return")
                session.wait_until(lambda: not w.alerts(), what="the box to go")
            w.close()

    def test_initial_state(self):
        w = self.open()
        for name, shows in zip(FIELDS, ("", "", "", "0")):
            self.assertEqual(w.app.text_of(w.app.field(name)), shows, f"field {name}")
        self.assertTrue(w.app.field(BLOCK).getState().contains(
            SESSION.pyatspi.STATE_EDITABLE))
        hp = w.app.find("push button", HP_COMPUTE)
        self.assertFalse(hp.getState().contains(SESSION.pyatspi.STATE_ENABLED), HP_COMPUTE)
        self.assertTrue(w.button.getState().contains(SESSION.pyatspi.STATE_ENABLED), COMPUTE)
        self.assertFalse(w.result().lstrip("-").isdigit(), f"result at start: {w.result()!r}")
        self.assertEqual(w.red_pixels_of_result(), 0, "red pixels before any result")
        self.assertEqual([a.name for a in w.alerts()], [])

    def test_accessible_names_and_announcements(self):
        """A screen reader names each thing by what it is, hears a new result, and meets the
        error box as an alert while, and only while, it is shown."""
        w = self.open()
        pyatspi = SESSION.pyatspi
        for caption in ("参数", "计算", "微信"):
            self.assertEqual(w.app.find("panel", caption).name, caption, "group named by caption")
        self.assertEqual(w.app.find("image", "微信联系人二维码").getRoleName(), "image")
        results = {name: w.app.find("label", name) for name in (HP_RESULT, RESULT)}
        for name, label in results.items():
            self.assertEqual(w.app.text_of(label), "", f"{name} at start")
        self.assertEqual(w.result_label(), results[RESULT], "the label beside the button")

        from gi.repository import GLib  # noqa: PLC0415 - present wherever pyatspi is
        heard = []

        def on_text_changed(event):
            heard.append((event.source.name, event.type, event.any_data))
        pyatspi.Registry.registerEventListener(on_text_changed, "object:text-changed:insert")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, on_text_changed,
                        "object:text-changed:insert")

        def announced(text):
            def check():
                while GLib.MainContext.default().iteration(False):
                    pass
                return (RESULT, "object:text-changed:insert", text) in heard
            return check
        w.fill(VALID)
        w.compute()
        w.wait_result("3")
        session.wait_until(announced("3"), what=f"the new result announced; heard {heard}")
        self.assertEqual(results[RESULT].name, RESULT, "the name stays with a value shown")
        self.assertEqual(w.app.text_of(results[HP_RESULT]), "")

        w.put(BLOCK, typed("0"))
        w.compute()
        w.expect_box("Division by zero.")
        alert = w.app.find("alert")
        self.assertEqual(alert.description, "Division by zero.", "the alert carries its message")
        w.dismiss_box(w.s.visible_windows(TITLE)[0])
        for node in w.app.accessible():
            if node is not None and node.getRoleName() == "alert":
                self.assertFalse(node.getState().contains(pyatspi.STATE_SHOWING),
                                 "an answered box is not showing")

        # The same box, shown again, carries the new message.
        w.put(BLOCK, Pasted("abc"))
        w.compute()
        w.expect_box("'abc' is not a valid integer value.")
        self.assertEqual(w.app.find("alert").description, "'abc' is not a valid integer value.")
        w.dismiss_box(w.s.visible_windows(TITLE)[0])

    def test_results(self):
        w = self.open()
        previous = w.result()
        for name, block, disks, parity, start, expected, why in RESULTS:
            with self.subTest(name, why=why):
                self.assertNotEqual(expected, previous, "table order: results must differ")
                w.fill((block, disks, parity, start))
                w.compute()
                w.wait_result(expected)
                self.assertEqual([a.name for a in w.alerts()], [],
                                 "no box after a valid command")
                # The result is drawn in large red digits: one digit has some seventy red pixels.
                self.assertGreater(w.red_pixels_of_result(), 40, "red pixels of the result")
                self.assertEqual(w.s.window_caption(w.window), CAPTION)
                previous = expected

    def test_errors(self):
        w = self.open()
        w.fill(VALID)
        w.compute()
        w.wait_result("3")
        for name, changes, message in ERRORS:
            with self.subTest(name):
                w.fill(tuple(changes.get(f, v) for f, v in zip(FIELDS, VALID)))
                w.compute()
                box = w.expect_box(message)
                self.assertEqual(w.result(), "3", "result after a failed command")
                w.dismiss_box(box)
                self.assertEqual(w.s.window_caption(w.window), CAPTION)

    def test_earlier_result_stays_through_errors_then_window_works(self):
        w = self.open()
        w.fill(VALID)
        w.compute()
        w.wait_result("3")

        w.put(BLOCK, typed(""))
        w.compute()
        w.dismiss_box(w.expect_box("'' is not a valid integer value."))
        self.assertEqual(w.result(), "3")

        w.put(BLOCK, typed("0"))
        w.compute()
        w.dismiss_box(w.expect_box("Division by zero."))
        self.assertEqual(w.result(), "3")

        # Still usable: a new valid command replaces the result.
        w.fill((typed("128"), typed("4"), typed("0"), typed("200")))
        w.compute()
        w.wait_result("-1")

    def test_same_error_twice_gives_two_boxes(self):
        w = self.open()
        w.fill((Pasted("abc"),) + VALID[1:])
        shown = []
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                self.assertEqual([a.name for a in w.alerts()], [], "no box before the command")
                w.compute()
                box = w.expect_box("'abc' is not a valid integer value.")
                shown.append(box)
                w.dismiss_box(box)
        self.assertEqual(len(shown), 2)
        w.put(BLOCK, typed("64"))
        w.compute()
        w.wait_result("3")  # cycle 256; 1000 rem 256 = 232; 232/64 -> 3

    def test_renamed_copies_title_their_boxes_by_file_name(self):
        # The box caption is the application title, taken from the executable's file name:
        # up to the first dot, first letter as it is, the rest in lower case. The main
        # window's caption does not depend on it.
        folder = os.path.join(SESSION.workdir, "copies")
        os.makedirs(folder, exist_ok=True)
        for file_name, title in (("TARNOVEX", "Tarnovex"), ("my.tool", "my"),
                                 ("qUICK.Tool.v2", "quick")):
            with self.subTest(file_name=file_name):
                copy = os.path.join(folder, file_name)
                shutil.copy2(EXE, copy)
                w = self.open(copy)
                self.assertEqual(w.s.window_caption(w.window), CAPTION)
                w.compute()  # the block size is empty at start
                box = w.expect_box("'' is not a valid integer value.", title=title)
                w.dismiss_box(box, title=title)
                w.close()


def setUpModule():
    global SESSION
    if SESSION is None:
        SESSION = session.Session(accessible=True)


def tearDownModule():
    global SESSION
    if SESSION is not None:
        SESSION.close()
        SESSION = None


if __name__ == "__main__":
    EXE = session.executable_from_argv()
    unittest.main(verbosity=2)
