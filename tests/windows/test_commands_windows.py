"""The "普通RAID计算" command of the Windows program under Wine, as a user gives it: values
typed with real key presses (xdotool), pasted through the clipboard or set with WM_SETTEXT,
the button clicked with the mouse or pressed with Enter; results read from the red label,
errors from the message box, which is answered with OK.

Run: python3 test_commands_windows.py WINDOW_DRIVER.exe PROGRAM.exe
"""

import os
import shutil
import sys
import unittest
from collections import namedtuple

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402
from tarnovex_window import CAPTION, FIELDS, MainWindow, title_from_file_name  # noqa: E402
from wine_session import wait_until  # noqa: E402

DRIVER = EXE = None
SESSION = None
KUAI, PAN, JIAOYAN, KISHI = FIELDS

# How a value reaches a field. Typed keys pass through the field's digit filter, so the field
# may end up holding less than was typed ("shows"); pasted text and WM_SETTEXT arrive whole.
Typed = namedtuple("Typed", "keys shows")
Pasted = namedtuple("Pasted", "text")
Set = namedtuple("Set", "text")


def typed(keys, shows=None):
    return Typed(keys, keys if shows is None else shows)


# Each row: what goes into block size, disks, parity sector and start sector, and the position
# shown. Consecutive rows expect different results, so a result that failed to update shows.
RESULTS = [
    ("all typed", typed("128"), typed("4"), typed("1000"), typed("0"), "3"),
    ("negative offset truncates toward zero", Set("128"), Set("4"), Set("0"), Set("200"), "-1"),
    ("offset below the first block", Set("128"), Set("4"), Set("0"), Set("100"), "0"),
    ("pasted hex block size and negative start", Pasted("$80"), Set("4"), Set("1000"),
     Pasted("-5"), "3"),
    ("letters refused while typing", typed("12ab8", "128"), typed("5"), typed("29x00", "2900"),
     Set("0"), "2"),
    ("pasted negative parity sector", Set("64"), Set("3"), Pasted("-1100"), Set("0"), "-2"),
    ("0x and x hexadecimal", Pasted("0x10"), Set("6"), Set("500"), Pasted("x20"), "5"),
    ("cycle wraps at 32 bits", Set("16"), Set("268435459"), Set("90"), Set("0"), "2"),
    ("leading blanks and plus sign pasted", Pasted("  +32"), Set("2"), Set("100"), Set("0"), "1"),
    ("start inside the rotation", Set("8"), Set("5"), Set("100"), Set("4"), "2"),
    ("a whole rotation further", Set("8"), Set("5"), Set("1000"), Set("0"), "0"),
    ("large parity sector", Set("64"), Set("6"), Set("123456"), Set("2048"), "1"),
    ("negative parity sector", Set("128"), Set("4"), Set("-1000"), Set("0"), "-3"),
    ("hexadecimal with a blank signed start", Pasted("$80"), Set("4"), Pasted("0x3E8"),
     Pasted(" +0"), "3"),
    ("cycle of 2^28 blocks", Set("268435456"), Set("1"), Set("5"), Set("0"), "0"),
]

VALID = (Set("128"), Set("4"), Set("1000"), Set("0"))  # gives "3"

# Each row: the fields that make the command fail (the others keep VALID), and the box's text.
ERRORS = [
    ("empty block size", {KUAI: Set("")}, "'' is not a valid integer value."),
    ("letters in block size", {KUAI: Pasted("abc")}, "'abc' is not a valid integer value."),
    ("letters before empty disks", {KUAI: Pasted("abc"), PAN: Set("")},
     "'abc' is not a valid integer value."),
    ("trailing blank in disks", {PAN: Pasted("4 ")}, "'4 ' is not a valid integer value."),
    ("blanks around disks", {PAN: Pasted(" 12 ")}, "' 12 ' is not a valid integer value."),
    ("exponent in parity sector", {JIAOYAN: Pasted("1e3")},
     "'1e3' is not a valid integer value."),
    ("exponent in start sector", {KISHI: Pasted("1e3")}, "'1e3' is not a valid integer value."),
    ("nine hex digits in start", {KISHI: Pasted("$123456789")},
     "'$123456789' is not a valid integer value."),
    ("block size past 32 bits", {KUAI: Set("2147483648")},
     "'2147483648' is not a valid integer value."),
    ("block size 0", {KUAI: Set("0")}, "Division by zero."),
    ("no disks", {PAN: Set("0")}, "Division by zero."),
    ("cycle wraps to 0", {KUAI: Set("65536"), PAN: Set("65536"), JIAOYAN: Set("10")},
     "Division by zero."),
    ("cycle -1 with the lowest offset",
     {KUAI: Pasted("-1"), PAN: Set("1"), JIAOYAN: Pasted("-2147483648")}, "Integer overflow."),
    ("cycle wraps to -1", {KUAI: Set("3"), PAN: Set("1431655765"), JIAOYAN: Pasted("-2147483648")},
     "Integer overflow."),
]


