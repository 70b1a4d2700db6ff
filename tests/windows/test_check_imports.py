"""The rules of check_imports.py: which DLL names count as part of Windows.

Run: python3 test_check_imports.py
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_imports  # noqa: E402

# Each row: a DLL name as an import table may spell it, and whether Windows itself has it.
NAMES = [
    ("KERNEL32.dll", True), ("USER32.dll", True), ("GDI32.dll", True), ("msvcrt.dll", True),
    ("COMCTL32.dll", True), ("ole32.dll", True), ("OLEAUT32.dll", True),
    ("windowscodecs.dll", True), ("UxTheme.dll", True), ("api-ms-win-crt-runtime-l1-1-0.dll", True),
    ("api-ms-win-crt-math-l1-1-0.dll", True),
    ("libstdc++-6.dll", False), ("libgcc_s_seh-1.dll", False), ("libwinpthread-1.dll", False),
    ("Qt6Core.dll", False), ("kernel32.dll.evil", False), ("api-ms-win-crt-runtime.dll", False),
    ("zlib1.dll", False),
]

OBJDUMP_EXCERPT = """
The Import Tables (interpreted .idata section contents)
 vma:            Hint    Time      Forward  DLL       First
                 Table   Stamp     Chain    Name      Thunk
 0000b000       0000b050 00000000 00000000 0000b6a4 0000b1e0

\tDLL Name: KERNEL32.dll
\tvma:  Hint/Ord Member-Name Bound-To
\t0000b3a0      277  DeleteCriticalSection

 0000b014       0000b108 00000000 00000000 0000b6d4 0000b298

\tDLL Name: libstdc++-6.dll
\tvma:  Hint/Ord Member-Name Bound-To
"""


class ImportRulesTest(unittest.TestCase):
    def test_system_dlls_by_name(self):
        for name, system in NAMES:
            with self.subTest(name):
                self.assertEqual(check_imports.is_system_dll(name), system)

    def test_dll_names_read_from_objdump(self):
        self.assertEqual(check_imports.imported_dlls(OBJDUMP_EXCERPT),
                         ["KERNEL32.dll", "libstdc++-6.dll"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
