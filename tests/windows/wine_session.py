"""Runs Windows programs under Wine in a private X server, and reads and drives their windows.

A WineSession owns everything it starts: an Xvfb found through -displayfd (so display numbers
never clash), a Wine prefix made for it in a temporary folder and booted with `wineboot -i`,
and the window driver (driver/WindowDriver.cpp), a console program started once in the same
prefix that answers one JSON line per request. close() ends the prefix's processes with
`wineserver -k`, waits for its server to go, stops Xvfb and removes the folder, also when a
test fails or the run is cut short.

Booting a prefix costs several seconds, so a test file shares one session between its cases;
a case that needs a different screen resolution (LogPixels, read when a program starts) makes
a session of its own.

Before any program starts, the prefix gets a font link from Tahoma to WenQuanYi Micro Hei, as
Windows links its own fonts: Wine's Tahoma has no Chinese glyphs.

Input as a user's goes through xdotool: real clicks at the rectangles the driver reports (Wine
without a window manager puts its windows on the X screen at their Windows coordinates) and
real key presses.
"""

import atexit
import json
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import xserver  # noqa: E402 - found through the line above
from xserver import DEFAULT_TIMEOUT, SCREEN, TIMEOUT_SCALE, end_on_sigterm, ere_exact  # noqa: E402,F401

BOOT_TIMEOUT = 120.0 * TIMEOUT_SCALE

FONT_LINK_KEY = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"
FONT_LINK = "wqy-microhei.ttc,WenQuanYi Micro Hei"
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
X11_DRIVER_KEY = r"HKCU\Software\Wine\X11 Driver"
# Mono and Gecko would offer to install themselves; winemenubuilder would write menu entries.
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"


class WineError(AssertionError):
    """A condition not reached in time, a driver request that failed, or a tool that failed."""


def paths_from_argv(*names):
    """Takes len(names) paths from the front of the command line (leaving the rest to
    unittest), checks that each exists, and makes SIGTERM end the run cleanly."""
    if len(sys.argv) < 1 + len(names):
        sys.exit(f"usage: {sys.argv[0]} {' '.join(names)} [unittest options]")
    paths = [os.path.abspath(sys.argv.pop(1)) for _ in names]
    for name, path in zip(names, paths):
        if not os.path.isfile(path):
            sys.exit(f"{name}: no such file: {path}")
    end_on_sigterm()
    return paths


def log_pixels_from_environment():
    """The screen resolution a test run asks for (TARNOVEX_WINE_LOG_PIXELS), 96 by default."""
    return int(os.environ.get("TARNOVEX_WINE_LOG_PIXELS") or 96)


def scaled(value, log_pixels):
    """A length at 96 dpi scaled to log_pixels, rounded as MulDiv rounds (halves away from 0)."""
    product = value * log_pixels
    magnitude = (abs(product) + 48) // 96
    return magnitude if product >= 0 else -magnitude


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.02, what="condition", seen=None):
    """Polls predicate until it returns something truthy, and returns that.

    On time-out it raises WineError naming what it waited for and, through seen() when
    given, what there was instead; a WineError from the predicate counts as "not yet" and
    the last one is reported too."""
    return xserver.wait_until(predicate, timeout, interval, what, seen, error=WineError,
                              retry_on=WineError)


