"""Tarnovex's main window as the Windows tests meet it: what res/forms/RAID.dfm declares, and a
helper that starts the program in a Wine session and finds each component among the native
windows by what a user can see of it (its kind, its parent and its place), not by a class name
or an id that the program happens to use.

What the Windows program must offer for these tests:
- a visible top-level window captioned CAPTION, client area 464 x 291 at 96 dpi, scaled with
  the screen's dpi (LogPixels) like every place, size and font below;
- the group boxes as BUTTON windows with BS_GROUPBOX, parents of their components;
- labels as STATIC windows sized to their text, fields as EDIT windows with ES_NUMBER and
  WS_TABSTOP, buttons as BUTTON windows with WS_TABSTOP and without BS_DEFPUSHBUTTON; the panel
  and the picture as windows of any class, in their places;
- places relative to the parent's client area as in the description;
- Tab (IsDialogMessage) visiting the fields and the enabled button in the description's order;
- errors in a standard message box (a #32770 window owned by the main window) whose caption
  is the start name up to its first dot, first letter as it is, the rest in lower case, with
  the message in a STATIC and one OK button.
"""

from collections import namedtuple

import wine_session
from wine_session import WineError, wait_until

CAPTION = "RAID辅助分析工具-Quenlor（12345678900）"
CLIENT = (464, 291)
FONT = "Tahoma"

# One component: its name in the description, what kind of native window it is, its parent's
# name (None: the form), its Left, Top (and for all but labels Width, Height) at 96 dpi in the
# parent's client area, its text, its font's pixel height, whether it draws in red, whether it
# is enabled.
Component = namedtuple("Component", "name kind parent place text font red enabled")


def component(name, kind, parent, place, text, font, red=False, enabled=True):
    return Component(name, kind, parent, place, text, font, red, enabled)


FORM = [
    component("grp1", "group", None, (-3, 8, 465, 169), "参数", 16),
    component("lbl1", "label", "grp1", (47, 24), " 块大小        :", 20),
    component("lbl2", "label", "grp1", (42, 54), "盘      数       ：", 20),
    component("lbl3", "label", "grp1", (44, 84), "校验扇区      ：", 20),
    component("lbl4", "label", "grp1", (42, 124), "XOR开始扇区：", 20),
    component("lbl5", "label", "grp1", (392, 27), "SEC", 16),
    component("lbl6", "label", "grp1", (392, 58), "块", 24),
    component("lbl7", "label", "grp1", (392, 93), "SEC", 16),
    component("lbl8", "label", "grp1", (392, 126), "SEC", 16),
    component("edt1kuai", "field", "grp1", (186, 24, 185, 27), "", 16),
    component("edtpan", "field", "grp1", (186, 57, 185, 27), "", 16),
    component("edtjiaoyan", "field", "grp1", (186, 91, 185, 27), "", 16),
    component("edtkishi", "field", "grp1", (186, 123, 185, 27), "0", 16),
    component("grp2", "group", None, (0, 183, 456, 122), "计算", 16),
    component("lbl9", "label", "grp2", (183, 16), "注：右0 ", 16, red=True),
    component("lblhpraid", "label", "grp2", (130, 41), "", 27, red=True),
    component("lblputongraid", "label", "grp2", (294, 41), "", 27, red=True),
    component("btn1", "button", "grp2", (19, 40, 105, 49), "HP-RAID计算", 16, enabled=False),
    component("btn2", "button", "grp2", (183, 41, 105, 49), "普通RAID计算", 16),
    component("grp3", "group", "grp2", (351, 3, 105, 102), "微信", 16),
    component("pnl1", "panel", "grp3", (2, 21, 101, 79), "", 16),
    component("img1", "picture", "pnl1", (1, 1, 99, 77), "", 16),
]
BY_NAME = {c.name: c for c in FORM}
FIELDS = ("edt1kuai", "edtpan", "edtjiaoyan", "edtkishi")
# What Tab visits from the first field on: the fields, then the one enabled button.
TAB_ORDER = ["edt1kuai", "edtpan", "edtjiaoyan", "edtkishi", "btn2", "edt1kuai"]

NATIVE_CLASS = {"group": "button", "label": "static", "field": "edit", "button": "button"}


def title_from_file_name(file_name):
    """The application title a start name gives: up to its first dot, the first letter as it
    is and the rest in lower case ("TARNOVEX.EXE" -> "Tarnovex", "my.tool.exe" -> "my")."""
    stem = file_name.split(".", 1)[0]
    return stem[:1] + stem[1:].lower()


def kind_matches(kind, control):
    native = control["class"].lower()
    if kind in NATIVE_CLASS:
        return native == NATIVE_CLASS[kind] and control["groupbox"] == (kind == "group")
    return native not in ("button", "static", "edit")  # the program's own window classes


