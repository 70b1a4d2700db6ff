"""The Windows program's main window under Wine: caption, frame, size, every component's kind,
place, text and state, the fonts the labels draw with, the red ink, the picture and the tab
order, as res/forms/RAID.dfm describes them.

With TARNOVEX_WINE_LOG_PIXELS=144 the prefix's screen has 144 dpi before the program starts,
and every place, size and font is expected scaled by 1.5.

Run: python3 test_window_windows.py WINDOW_DRIVER.exe PROGRAM.exe
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402
from tarnovex_window import CAPTION, CLIENT, FIELDS, FORM, TAB_ORDER, MainWindow  # noqa: E402

DRIVER = EXE = None
SESSION = None
LOG_PIXELS = wine_session.log_pixels_from_environment()

WS_CAPTION, WS_SYSMENU = 0x00C00000, 0x00080000
WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00040000, 0x00020000, 0x00010000


class MainWindowTest(unittest.TestCase):
    def open(self):
        return MainWindow(self, SESSION, EXE, LOG_PIXELS)

    def test_fixed_dialog_frame_centred_with_its_caption(self):
        w = self.open()
        window = SESSION.driver.call("window", w.window["hwnd"])["window"]
        self.assertEqual(window["caption"], CAPTION)
        self.assertEqual((window["client_width"], window["client_height"]),
                         (w.px(CLIENT[0]), w.px(CLIENT[1])))
        style = window["style"]
        self.assertEqual(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU,
                         f"style {style:#x}: caption and system menu")
        self.assertEqual(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0,
                         f"style {style:#x}: no sizing border, no minimize or maximize box")
        screen = window["screen"]
        for axis, size, extent in (("x", "width", wine_session.SCREEN[0]),
                                   ("y", "height", wine_session.SCREEN[1])):
            # Centring rounds one way or the other when the free space is odd.
            self.assertLessEqual(abs(2 * screen[axis] - (extent - screen[size])), 1,
                                 f"the window is centred on the desktop: {screen}")
        self.assertEqual(w.program.boxes(), [], "no box at start")

    def test_every_component_in_its_place_with_its_text_and_state(self):
        w = self.open()
        for c in FORM:
            with self.subTest(c.name):
                control = w.by_name[c.name]
                expected = w.expected_place(c.name)
                seen = w.place(c.name)
                if c.kind == "label":
                    expected, seen = expected[:2], seen[:2]  # labels size to their text
                self.assertLessEqual(max(abs(a - b) for a, b in zip(seen, expected)),
                                     w.tolerance, f"place {seen}, expected {expected}")
                self.assertEqual(control["text"], c.text)
                self.assertEqual(control["enabled"], c.enabled)
                self.assertTrue(control["visible"])
                if c.kind == "field":
                    self.assertTrue(control["number"], "ES_NUMBER")
                    self.assertTrue(control["tabstop"], "WS_TABSTOP")
                if c.kind == "button":
                    self.assertTrue(control["tabstop"], "WS_TABSTOP")
                    self.assertFalse(control["defpushbutton"], "BS_DEFPUSHBUTTON")
        self.assertEqual(len(w.controls), len(FORM),
                         f"windows besides the components: {[c['class'] for c in w.controls]}")

    def test_labels_sized_to_their_text_in_their_font(self):
        w = self.open()
        for c in FORM:
            if c.kind != "label" or not c.text:
                continue
            with self.subTest(c.name):
                width, height = w.label_extent(c.name, c.text)
                _, _, seen_width, seen_height = w.place(c.name)
                self.assertLessEqual(abs(seen_width - width), 1,
                                     f"width {seen_width}: {c.font} px {c.text!r} is {width}")
                self.assertLessEqual(abs(seen_height - height), 1,
                                     f"height {seen_height}: {c.font} px text is {height}")

    def test_red_ink_only_where_described(self):
        w = self.open()
        for c in FORM:
            if c.kind != "label" or not c.text:
                continue
            with self.subTest(c.name):
                if c.red:
                    w.wait_pixels(c.name, lambda p: p["red"] > 10, "red text")
                else:
                    pixels = w.wait_pixels(c.name, lambda p: p["other"] > 10, "the text")
                    self.assertEqual(pixels["red"], 0, f"red pixels: {pixels}")

    def test_picture_is_drawn(self):
        w = self.open()
        # The contact QR code: a good part of its area is not the background colour.
        w.wait_pixels("img1", lambda p: p["other"] > p["pixels"] // 5, "the picture")

    def test_tab_order(self):
        w = self.open()
        order = SESSION.driver.call("tab_order", w.window["hwnd"], len(TAB_ORDER))["order"]
        names = {h: n for n, h in w.hwnd.items()}
        self.assertEqual([names.get(h, h) for h in order], TAB_ORDER, "the dialog manager's")
        w.click(TAB_ORDER[0])
        w.wait_focus(TAB_ORDER[0])
        for name in TAB_ORDER[1:]:
            SESSION.key("Tab")
            w.wait_focus(name)
        SESSION.key("shift+Tab")
        w.wait_focus(TAB_ORDER[-2])

    def test_starts_empty_but_for_the_start_sector(self):
        w = self.open()
        self.assertEqual([w.text(name) for name in FIELDS], ["", "", "", "0"])
        self.assertEqual((w.text("lblhpraid"), w.text("lblputongraid")), ("", ""))


def setUpModule():
    global SESSION
    SESSION = wine_session.WineSession(DRIVER,
                                       log_pixels=LOG_PIXELS if LOG_PIXELS != 96 else None)


def tearDownModule():
    global SESSION
    if SESSION is not None:
        SESSION.close()
        SESSION = None


if __name__ == "__main__":
    DRIVER, EXE = wine_session.paths_from_argv("WINDOW_DRIVER", "PROGRAM")
    unittest.main(verbosity=2)
