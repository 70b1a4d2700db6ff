#!/usr/bin/env python3
"""Checks that Windows executables import DLLs of Windows itself only: no C++ run-time, GCC
support or threads library beside them (libstdc++-6.dll, libgcc_s_seh-1.dll,
libwinpthread-1.dll), nothing that would have to ship in the zip.

Usage: check_imports.py OBJDUMP EXE...
Prints each executable's imports; exits 1 when any is not a system DLL.
"""

import re
import subprocess
import sys

# DLLs every Windows since 7 has in its system folder, in lower case.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "dwmapi.dll", "gdi32.dll", "gdiplus.dll",
    "imm32.dll", "kernel32.dll", "msimg32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll", "user32.dll", "uxtheme.dll",
    "version.dll", "windowscodecs.dll",
}
# The universal C run-time's API sets, such as api-ms-win-crt-runtime-l1-1-0.dll.
API_SET = re.compile(r"api-ms-win-crt-[a-z]+(-[a-z]+)*-l\d+-\d+-\d+\.dll")


def is_system_dll(name):
    lower = name.lower()
    return lower in SYSTEM_DLLS or API_SET.fullmatch(lower) is not None


def imported_dlls(objdump_output):
    """The DLL names of the import table, in the order objdump prints them."""
    return re.findall(r"^\s*DLL Name:\s*(\S+)\s*$", objdump_output, re.M)


def main(argv):
    if len(argv) < 3:
        sys.exit(f"usage: {argv[0]} OBJDUMP EXE...")
    objdump, executables = argv[1], argv[2:]
    failed = 0
    for exe in executables:
        output = subprocess.run([objdump, "-p", exe], capture_output=True, text=True,
                                check=True).stdout
        dlls = imported_dlls(output)
        foreign = [d for d in dlls if not is_system_dll(d)]
        print(f"{exe}: {' '.join(dlls)}")
        if not dlls:
            print(f"FAIL: {exe}: no import table found")
            failed += 1
        elif foreign:
            print(f"FAIL: {exe} imports DLLs that are not part of Windows: {' '.join(foreign)}")
            failed += 1
    print(f"imports: {len(executables) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
