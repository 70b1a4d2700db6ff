"""What the sessions that drive our programs from outside share, on Linux (tests/e2e) and under
Wine (tests/windows): the time limits, waiting by polling, SIGTERM as a clean exit, and a
private Xvfb.
"""

import os
import re
import signal
import subprocess
import sys
import time

# Every wait polls with a limit that holds on a loaded machine; slow builds (the sanitizer
# one) scale it with TARNOVEX_TIMEOUT_SCALE.
TIMEOUT_SCALE = max(1.0, float(os.environ.get("TARNOVEX_TIMEOUT_SCALE", "1") or 1))
DEFAULT_TIMEOUT = 20.0 * TIMEOUT_SCALE
SCREEN = (1280, 1024)


def end_on_sigterm():
    """Turns SIGTERM (ctest's timeout) into a normal exit, so that sessions still clean up."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))


def wait_until(predicate, timeout, interval, what, seen, error, retry_on, never_retry=()):
    """Polls predicate until it returns something truthy, and returns that.

    An exception of a kind in retry_on counts as "not yet" (unless it is one of never_retry)
    and the last one is reported. On time-out it raises `error` naming what it waited for
    and, through seen() when given, what there was instead."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except never_retry:
            raise
        except retry_on as failure:
            last_error = failure
        if time.monotonic() >= deadline:
            detail = ""
            if seen is not None:
                try:
                    detail += f"; seen: {seen()!r}"
                except retry_on as failure:
                    detail += f"; seen: (unreadable: {failure})"
            if last_error is not None:
                detail += f"; last error: {last_error!r}"
            raise error(f"timed out after {timeout:.1f} s waiting for {what}{detail}")
        time.sleep(interval)


def ere_exact(text):
    """An anchored POSIX extended regular expression matching text literally (for xdotool)."""
    return "^" + re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", text) + "$"


def start_xvfb(workdir, screen, error, started=None):
    """Starts an Xvfb of its own on a display number it picks itself (-displayfd, so numbers
    never clash), logging to workdir/xvfb.log; returns the process and the display (":N").
    started(process) runs as soon as the process exists."""
    read_fd, write_fd = os.pipe()
    log_path = os.path.join(workdir, "xvfb.log")
    with open(log_path, "wb") as log:
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{screen[0]}x{screen[1]}x24", "-nolisten", "tcp",
             # Without -noreset the server resets when its last client leaves, and a
             # program connecting just then is dropped.
             "-noreset"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True)
    os.close(write_fd)
    if started is not None:
        started(process)
    with os.fdopen(read_fd, "rb") as pipe:
        number = pipe.readline().strip()  # written once the server accepts clients
    if not number:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            raise error("Xvfb did not start: " + log.read())
    return process, ":" + number.decode()
