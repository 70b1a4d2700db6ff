#!/usr/bin/env python3
"""Checks that each source file includes the standard headers of what it uses.

A file that calls std::find without <algorithm> compiles today only because another header
happens to pull <algorithm> in; another standard library, or the next version of this one,
pulls in less, and the build breaks. So every .cpp and .h under the given folders must
include the header of each standard name below that it uses, itself or (for a .cpp) through
its own header of the same name.

Usage: check-includes.py SOURCE_ROOT FOLDER...
Prints one line per missing include and exits 1 when there is any.
"""

import os
import re
import sys

# Standard headers and the names, used as std::name, that need them. Not a full index of the
# library: the headers whose contents other headers most often bring along by accident.
HEADERS = {
    "algorithm": ["all_of", "any_of", "clamp", "copy_if", "count", "count_if", "equal", "fill",
                  "find", "find_if", "find_if_not", "for_each", "lower_bound", "max",
                  "max_element", "min", "min_element", "minmax", "mismatch", "none_of",
                  "remove_if", "replace_if", "reverse", "sort", "stable_sort", "transform",
                  "unique", "upper_bound"],
    "cstdint": ["int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t",
                "uint64_t"],
    "cstdio": ["fflush", "fprintf", "fputs", "printf", "puts", "snprintf", "tmpfile"],
    "cstdlib": ["abort", "atoi", "exit", "free", "getenv", "malloc", "strtol"],
    "exception": ["current_exception", "exception_ptr", "make_exception_ptr",
                  "rethrow_exception"],
    "limits": ["numeric_limits"],
    "map": ["map"],
    "memory": ["make_unique", "unique_ptr"],
    "stdexcept": ["logic_error", "runtime_error"],
    "string": ["string", "to_string", "u16string"],
    "string_view": ["string_view"],
    "utility": ["exchange", "pair"],
    "variant": ["get_if", "holds_alternative", "variant"],
    "vector": ["vector"],
}

INCLUDE = re.compile(r"^\s*#\s*include\s*<([\w./]+)>", re.M)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*"')


def includes(path):
    with open(path, encoding="utf-8") as f:
        return set(INCLUDE.findall(f.read()))


def missing_includes(path):
    """Yields (header, names used) for each header the file should include and does not."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # Raw strings hold form descriptions, not code: drop them before the other literals.
    code = re.sub(r'R"\((?:.|\n)*?\)"', '""', text)
    code = STRING.sub('""', COMMENT.sub("", code))
    have = set(INCLUDE.findall(text))
    own = os.path.splitext(path)[0] + ".h"
    if path.endswith(".cpp") and os.path.exists(own):
        have |= includes(own)
    for header, names in HEADERS.items():
        used = [n for n in names if re.search(r"\bstd::" + n + r"\b", code)]
        if used and header not in have:
            yield header, used


def main(argv):
    if len(argv) < 3:
        sys.exit(f"usage: {argv[0]} SOURCE_ROOT FOLDER...")
    root, folders = argv[1], argv[2:]
    problems = 0
    checked = 0
    for folder in folders:
        for directory, _, names in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(directory, name)
                checked += 1
                for header, used in missing_includes(path):
                    problems += 1
                    print(f"{os.path.relpath(path, root)}: uses std::{', std::'.join(used)} "
                          f"without #include <{header}>")
    if checked == 0:
        sys.exit("no source files found: wrong SOURCE_ROOT or folders?")
    print(f"{checked} files checked, {problems} missing includes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
