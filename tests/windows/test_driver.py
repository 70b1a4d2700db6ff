"""The window driver and the Wine session, proven on windows whose every answer is known: the
controls probe (probe/ControlsProbe.cpp) and the start-up baseline (MinimalWin32Window).

With TARNOVEX_WINE_LOG_PIXELS=144 the prefix's screen has 144 dpi before anything starts, and
every place and size is expected scaled by 1.5.

Run: python3 test_driver.py WINDOW_DRIVER.exe CONTROLS_PROBE.exe MINIMAL_WINDOW.exe
"""

import os
import shutil
import struct
import sys
import unittest

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402
from wine_session import WineError, wait_until  # noqa: E402

DRIVER = PROBE = MINIMAL = None
SESSION = None
LOG_PIXELS = wine_session.log_pixels_from_environment()

CAPTION = "Driver probe"
CLIENT = (320, 200)
MINIMAL_CAPTION = "MinimalWin32Window"
MINIMAL_TEXT = "XOR开始扇区：0 SEC"
EMPTY_MESSAGE = "The number field is empty."


def px(value):
    return wine_session.scaled(value, LOG_PIXELS)


# The probe's controls in creation order: name, class, parent's name (None: the window),
# rectangle in the parent's client area at 96 dpi, text, and what else the driver must read.
CONTROLS = [
    ("group", "Button", None, (8, 8, 304, 96), "Group", {"groupbox": True, "tabstop": False}),
    ("number label", "Static", "group", (10, 26, 70, 20), "Number:", {}),
    ("number", "Edit", "group", (90, 22, 150, 24), "", {"number": True, "tabstop": True}),
    ("free label", "Static", "group", (10, 60, 70, 20), "Free:", {}),
    ("free", "Edit", "group", (90, 56, 150, 24), "x", {"number": False, "tabstop": True}),
    ("show", "Button", None, (8, 120, 96, 32), "Show",
     {"tabstop": True, "defpushbutton": False, "groupbox": False}),
    ("off", "Button", None, (112, 120, 96, 32), "Off", {"enabled": False}),
    ("result", "Static", None, (216, 120, 96, 36), "", {}),
]
NAMES = [row[0] for row in CONTROLS]


class Probe:
    """One running copy of the probe, its window and its controls by name."""

    def __init__(self, test, exe=None):
        self.test = test
        self.program = SESSION.start(exe or PROBE)
        self.window = self.program.window(CAPTION)
        controls = SESSION.driver.call("controls", self.window["hwnd"])["controls"]
        test.assertEqual(len(controls), len(CONTROLS), f"controls: {controls}")
        self.controls = dict(zip(NAMES, controls))
        self.hwnd = {name: c["hwnd"] for name, c in self.controls.items()}
        test.addCleanup(self._close)

    def _close(self):
        if not self.program.running():
            return
        for box in self.program.boxes():  # left open by a failed check
            self.program.answer_box(box)
        self.test.assertEqual(self.program.close(self.window), 0, "exit code after WM_CLOSE")

    def text(self, name):
        return SESSION.driver.call("text", self.hwnd[name])["text"]

    def set_text(self, name, text):
        SESSION.driver.call("set_text", self.hwnd[name], text)

    def wait_text(self, name, expected):
        wait_until(lambda: self.text(name) == expected, what=f"{name} to read {expected!r}",
                   seen=lambda: self.text(name))

    def focus(self):
        return SESSION.driver.call("focus", self.window["hwnd"])["focus"]

    def wait_focus(self, name):
        wait_until(lambda: self.focus() == self.hwnd[name], what=f"the focus on {name}",
                   seen=lambda: {v: k for k, v in self.hwnd.items()}.get(self.focus()))

    def pixels(self, name):
        return SESSION.driver.call("pixels", self.hwnd[name])["pixels"]

    def wait_pixels(self, name, condition, what):
        """Polls the control's pixels until condition holds for them: what a window paints
        reaches the screen a moment later."""
        return wait_until(lambda: (lambda p: p if condition(p) else None)(self.pixels(name)),
                          what=f"{what} in {name}", seen=lambda: self.pixels(name))