def windows_path(path):
    """The path under Wine's drive Z:, which is the root of the Unix file system."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quote_argument(argument):
    """One argument of a Windows command line, quoted as CommandLineToArgvW reads it back."""
    if argument and not re.search(r'[\s"]', argument):
        return argument
    out = '"'
    backslashes = 0
    for c in argument:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out += "\\" * (2 * backslashes + 1) + '"'
        else:
            out += "\\" * backslashes + c
        backslashes = 0
    return out + "\\" * (2 * backslashes) + '"'


class Driver:
    """The window driver running in the session's prefix; call() sends one request."""

    def __init__(self, session, exe):
        self._stderr = open(os.path.join(session.workdir, "driver-stderr.txt"), "wb")
        self.process = subprocess.Popen(
            ["wine", os.path.abspath(exe)], env=session.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=self._stderr, cwd=session.workdir, bufsize=0)
        self._selector = selectors.DefaultSelector()
        self._selector.register(self.process.stdout, selectors.EVENT_READ)
        self._pending = b""

    def call(self, command, *args, timeout=DEFAULT_TIMEOUT):
        """Sends [command, *args] and returns the answer, a dict; raises WineError when the
        driver answers an error or does not answer within timeout seconds."""
        answer = self.exchange(json.dumps([command, *args], ensure_ascii=True), timeout)
        if not answer.get("ok"):
            raise WineError(f"{command}{list(args)!r}: {answer.get('error')}")
        return answer

    def exchange(self, line, timeout=DEFAULT_TIMEOUT):
        """Sends one request line as it is and returns the answer line, decoded."""
        try:
            self.process.stdin.write(line.encode("utf-8") + b"\n")
            self.process.stdin.flush()
        except OSError as error:
            raise WineError(f"the driver is gone ({error}); exit {self.process.poll()}")
        deadline = time.monotonic() + timeout
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0 or not self._selector.select(left):
                raise WineError(f"the driver gave no answer to {line} within {timeout:.1f} s")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise WineError(f"the driver ended (exit {self.process.poll()}) during {line}")
            self._pending += chunk
        answer, self._pending = self._pending.split(b"\n", 1)
        return json.loads(answer.decode("ascii"))

    def close(self):
        if self.process.poll() is None:
            try:
                self.call("quit", timeout=5.0)
                self.process.wait(timeout=5.0)
            except (WineError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self._selector.close()
        self.process.stdin.close()
        self.process.stdout.close()
        self._stderr.close()


class Program:
    """One running Windows program, started by the driver."""

    def __init__(self, session, exe, pid):
        self.session = session
        self.exe = exe
        self.pid = pid
        self.exit_code = None

    @property
    def driver(self):
        return self.session.driver

    def running(self):
        if self.exit_code is None:
            try:
                self.exit_code = self.driver.call("wait_exit", self.pid, 0)["exit_code"]
            except WineError:
                return True
        return False

    def window(self, caption, timeout=DEFAULT_TIMEOUT):
        """The one visible top-level window of this program with exactly this caption."""
        windows = self.driver.call("find_window", caption, int(timeout * 1000), self.pid,
                                   timeout=timeout + DEFAULT_TIMEOUT)["windows"]
        if len(windows) != 1:
            raise WineError(f"{len(windows)} windows captioned {caption!r}: {windows}")
        return windows[0]

    def windows(self):
        return self.driver.call("windows", self.pid)["windows"]

    def boxes(self):
        """The visible dialog boxes of this program (message boxes are class #32770)."""
        return self.driver.call("boxes", self.pid)["boxes"]

    def wait_box(self, timeout=DEFAULT_TIMEOUT):
        """Waits for exactly one box and returns it."""
        boxes = wait_until(self.boxes, timeout, what=f"a box of {os.path.basename(self.exe)}",
                           seen=self.windows)
        if len(boxes) != 1:
            raise WineError(f"{len(boxes)} boxes at once: {boxes}")
        return boxes[0]

    def answer_box(self, box, timeout=DEFAULT_TIMEOUT):
        """Presses the box's OK and waits until it is gone."""
        self.driver.call("press_ok", box["hwnd"])
        self.driver.call("wait_gone", box["hwnd"], int(timeout * 1000), timeout=timeout + 5)

    def close(self, window, timeout=DEFAULT_TIMEOUT):
        """Closes the window as its close box does and returns the program's exit code."""
        self.driver.call("close", window["hwnd"])
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        if self.exit_code is None:
            self.exit_code = self.driver.call("wait_exit", self.pid, int(timeout * 1000),
                                              timeout=timeout + 5)["exit_code"]
        return self.exit_code

    def kill(self):
        if self.running():
            self.driver.call("kill", self.pid)
            self.wait_exit()


class WineSession:
    def __init__(self, driver_exe, log_pixels=None, screen=SCREEN):
        self.screen = screen
        sweep_abandoned_sessions()
        self.workdir = tempfile.mkdtemp(prefix=SESSION_FOLDER_PREFIX)
        self.prefix = os.path.join(self.workdir, "prefix")
        self.display = None
        self.env = None
        self.driver = None
        self.programs = []
        self.boot_seconds = None
        self._xvfb = None
        atexit.register(self.close)  # also when a test run is cut short
        try:
            self._start_x()
            self._boot(log_pixels)
            self.driver = Driver(self, driver_exe)
            hello = self.driver.call("hello", timeout=BOOT_TIMEOUT)
            self.dpi = hello["dpi"]
        except BaseException:
            self.close()
            raise

    # --- lifetime ---

    def _start_x(self):
        self._xvfb, self.display = xserver.start_xvfb(
            self.workdir, self.screen, WineError,
            started=lambda process: _write_owner(self.workdir, process.pid))
        home = os.path.join(self.workdir, "home")
        os.mkdir(home)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("WINE", "DISPLAY", "WAYLAND_", "DBUS_", "XDG_"))}
        self.env.update(DISPLAY=self.display, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES=DLL_OVERRIDES, HOME=home, XDG_RUNTIME_DIR=home,
                        DBUS_SESSION_BUS_ADDRESS="disabled:", LANG="C.UTF-8", LC_ALL="C.UTF-8")

    def _stop_server(self):
        """Ends every process of the prefix, then waits for its server to go."""
        for flag in ("-k", "-w"):
            try:
                subprocess.run(["wineserver", flag], env=self.env, timeout=DEFAULT_TIMEOUT,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                pass

    def _boot(self, log_pixels):
        # Making a fresh prefix now and then fails at once (a system DLL "could not be
        # loaded", c0000135, seen once in many runs here): the half-made prefix is removed and
        # made again, once. A second failure, or a boot that does not finish in time, fails
        # with what wineboot said each time.
        said = []
        for attempt in (1, 2):
            started = time.monotonic()
            with open(os.path.join(self.workdir, "wineboot.log"), "wb") as log:
                boot = subprocess.Popen(["wine", "wineboot", "-i"], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            try:
                wait_until(lambda: boot.poll() is not None, BOOT_TIMEOUT, interval=0.05,
                           what="wineboot -i to finish")
            except WineError:
                boot.kill()
                boot.wait()
                raise
            if boot.returncode == 0:
                break
            said.append(f"attempt {attempt}: wineboot -i ended with {boot.returncode}: "
                        + self._read("wineboot.log"))
            sys.stderr.write(f"wine_session: {said[-1]}\n")
            self._stop_server()
            shutil.rmtree(self.prefix, ignore_errors=True)
        else:
            raise WineError("\n".join(said))
        self.boot_seconds = time.monotonic() - started
        self.reg_add(FONT_LINK_KEY, "Tahoma", "REG_MULTI_SZ", FONT_LINK)
        # Wine frames its windows itself instead of leaving that to a window manager. There
        # is none here, and with managed windows every window that closes or hides would wait
        # two seconds for a manager to withdraw it.
        self.reg_add(X11_DRIVER_KEY, "Managed", "REG_SZ", "N")
        if log_pixels is not None:
            self.reg_add(DESKTOP_KEY, "LogPixels", "REG_DWORD", str(log_pixels))

    def reg_add(self, key, name, kind, data):
        self.run("wine", "reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f",
                 timeout=BOOT_TIMEOUT)

    def close(self):
        """Ends everything this session started; safe to call more than once."""
        if self.driver is not None:
            for program in self.programs:
                try:
                    program.kill()
                except WineError:
                    pass
            self.driver.close()
            self.driver = None
        self.programs = []
        if self.env is not None and os.path.isdir(self.prefix):
            # Waiting for the server keeps it from writing the registry into a folder being
            # removed.
            self._stop_server()
        if self._xvfb is not None:
            _end(self._xvfb)
            self._xvfb = None
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- programs ---

    def start(self, exe, args=()):
        """Starts a Windows program through the driver, in the session's folder."""
        command_line = " ".join(quote_argument(a) for a in (windows_path(exe), *args))
        pid = self.driver.call("start", command_line, windows_path(self.workdir))["pid"]
        program = Program(self, exe, pid)
        self.programs.append(program)
        return program

    # --- tools ---

    def _read(self, name):
        try:
            with open(os.path.join(self.workdir, name), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def run(self, *argv, timeout=DEFAULT_TIMEOUT):
        result = subprocess.run(list(argv), env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if result.returncode != 0:
            raise WineError(f"{argv} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *args):
        return self.run("xdotool", *args)

    def x_window(self, caption, timeout=DEFAULT_TIMEOUT):
        """The X window that shows the Wine window with exactly this caption."""
        def search():
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                     ere_exact(caption)], env=self.env,
                                    capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
            found = result.stdout.split()
            return int(found[0]) if len(found) == 1 else None
        return wait_until(search, timeout, what=f"one X window named {caption!r}")

    def click(self, control, keys=(), text=None, delay_ms=40):
        """A real left click in the middle of a control (a rectangle from the driver, in
        screen pixels), then key presses and typed text, in one xdotool run so that the X
        server delivers them in order."""
        rect = control["screen"]
        if rect["width"] <= 0 or rect["height"] <= 0:
            raise WineError(f"control {control.get('text')!r} has no area: {rect}")
        argv = ["mousemove", str(rect["x"] + rect["width"] // 2),
                str(rect["y"] + rect["height"] // 2), "click", "1"]
        if keys:
            argv += ["key", "--delay", str(delay_ms), *keys]
        if text:
            # xdotool would read a leading "-" as an option of type: press it as a key.
            minuses = len(text) - len(text.lstrip("-"))
            if minuses:
                argv += ["key", "--delay", str(delay_ms), *["minus"] * minuses]
            if text[minuses:]:
                argv += ["type", "--delay", str(delay_ms), text[minuses:]]
        self.xdotool(*argv)

    def key(self, *keys, delay_ms=40):
        self.xdotool("key", "--delay", str(delay_ms), *keys)

    def screenshot(self, x_window, path):
        """Writes a PNG of one X window."""
        self.run("import", "-window", str(x_window), path)


# A session killed outright (SIGKILL at a ctest time-out) cannot clean up; the next session
# does it for it. Each session's folder names its owner, the Python process, and its Xvfb, by
# process id and start time, so that a reused process id is not mistaken for them.
SESSION_FOLDER_PREFIX = "tarnovex-wine-"
OWNER_FILE = "owner.json"


def _start_time(pid):
    """The start time of a live process (in clock ticks since boot), or None."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else int(fields[19])


def _write_owner(workdir, xvfb_pid):
    owner = {"pid": os.getpid(), "started": _start_time(os.getpid()),
             "xvfb": xvfb_pid, "xvfb_started": _start_time(xvfb_pid)}
    with open(os.path.join(workdir, OWNER_FILE), "w", encoding="utf-8") as f:
        json.dump(owner, f)


def sweep_abandoned_sessions():
    """Ends what sessions whose Python process is gone left behind: the processes of their
    prefix, their Xvfb, their folder."""
    root = tempfile.gettempdir()
    for name in os.listdir(root):
        folder = os.path.join(root, name)
        try:
            if not name.startswith(SESSION_FOLDER_PREFIX):
                continue
            with open(os.path.join(folder, OWNER_FILE), encoding="utf-8") as f:
                owner = json.load(f)
        except (OSError, ValueError):
            continue  # not a session's folder, or one that is still being set up
        if _start_time(owner["pid"]) == owner["started"]:
            continue  # its owner runs on
        prefix = os.path.join(folder, "prefix")
        if os.path.isdir(prefix):
            env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
            for flag in ("-k", "-w"):
                try:
                    subprocess.run(["wineserver", flag], env=env, timeout=DEFAULT_TIMEOUT,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                except subprocess.TimeoutExpired:
                    pass
        if owner["xvfb_started"] is not None and \
                _start_time(owner["xvfb"]) == owner["xvfb_started"]:
            try:
                os.kill(owner["xvfb"], signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(folder, ignore_errors=True)


def _end(process, grace=3.0):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=grace)
