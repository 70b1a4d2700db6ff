"""Drives the real Tarnovex executable from outside, in a private X server.

A Session owns everything it starts: an Xvfb found through -displayfd, optionally a private
D-Bus session bus with the accessibility bus already running, the programs under test (each
with its own XDG_RUNTIME_DIR and its stderr captured to a file), and the xclip processes that
hold clipboard contents. close() ends them all by their process ids.

Input goes through xdotool, as a person's would: real pointer clicks at the on-screen
rectangles that AT-SPI reports, real key presses. The window is read back through AT-SPI.
pyatspi is imported only after the private bus exists, because it connects at import time;
so one Python process uses at most one accessible Session.
"""

import atexit
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import xserver  # noqa: E402 - found through the line above
from xserver import DEFAULT_TIMEOUT, SCREEN, TIMEOUT_SCALE, end_on_sigterm, ere_exact  # noqa: E402,F401

class E2EError(AssertionError):
    """A condition the program did not reach in time, or a tool that failed."""


class ProgramEnded(E2EError):
    """The program under test is gone while something was expected of it."""


def executable_from_argv():
    """Takes the program under test from the command line (its first argument, leaving the
    rest to unittest) and makes SIGTERM end the run cleanly."""
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PATH_TO_EXECUTABLE [unittest options]")
    exe = os.path.abspath(sys.argv.pop(1))
    if not os.access(exe, os.X_OK):
        sys.exit(f"not an executable: {exe}")
    end_on_sigterm()
    return exe


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.02, what="condition", seen=None):
    """Polls predicate until it returns something truthy; returns that value.

    Exceptions raised by the predicate count as "not yet" (the accessibility tree, for
    instance, is rebuilt under our feet while a box opens), and the last one is reported; the
    program's end is reported at once.
    """
    return xserver.wait_until(predicate, timeout, interval, what, seen, error=E2EError,
                              retry_on=Exception, never_retry=(ProgramEnded,))


# ---------------------------------------------------------------------------------------------
# A close request the way a window manager sends it: a WM_PROTOCOLS client message carrying
# WM_DELETE_WINDOW. xdotool's windowclose destroys the window instead and windowkill kills the
# client, so neither is what a user's click on the title bar's close button does. libX11 is
# present wherever xdotool is; ctypes spares us a python-xlib dependency.

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33


def send_wm_delete_window(display, window):
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise E2EError(f"cannot open X display {display}")
    try:
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.send_event = 1
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event)):
            raise E2EError("XSendEvent refused the WM_DELETE_WINDOW message")
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)


# ---------------------------------------------------------------------------------------------

