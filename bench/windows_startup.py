"""Start to first paint and peak working set of the Windows program under Wine, against a plain
Win32 window with one line of text (bench/probes/MinimalWin32Window.cpp), in one Wine session
and one run, alternating program by program; medians and ratios.

What is measured: the window driver (tests/windows/driver) starts each program itself with
CreateProcessW and polls every millisecond until the program shows a visible top-level window
with the expected caption whose every visible window, its own and its controls', has been
painted (none has an update region left). The time is from just before CreateProcessW to that
moment. The peak working set is GetProcessMemoryInfo's PeakWorkingSetSize right then. The
program is then closed with WM_CLOSE and must end with exit code 0.

Run: python3 windows_startup.py WINDOW_DRIVER.exe MINIMAL_WINDOW.exe PROGRAM.exe [--rounds N]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "windows"))
import check_imports  # noqa: E402
import wine_session  # noqa: E402
from tarnovex_window import CAPTION  # noqa: E402

BASELINE_CAPTION = "MinimalWin32Window"
OBJDUMP = "x86_64-w64-mingw32-objdump"


def run_once(session, exe, caption):
    """One start: milliseconds to first paint and peak working set in bytes."""
    program = session.start(exe)
    painted = session.driver.call("wait_painted", program.pid, caption,
                                  int(wine_session.DEFAULT_TIMEOUT * 1000),
                                  timeout=wine_session.DEFAULT_TIMEOUT + 10)
    memory = session.driver.call("memory", program.pid)
    session.driver.call("close", painted["hwnd"])
    code = program.wait_exit()
    session.programs.remove(program)
    if code != 0:
        raise wine_session.WineError(f"{exe} ended with exit code {code}")
    return painted["milliseconds"], memory["peak_working_set"]


def imports_of(exe):
    output = subprocess.run([OBJDUMP, "-p", exe], capture_output=True, text=True,
                            check=True).stdout
    return check_imports.imported_dlls(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("driver")
    parser.add_argument("baseline")
    parser.add_argument("program")
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    for path in (args.driver, args.baseline, args.program):
        if not os.path.isfile(path):
            sys.exit(f"windows_startup.py: no such file: {path}")
    # SIGTERM and SIGHUP end the run as an exception does, so that the session still stops
    # its Xvfb and the prefix's Wine processes and removes its folder.
    wine_session.end_on_sigterm()
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(128 + signal.SIGHUP))

    programs = [("MinimalWin32Window", args.baseline, BASELINE_CAPTION),
                ("Tarnovex", args.program, CAPTION)]

    with wine_session.WineSession(args.driver) as session:
        for _, exe, caption in programs:
            run_once(session, exe, caption)  # the first start of each loads its pages
        times = {name: [] for name, _, _ in programs}
        peaks = {name: [] for name, _, _ in programs}
        for _ in range(args.rounds):
            for name, exe, caption in programs:
                milliseconds, peak = run_once(session, exe, caption)
                times[name].append(milliseconds)
                peaks[name].append(peak)
        boot = session.boot_seconds

    print(f"Windows start under Wine (prefix booted in {boot:.1f} s): start to first paint and "
          f"peak working set, medians of {args.rounds} runs each, alternating")
    print(f"{'program':<20} {'ms':>8} {'ratio':>7} {'peak WS MB':>11} {'difference':>11} "
          f"{'exe bytes':>10}  imports")
    base_time = statistics.median(times[programs[0][0]])
    base_peak = statistics.median(peaks[programs[0][0]]) / 2**20
    for name, exe, _ in programs:
        time = statistics.median(times[name])
        peak = statistics.median(peaks[name]) / 2**20
        dlls = imports_of(exe)
        foreign = [d for d in dlls if not check_imports.is_system_dll(d)]
        note = "system DLLs only" if not foreign else "NEEDS " + " ".join(foreign)
        print(f"{name:<20} {time:8.1f} {time / base_time:6.2f}x {peak:11.1f} "
              f"{peak - base_peak:+11.1f} {os.path.getsize(exe):10d}  {note}")


if __name__ == "__main__":
    main()