class Window(MainWindow):
    """The main window with the command's inputs and outputs."""

    def __init__(self, test, exe=None):
        super().__init__(test, SESSION, exe or EXE)
        self.title = title_from_file_name(os.path.basename(exe or EXE))

    def put(self, name, value):
        if isinstance(value, Typed):
            self.session.driver.call("set_text", self.hwnd[name], "")
            self.click(name, text=value.keys)
            shows = value.shows
        elif isinstance(value, Pasted):
            self.session.driver.call("paste", self.hwnd[name], value.text)
            shows = value.text
        else:
            self.session.driver.call("set_text", self.hwnd[name], value.text)
            shows = value.text
        self.wait_text(name, shows)

    def fill(self, values):
        for name, value in zip(FIELDS, values):
            self.put(name, value)

    def compute(self):
        self.click("btn2")

    def result(self):
        return self.text("lblputongraid")

    def expect_box(self, message, title=None):
        """Checks the one box open now and returns it."""
        t = self.test
        box = self.program.wait_box()
        t.assertEqual(box["caption"], title or self.title, "box caption")
        t.assertIn(message, box["statics"], "box text")
        t.assertEqual([b["text"] for b in box["buttons"]], ["OK"], "box buttons")
        t.assertEqual(box["owner"], self.window["hwnd"], "the box belongs to the window")
        t.assertEqual(self.caption(), CAPTION, "main caption meanwhile")
        return box

    def dismiss(self, box):
        self.program.answer_box(box)
        self.test.assertEqual(self.program.boxes(), [], "boxes after OK")