def relative_place(control, parent):
    """Left, top, width, height of a control in its parent's client area (the form's when
    parent is None). The driver gives places in the form's client area; a BUTTON or STATIC
    parent has no border, so its client area starts where its window does."""
    rect = control["rect"]
    ox, oy = (parent["rect"]["x"], parent["rect"]["y"]) if parent else (0, 0)
    return rect["x"] - ox, rect["y"] - oy, rect["width"], rect["height"]


def close_enough(seen, expected, tolerance):
    return len(seen) == len(expected) and all(abs(a - b) <= tolerance
                                              for a, b in zip(seen, expected))


class MainWindow:
    """One running copy of the program and its main window, components found by name. With a
    test case it closes the program when the test ends and checks the exit code."""

    def __init__(self, test, session, exe, log_pixels=96):
        self.test = test
        self.session = session
        self.log_pixels = log_pixels
        # Places are scaled per value; a layer that scales otherwise may round one pixel apart.
        self.tolerance = 0 if log_pixels == 96 else 1
        self.program = session.start(exe)
        if test is not None:
            test.addCleanup(self._close_if_running)
        self.window = self.program.window(CAPTION)
        self.controls = session.driver.call("controls", self.window["hwnd"])["controls"]
        self.by_name = self._match()
        self.hwnd = {name: c["hwnd"] for name, c in self.by_name.items()}

    def px(self, value):
        return wine_session.scaled(value, self.log_pixels)

    def expected_place(self, name):
        return tuple(self.px(v) for v in BY_NAME[name].place)

    def _match(self):
        """Finds each component of FORM: among the children of its parent, the one window of
        its kind at its place."""
        found = {}
        for c in FORM:
            parent = found.get(c.parent) if c.parent else None
            parent_hwnd = parent["hwnd"] if parent else 0
            siblings = [w for w in self.controls if w["parent"] == parent_hwnd]
            place = self.expected_place(c.name)
            candidates = [w for w in siblings if kind_matches(c.kind, w) and close_enough(
                relative_place(w, parent)[:2], place[:2], self.tolerance)]
            if len(candidates) != 1:
                seen = [(w["class"], w["text"], relative_place(w, parent)) for w in siblings]
                raise WineError(f"{len(candidates)} windows look like {c.name} (a {c.kind} at "
                                f"{place[:2]} in {c.parent or 'the form'}); its windows there: "
                                f"{seen}")
            found[c.name] = candidates[0]
        return found

    def parent_of(self, name):
        parent = BY_NAME[name].parent
        return self.by_name[parent] if parent else None

    def place(self, name):
        return relative_place(self.by_name[name], self.parent_of(name))

    # --- reading ---

    def text(self, name):
        return self.session.driver.call("text", self.hwnd[name])["text"]

    def wait_text(self, name, expected):
        wait_until(lambda: self.text(name) == expected, what=f"{name} to read {expected!r}",
                   seen=lambda: self.text(name))

    def pixels(self, name):
        return self.session.driver.call("pixels", self.hwnd[name])["pixels"]

    def wait_pixels(self, name, condition, what):
        """Polls the component's pixels on screen until condition holds for them, and returns
        them: what a window paints reaches the screen a moment later."""
        return wait_until(lambda: (lambda p: p if condition(p) else None)(self.pixels(name)),
                          what=f"{what} in {name}", seen=lambda: self.pixels(name))

    def focus_name(self):
        focus = self.session.driver.call("focus", self.window["hwnd"])["focus"]
        return next((n for n, h in self.hwnd.items() if h == focus), focus)

    def wait_focus(self, name):
        wait_until(lambda: self.focus_name() == name, what=f"the focus on {name}",
                   seen=self.focus_name)

    def caption(self):
        return self.session.driver.call("window", self.window["hwnd"])["window"]["caption"]

    def label_extent(self, name, text):
        """The size the label's text takes in the label's font, drawn here."""
        c = BY_NAME[name]
        extent = self.session.driver.call("text_extent", FONT, -self.px(c.font), text)
        return extent["width"], extent["height"]

    # --- acting ---

    def click(self, name, keys=(), text=None):
        """A real mouse click on the component, then keys and typed text."""
        control = self.session.driver.call("controls", self.window["hwnd"])["controls"]
        current = next(c for c in control if c["hwnd"] == self.hwnd[name])
        self.session.click(current, keys, text)

    def close(self):
        return self.program.close(self.window)

    def _close_if_running(self):
        if not self.program.running():
            return
        for box in self.program.boxes():  # left open by a failed check
            self.program.answer_box(box)
        code = self.program.close(self.window)
        self.test.assertEqual(code, 0, "exit code after the close")