class DriverTest(unittest.TestCase):
    def test_hello_reports_the_screen(self):
        hello = SESSION.driver.call("hello")
        self.assertEqual(hello["dpi"], LOG_PIXELS, "LogPixels set before the driver started")
        self.assertEqual((hello["screen_width"], hello["screen_height"]), wine_session.SCREEN)

    def test_window_found_by_its_exact_caption_only(self):
        p = Probe(self)
        self.assertEqual(p.window["class"], "TarnovexDriverProbe")
        self.assertEqual(p.window["pid"], p.program.pid)
        self.assertEqual(p.window["caption"], CAPTION)
        self.assertEqual((p.window["client_width"], p.window["client_height"]),
                         (px(CLIENT[0]), px(CLIENT[1])))
        for near_miss in (CAPTION[:-1], CAPTION + " ", CAPTION.lower()):
            with self.subTest(near_miss=near_miss):
                with self.assertRaises(WineError) as caught:
                    SESSION.driver.call("find_window", near_miss, 200)
                self.assertIn(f'"{CAPTION}"', str(caught.exception), "the captions seen")

    def test_controls_in_creation_order_with_place_text_and_style(self):
        p = Probe(self)
        for name, class_name, parent, rect, text, extra in CONTROLS:
            with self.subTest(name):
                c = p.controls[name]
                self.assertEqual(c["class"], class_name)
                self.assertEqual(c["parent"], p.hwnd[parent] if parent else 0, "parent")
                origin = p.controls[parent]["rect"] if parent else {"x": 0, "y": 0}
                expected = {"x": origin["x"] + px(rect[0]), "y": origin["y"] + px(rect[1]),
                            "width": px(rect[2]), "height": px(rect[3])}
                self.assertEqual(c["rect"], expected, "rectangle in the client area")
                self.assertEqual(c["text"], text)
                self.assertTrue(c["visible"])
                self.assertEqual(c["enabled"], extra.get("enabled", True))
                for flag in ("groupbox", "tabstop", "number", "defpushbutton"):
                    if flag in extra:
                        self.assertEqual(c[flag], extra[flag], flag)
        # The screen rectangle is the client one moved by where the client area lies.
        dx = p.controls["show"]["screen"]["x"] - p.controls["show"]["rect"]["x"]
        dy = p.controls["show"]["screen"]["y"] - p.controls["show"]["rect"]["y"]
        for name in NAMES:
            c = p.controls[name]
            self.assertEqual((c["screen"]["x"] - dx, c["screen"]["y"] - dy),
                             (c["rect"]["x"], c["rect"]["y"]), name)

    def test_tab_order_follows_the_dialog_manager_into_the_group(self):
        p = Probe(self)
        order = SESSION.driver.call("tab_order", p.window["hwnd"], 4)["order"]
        names = {v: k for k, v in p.hwnd.items()}
        self.assertEqual([names.get(h, h) for h in order], ["number", "free", "show", "number"])

    def test_texts_travel_whole_both_ways(self):
        p = Probe(self)
        for text in ("", "块大小", "a \"quoted\" \\ back\\slash", "tab\there", "𝄞 outside the BMP",
                     "\u200fright-to-left mark", "x" * 5000):
            with self.subTest(text=text[:20]):
                p.set_text("free", text)
                self.assertEqual(p.text("free"), text)

    def test_click_shows_the_number_in_red(self):
        p = Probe(self)
        p.set_text("number", "42")
        SESSION.driver.call("click", p.hwnd["show"])
        p.wait_text("result", "42")
        # Two digits in red at 27 pixels: well over a hundred red pixels at 96 dpi.
        p.wait_pixels("result", lambda px: px["red"] > 40, "red digits")
        label = p.wait_pixels("number label", lambda px: px["other"] > 20, "the text")
        self.assertEqual(label["red"], 0, "the black label")

    def test_box_read_and_answered(self):
        p = Probe(self)
        SESSION.driver.call("click", p.hwnd["show"])  # the number field is empty
        box = p.program.wait_box()
        self.assertEqual(box["caption"], "controls_probe", "the file name without .exe")
        self.assertEqual(box["statics"], [EMPTY_MESSAGE])
        self.assertEqual([b["text"] for b in box["buttons"]], ["OK"])
        self.assertEqual(box["owner"], p.window["hwnd"])
        main = [w for w in p.program.windows() if w["hwnd"] == p.window["hwnd"]]
        self.assertFalse(main[0]["enabled"], "the window is disabled while its box is open")
        p.program.answer_box(box)
        self.assertEqual(p.program.boxes(), [])
        self.assertEqual(p.text("result"), "", "the result is untouched")

    def test_typing_refused_by_a_number_field_and_pasting_accepted(self):
        p = Probe(self)
        # Each typed text ends with a character the field keeps, so that once the field shows
        # it, every key before it has been handled.
        rows = [("number", "12ab8", "128"), ("number", "-4x0", "40"), ("free", "a1b", "a1b")]
        for name, keys, shows in rows:
            with self.subTest(name=name, keys=keys):
                p.set_text(name, "")
                SESSION.click(p.controls[name], text=keys)
                p.wait_text(name, shows)
        for name, text in (("number", "-5"), ("number", "$80"), ("free", "x y")):
            with self.subTest(name=name, pasted=text):
                SESSION.driver.call("paste", p.hwnd[name], text)
                self.assertEqual(p.text(name), text)

    def test_tab_then_enter_presses_the_focused_button(self):
        p = Probe(self)
        p.set_text("number", "7")
        SESSION.click(p.controls["number"])
        p.wait_focus("number")
        for name in ("free", "show"):
            SESSION.key("Tab")
            p.wait_focus(name)
        SESSION.key("Return")
        p.wait_text("result", "7")

    def test_renamed_copy_titles_its_box_by_its_file_name(self):
        folder = os.path.join(SESSION.workdir, "copies")
        os.makedirs(folder, exist_ok=True)
        for file_name, caption in (("Renamed copy.exe", "Renamed copy"),
                                   ("my.tool.exe", "my.tool")):
            with self.subTest(file_name):
                copy = os.path.join(folder, file_name)
                shutil.copy2(PROBE, copy)
                p = Probe(self, copy)
                SESSION.driver.call("click", p.hwnd["show"])
                box = p.program.wait_box()
                self.assertEqual(box["caption"], caption)
                p.program.answer_box(box)

    def test_exit_codes(self):
        closed = Probe(self)
        self.assertEqual(closed.program.close(closed.window), 0)
        killed = SESSION.start(PROBE)
        killed.window(CAPTION)
        SESSION.driver.call("kill", killed.pid)
        self.assertEqual(killed.wait_exit(), 1, "TerminateProcess's code")

    def test_first_paint_memory_and_chinese_text(self):
        program = SESSION.start(MINIMAL)
        painted = SESSION.driver.call("wait_painted", program.pid, MINIMAL_CAPTION, 20000,
                                      timeout=30)
        self.assertGreater(painted["milliseconds"], 0)
        window = program.window(MINIMAL_CAPTION)
        self.assertEqual(window["hwnd"], painted["hwnd"])
        self.assertEqual((window["client_width"], window["client_height"]),
                         (px(464), px(291)))
        controls = SESSION.driver.call("controls", window["hwnd"])["controls"]
        self.assertEqual([(c["class"], c["text"]) for c in controls], [("Static", MINIMAL_TEXT)])
        wait_until(lambda: SESSION.driver.call("pixels", controls[0]["hwnd"])["pixels"]["other"]
                   > 100, what="the text drawn on screen")
        memory = SESSION.driver.call("memory", program.pid)
        self.assertGreaterEqual(memory["peak_working_set"], memory["working_set"])
        self.assertGreater(memory["working_set"], 1 << 20)
        self.assertEqual(program.close(window), 0)

    def test_font_link_gives_tahoma_chinese_glyphs(self):
        # Wine's Tahoma has no Chinese glyphs; linked to WenQuanYi Micro Hei, each is one em
        # wide, as wide as the font's pixel height.
        height = px(20)
        extent = SESSION.driver.call("text_extent", "Tahoma", -height, "开始扇区")
        self.assertLessEqual(abs(extent["width"] - 4 * height), 2, extent)

    def test_screenshot_of_the_x_window(self):
        p = Probe(self)
        path = os.path.join(SESSION.workdir, "probe.png")
        SESSION.screenshot(SESSION.x_window(CAPTION), path)
        with open(path, "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        screen = p.window["screen"]
        self.assertEqual(struct.unpack(">II", header[16:24]), (screen["width"], screen["height"]),
                         "the X window is the whole window, with the frame Wine draws")

    def test_bad_requests_are_answered_with_errors(self):
        rows = [
            ("not JSON", "hello", "expected '['"),
            ("unknown command", '["frobnicate"]', "unknown command frobnicate"),
            ("text for a number", '["text", "12"]', "argument 1 must be an integer"),
            ("no such window", '["text", 1]', "no window 1"),
            ("bad escape", '["set_text", 1, "\\q"]', "unknown escape"),
            ("unfinished", '["hello"', "ends too early"),
            ("trailing text", '["hello"] x', "after the closing"),
        ]
        for name, line, error in rows:
            with self.subTest(name):
                answer = SESSION.driver.exchange(line)
                self.assertFalse(answer["ok"], answer)
                self.assertIn(error, answer["error"])
        self.assertTrue(SESSION.driver.call("hello")["ok"], "the driver answers on")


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
    DRIVER, PROBE, MINIMAL = wine_session.paths_from_argv("WINDOW_DRIVER", "CONTROLS_PROBE",
                                                          "MINIMAL_WINDOW")
    unittest.main(verbosity=2)