class CommandTest(unittest.TestCase):
    def test_results(self):
        w = Window(self)
        previous = w.result()
        for name, kuai, pan, jiaoyan, kishi, expected in RESULTS:
            with self.subTest(name):
                self.assertNotEqual(expected, previous, "table order: results must differ")
                w.fill((kuai, pan, jiaoyan, kishi))
                w.compute()
                w.wait_text("lblputongraid", expected)
                self.assertEqual(w.program.boxes(), [], "no box after a valid command")
                # Large red digits: one digit has well over forty red pixels at 96 dpi.
                w.wait_pixels("lblputongraid", lambda p: p["red"] > 40, "the red result")
                self.assertEqual(w.text("lblhpraid"), "", "the other label is untouched")
                previous = expected

    def test_errors_leave_the_last_result(self):
        w = Window(self)
        w.fill(VALID)
        w.compute()
        w.wait_text("lblputongraid", "3")
        for name, changes, message in ERRORS:
            with self.subTest(name):
                w.fill(tuple(changes.get(f, v) for f, v in zip(FIELDS, VALID)))
                w.compute()
                w.dismiss(w.expect_box(message))
                self.assertEqual(w.result(), "3", "result after a failed command")
        # Still usable: a new valid command replaces the result.
        w.fill((Set("128"), Set("4"), Set("0"), Set("200")))
        w.compute()
        w.wait_text("lblputongraid", "-1")

    def test_same_error_twice_gives_two_boxes(self):
        w = Window(self)
        w.put(KUAI, Pasted("abc"))
        shown = []
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                w.compute()
                box = w.expect_box("'abc' is not a valid integer value.")
                shown.append(box["hwnd"])
                w.dismiss(box)
        self.assertEqual(len(shown), 2)

    def test_fields_refuse_typed_letters_and_keep_pasted_signs(self):
        w = Window(self)
        # Each typed text ends with a digit the field keeps, so that once the field shows it,
        # every key before it has been handled.
        for name, keys, shows in ((KUAI, "12ab8", "128"), (PAN, "x4-0", "40"),
                                  (JIAOYAN, "1 2+3", "123")):
            with self.subTest(name=name, keys=keys):
                w.put(name, typed(keys, shows))
        w.put(KISHI, Pasted("-5"))
        self.assertEqual(w.text(KISHI), "-5", "a pasted sign is kept")

    def test_enter_presses_the_focused_button_and_does_nothing_in_a_field(self):
        w = Window(self)
        w.fill(VALID)
        w.click(KISHI)
        w.wait_focus(KISHI)
        SESSION.key("Return", "Tab")  # once the focus has moved on, Return has been handled
        w.wait_focus("btn2")
        self.assertEqual(w.result(), "", "Enter in a field presses no button")
        self.assertEqual(w.program.boxes(), [])
        SESSION.key("Return")
        w.wait_text("lblputongraid", "3")

        w.put(KUAI, Set("0"))
        w.click(KUAI)
        w.wait_focus(KUAI)
        SESSION.key("shift+Tab")
        w.wait_focus("btn2")
        SESSION.key("KP_Enter")
        w.dismiss(w.expect_box("Division by zero."))
        self.assertEqual(w.result(), "3")

    def test_the_disabled_hp_button_ignores_clicks(self):
        w = Window(self)
        w.fill((Set("8"), Set("5"), Set("1000"), Set("0")))
        w.click("btn1")
        w.compute()  # clicks are handled in order: once this result shows, so was the first
        w.wait_text("lblputongraid", "0")
        self.assertEqual(w.text("lblhpraid"), "")
        self.assertEqual(w.program.boxes(), [])

    def test_a_result_wider_than_its_place_stays_beneath_the_wechat_group(self):
        # The widest result runs from its place past the WeChat group's left edge. The group,
        # and the picture in it, lie above the label: none of the label's red reaches them.
        w = Window(self)
        w.fill((Set("1"), Set("2147483647"), Pasted("-2147483646"), Set("0")))
        w.compute()
        w.wait_text("lblputongraid", "-2147483646")
        w.wait_pixels("lblputongraid", lambda p: p["red"] > 40, "the red result")
        controls = w.session.driver.call("controls", w.window["hwnd"])["controls"]
        now = {c["hwnd"]: c for c in controls}
        label = now[w.hwnd["lblputongraid"]]["rect"]
        group = now[w.hwnd["grp3"]]["rect"]
        self.assertGreater(label["x"] + label["width"], group["x"] + 20,
                           "the result reaches well under the group")
        for name in ("grp3", "img1"):
            with self.subTest(name):
                self.assertEqual(w.pixels(name)["red"], 0, f"red of the result in {name}")

    def test_a_field_takes_as_much_text_as_on_linux(self):
        # The system's edit takes 30,000 characters unless told otherwise; a field takes
        # 32,767, as on Linux. One leading zero too many must not cut the last digit off.
        w = Window(self)
        w.fill((Set("1"), Set("100"), Set(""), Set("0")))
        digits = "0" * 29999 + "12"
        w.session.driver.call("paste", w.hwnd[JIAOYAN], digits)
        wait_until(lambda: len(w.text(JIAOYAN)) == len(digits),
                   what=f"{len(digits)} characters in the parity sector field",
                   seen=lambda: f"{len(w.text(JIAOYAN))} characters")
        w.compute()
        w.wait_text("lblputongraid", "12")

        w.session.driver.call("paste", w.hwnd[KISHI], "7" * 40000)
        wait_until(lambda: len(w.text(KISHI)) == 32767,
                   what="the start sector field to hold 32,767 of 40,000 pasted characters",
                   seen=lambda: f"{len(w.text(KISHI))} characters")

    def test_renamed_copies_title_their_boxes_by_their_start_name(self):
        folder = os.path.join(SESSION.workdir, "copies")
        os.makedirs(folder, exist_ok=True)
        for file_name, title in (("Tarnovex.exe", "Tarnovex"), ("TARNOVEX.EXE", "Tarnovex"),
                                 ("my.tool.exe", "my"), ("qUICK.Tool.v2.exe", "quick")):
            with self.subTest(file_name):
                self.assertEqual(title_from_file_name(file_name), title, "the rule itself")
                copy = os.path.join(folder, file_name)
                shutil.copy2(EXE, copy)
                w = Window(self, copy)
                self.assertEqual(w.caption(), CAPTION)
                w.compute()  # the block size is empty at start
                w.dismiss(w.expect_box("'' is not a valid integer value.", title))
                self.assertEqual(w.close(), 0, "exit code after the close")


def setUpModule():
    global SESSION
    SESSION = wine_session.WineSession(DRIVER)


def tearDownModule():
    global SESSION
    if SESSION is not None:
        SESSION.close()
        SESSION = None


if __name__ == "__main__":
    DRIVER, EXE = wine_session.paths_from_argv("WINDOW_DRIVER", "PROGRAM")
    unittest.main(verbosity=2)