class App:
    """One running copy of the program under test."""

    def __init__(self, session, exe, process, runtime_dir, stderr_path):
        self.session = session
        self.exe = exe
        self.process = process
        self.runtime_dir = runtime_dir
        self.stderr_path = stderr_path
        self._accessible = None

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise E2EError(f"{self.exe} (pid {self.pid}) still runs {timeout} s after the close; "
                           f"stderr: {self.stderr()!r}")

    def running(self):
        return self.process.poll() is None

    def check_running(self):
        """Raises ProgramEnded (which stops any wait at once) when the program is gone."""
        if not self.running():
            raise ProgramEnded(f"{self.exe} ended with {self.process.returncode}; "
                               f"stderr: {self.stderr()!r}")

    # --- X side ---

    def find_window(self, caption, timeout=DEFAULT_TIMEOUT):
        """Ids of this program's visible windows whose caption is exactly caption."""
        def search():
            self.check_running()
            # Short rounds of --sync, so that a program that dies is noticed at once.
            out = self.session.xdotool("search", "--sync", "--onlyvisible", "--name",
                                       ere_exact(caption), timeout=1.0).split()
            return [int(w) for w in out
                    if self.session.window_pid(int(w)) == self.pid]
        return wait_until(search, timeout, what=f"a window captioned {caption!r}")

    # --- accessibility side ---

    def accessible(self, timeout=DEFAULT_TIMEOUT):
        """The AT-SPI application object of this process (matched by process id)."""
        if self._accessible is None:
            pyatspi = self.session.pyatspi

            def lookup():
                desktop = pyatspi.Registry.getDesktop(0)
                for app in desktop:
                    if app is not None and app.get_process_id() == self.pid and app.childCount:
                        return app
                return None
            app = wait_until(lookup, timeout, what=f"pid {self.pid} on the accessibility bus")
            # Names change as the program runs (the result label); read them fresh every time.
            app.set_cache_mask(self.session.Atspi.Cache.NONE)
            self._accessible = app
        return self._accessible

    def find(self, role, name=None, timeout=DEFAULT_TIMEOUT, within=None):
        """Waits for the one showing accessible with this role (and name, when given)."""
        def search():
            found = self.find_all(role, name, within)
            if len(found) > 1:
                raise E2EError(f"{len(found)} accessibles have role {role!r} and name {name!r}")
            return found[0] if found else None
        return wait_until(search, timeout, what=f"{role} {name!r}")

    def find_all(self, role, name=None, within=None):
        self.check_running()
        pyatspi = self.session.pyatspi
        root = within if within is not None else self.accessible()
        found = []

        def walk(node):
            for child in node:
                if child is None:
                    continue
                if (child.getRoleName() == role and (name is None or child.name == name)
                        and child.getState().contains(pyatspi.STATE_SHOWING)):
                    found.append(child)
                walk(child)
        walk(root)
        return found

    def field(self, accessible_name):
        return self.find("text", accessible_name)

    def text_of(self, accessible):
        self.check_running()
        return accessible.queryText().getText(0, -1)

    def extents(self, accessible):
        e = accessible.queryComponent().getExtents(self.session.pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def click(self, accessible, keys=(), text=None):
        """A real left click in the middle of what AT-SPI says the accessible covers,
        optionally followed by key presses and typed text (see Session.click_at)."""
        x, y, w, h = self.extents(accessible)
        if w <= 0 or h <= 0:
            raise E2EError(f"{accessible.getRoleName()} {accessible.name!r} has no area")
        self.session.click_at(x + w // 2, y + h // 2, keys, text)


class Session:
    def __init__(self, accessible=False, screen=SCREEN, window_manager=False):
        self.accessible = accessible
        self.screen = screen
        self.workdir = tempfile.mkdtemp(prefix="tarnovex-e2e-")
        self.display = None
        self.env = None
        self.tool_env = None
        self.apps = []
        self._xvfb = None
        self._wm = None
        self._dbus = None
        self._clipboard_holders = []
        self.pyatspi = None
        self.Atspi = None
        atexit.register(self.close)  # also when a test run is cut short
        try:
            self._start_x()
            if window_manager:
                self._start_window_manager()
            if accessible:
                self._start_buses()
        except BaseException:
            self.close()
            raise

    # --- lifetime ---

    def _start_x(self):
        self._xvfb, self.display = xserver.start_xvfb(self.workdir, self.screen, E2EError)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("QT_", "DBUS_", "AT_SPI", "WAYLAND_"))}
        self.env.update(DISPLAY=self.display, XDG_SESSION_TYPE="x11")
        # Until a private bus exists, keep Qt (and anything else) off any bus.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        # The tools print captions; have them do it in UTF-8 whatever our own locale is.
        self.tool_env = dict(self.env, LC_ALL="C.UTF-8")

    def _start_window_manager(self):
        """Starts openbox, with a home of its own, and waits until it manages the screen."""
        home = tempfile.mkdtemp(prefix="wm-", dir=self.workdir)
        env = dict(self.env, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home,
                   XDG_RUNTIME_DIR=home)
        with open(os.path.join(self.workdir, "openbox.log"), "wb") as log:
            self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        start_new_session=True)

        # openbox names its check window before it lists what it supports; a program started
        # in between finds no window manager to ask for its frame. Ready is when both are set.
        def managing():
            if self._wm.poll() is not None:
                raise E2EError("openbox ended: " + self._read("openbox.log"))
            return ("window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK") and
                    "_NET_REQUEST_FRAME_EXTENTS" in self.run("xprop", "-root", "_NET_SUPPORTED"))
        wait_until(managing, what="openbox to manage the screen and list what it supports")

    def frame_extents(self, window):
        """(left, right, top, bottom) of the frame the window manager put around a window,
        or None while it has put none."""
        line = self.window_property(window, "_NET_FRAME_EXTENTS")
        values = re.findall(r"\d+", line.split("=", 1)[1]) if "=" in line else []
        return tuple(int(v) for v in values) if len(values) == 4 else None

    def _start_buses(self):
        bus_runtime = tempfile.mkdtemp(prefix="bus-", dir=self.workdir)
        env = dict(self.env, XDG_RUNTIME_DIR=bus_runtime, NO_AT_BRIDGE="1")
        del env["DBUS_SESSION_BUS_ADDRESS"]
        read_fd, write_fd = os.pipe()
        with open(os.path.join(self.workdir, "dbus.log"), "wb") as log:
            self._dbus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                env=env, start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as pipe:
            address = pipe.readline().decode().strip()
        if not address:
            raise E2EError("dbus-daemon did not start: " + self._read("dbus.log"))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.tool_env["DBUS_SESSION_BUS_ADDRESS"] = address
        # The accessibility bus first, so that the program finds it when it starts.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                       env=env | {"DBUS_SESSION_BUS_ADDRESS": address}, check=True,
                       stdout=subprocess.DEVNULL, timeout=DEFAULT_TIMEOUT)
        os.environ["DISPLAY"] = self.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ["XDG_RUNTIME_DIR"] = bus_runtime
        with warnings.catch_warnings():
            # gi's importer and pyatspi's wrappers warn about their own internals.
            warnings.simplefilter("ignore", ImportWarning)
            import gi  # noqa: PLC0415 - must follow the bus set-up above
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi  # noqa: PLC0415
            import pyatspi  # noqa: PLC0415
        warnings.filterwarnings("ignore", category=DeprecationWarning, module=r"pyatspi\b")
        self.Atspi = Atspi
        self.pyatspi = pyatspi

    def start(self, exe, args=(), extra_env=None, stdin=subprocess.DEVNULL):
        """Starts a copy of the program with its own runtime folder; stderr goes to a file."""
        runtime_dir = tempfile.mkdtemp(prefix="runtime-", dir=self.workdir)  # mode 0700
        env = dict(self.env, XDG_RUNTIME_DIR=runtime_dir)
        if self.accessible:
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env.update(extra_env or {})
        stderr_path = os.path.join(self.workdir, f"stderr-{len(self.apps)}.txt")
        with open(stderr_path, "wb") as err:
            process = subprocess.Popen([exe, *args], env=env, stdin=stdin,
                                       stdout=subprocess.DEVNULL, stderr=err,
                                       cwd=self.workdir)
        app = App(self, exe, process, runtime_dir, stderr_path)
        self.apps.append(app)
        return app

    def close(self):
        """Ends everything this session started; safe to call more than once."""
        for app in self.apps:
            _end(app.process)
        self.apps = []
        for holder in self._clipboard_holders:
            _end(holder)
        self._clipboard_holders = []
        if self._dbus is not None:
            # The buses started helpers of their own (the accessibility bus launcher, its
            # dbus-daemon, the registry); they all sit in the group started for dbus-daemon.
            group = self._dbus.pid
            _end(self._dbus)
            _end_group_members(group)
            self._dbus = None
        if self._wm is not None:
            _end(self._wm)
            self._wm = None
        if self._xvfb is not None:
            _end(self._xvfb)
            self._xvfb = None
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- tools ---

    def _read(self, name):
        try:
            with open(os.path.join(self.workdir, name), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def run(self, *argv, timeout=DEFAULT_TIMEOUT, input_text=None):
        result = subprocess.run(list(argv), env=self.tool_env, capture_output=True, text=True,
                                input=input_text, timeout=timeout)
        if result.returncode != 0:
            raise E2EError(f"{argv} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *args, timeout=DEFAULT_TIMEOUT):
        return self.run("xdotool", *args, timeout=timeout)

    def window_pid(self, window):
        try:
            return int(self.xdotool("getwindowpid", str(window)).strip())
        except (E2EError, ValueError):
            return None

    def window_geometry(self, window):
        """(x, y, width, height) of a window on the screen, from xwininfo."""
        out = self.run("xwininfo", "-id", str(window))
        fields = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):"
                                 r"\s*(-?\d+)", out, re.M))
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def window_property(self, window, name):
        """The raw xprop line of one property, e.g. 'WM_PROTOCOLS(ATOM): protocols  ...'."""
        return self.run("xprop", "-id", str(window), name).strip()

    def window_caption(self, window):
        """The UTF-8 caption (_NET_WM_NAME) of a window."""
        line = self.window_property(window, "_NET_WM_NAME")
        match = re.match(r'^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$', line)
        if not match:
            raise E2EError(f"window {window} has no UTF-8 caption: {line}")
        return match.group(1)

    def visible_windows(self, caption):
        """Visible windows captioned exactly caption, at this moment (no waiting)."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                 ere_exact(caption)], env=self.tool_env, capture_output=True,
                                text=True, timeout=DEFAULT_TIMEOUT)
        return [int(w) for w in result.stdout.split()]

    def transient_for(self, window):
        line = self.window_property(window, "WM_TRANSIENT_FOR")
        match = re.search(r"window id # (0x[0-9a-f]+)", line)
        return int(match.group(1), 16) if match else None

    def close_window(self, window):
        send_wm_delete_window(self.display, window)

    def click_at(self, x, y, keys=(), text=None, delay_ms=40):
        """Moves the pointer, clicks, then presses keys and types text, all in one xdotool
        run: the X server delivers the events in order, so the keys reach whatever the click
        focused, and one process costs a tenth of a second less than three.

        (mousemove --sync is avoided: it waits forever when the pointer is already there.)
        """
        argv = ["mousemove", str(x), str(y), "click", "1"]
        if keys:
            argv += ["key", "--delay", str(delay_ms), *keys]
        if text:
            argv += ["type", "--delay", str(delay_ms), text]
        self.xdotool(*argv)

    def grab(self, x, y, width, height):
        """The screen's pixels in a rectangle, as rows of (r, g, b) tuples."""
        data = subprocess.run(
            ["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
             "-depth", "8", "ppm:-"], env=self.tool_env, capture_output=True,
            timeout=30, check=True).stdout
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        if not header:
            raise E2EError("unexpected picture from import")
        w, h = int(header.group(1)), int(header.group(2))
        pixels = data[header.end():]
        return [[tuple(pixels[(row * w + col) * 3:(row * w + col) * 3 + 3]) for col in range(w)]
                for row in range(h)]

    def type_text(self, text, delay_ms=40):
        self.xdotool("type", "--delay", str(delay_ms), text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "40", *keys)

    def set_clipboard(self, text):
        """Puts text on the CLIPBOARD selection; the xclip that holds it is ours to end."""
        holder = subprocess.Popen(
            ["xclip", "-selection", "clipboard", "-i", "-quiet"], env=self.tool_env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._clipboard_holders.append(holder)
        holder.stdin.write(text.encode())
        holder.stdin.close()

        def holds_text():
            return self.run("xclip", "-selection", "clipboard", "-o") == text
        wait_until(holds_text, what=f"the clipboard to hold {text!r}")


def _end(process, grace=3.0):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=grace)


def _end_group_members(group, grace=3.0):
    """Ends, one pid at a time, what is left in a process group that we created."""
    def members():
        """Live processes of the group (zombies, already ended, wait for init to reap)."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            state, pgrp = fields[0], int(fields[2])
            if pgrp == group and state != "Z":
                pids.append(int(entry))
        return pids
    for pid in members():
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while members() and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid in members():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
