"""Draws the Windows program's main window after a calculation into a PNG: the window as Wine
shows it in Xvfb, frame and title bar included, with the worked example 128, 4, 1000, 0 and
its result 3. Used by `./build.sh screenshot-windows` (the screenshot_windows target).

Run: python3 screenshot_windows.py WINDOW_DRIVER.exe PROGRAM.exe OUT.png
"""

import os
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_session  # noqa: E402
from tarnovex_window import CAPTION, FIELDS, MainWindow  # noqa: E402


def main():
    if len(sys.argv) != 4:
        sys.exit(f"usage: {sys.argv[0]} WINDOW_DRIVER.exe PROGRAM.exe OUT.png")
    out = os.path.abspath(sys.argv.pop())
    driver, exe = wine_session.paths_from_argv("WINDOW_DRIVER", "PROGRAM")
    with wine_session.WineSession(driver) as session:
        w = MainWindow(None, session, exe)
        for name, value in zip(FIELDS, ("128", "4", "1000", "0")):
            session.driver.call("set_text", w.hwnd[name], value)
        w.click("btn2")
        w.wait_text("lblputongraid", "3")
        w.wait_pixels("lblputongraid", lambda p: p["red"] > 40, "the red result")
        session.screenshot(session.x_window(CAPTION), out)
        w.close()
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
