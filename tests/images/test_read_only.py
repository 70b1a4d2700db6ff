#!/usr/bin/env python3
"""Members are evidence: under strace, every open of a member (raw or EWF) by check and by
assemble is read-only, and nothing beside the members is created or renamed; the volume is
written to NAME.part and renamed to NAME once complete. Each run leaves the members' SHA-256
as it was.

    test_read_only.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402

CALLS = "open,openat,openat2,creat,truncate,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat"
# 1234 openat(AT_FDCWD, "/path", O_RDONLY|O_CLOEXEC) = 3   (also "<unfinished ...>" lines)
CALL = re.compile(r'^\d+\s+(\w+)\((.*)$')
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
WRITING = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND")


def decode(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1").decode("utf-8", "replace")


def traced_calls(log):
    """Returns (call, [paths], rest of the line) for each traced call in an strace -f log."""
    calls = []
    with open(log, errors="replace") as f:
        for line in f:
            match = CALL.match(line)
            if not match or match.group(1) not in CALLS.split(","):
                continue
            calls.append((match.group(1), [decode(s) for s in STRING.findall(match.group(2))], match.group(2)))
    return calls


class ReadOnlyTest(arrays.ArrayTestCase):
    ARRAY_NAMES = ["ls4-64k", "ra6-128k"]

    @classmethod
    def setUpClass(cls):
        if not shutil.which("strace"):
            raise unittest.SkipTest("strace is missing: opens cannot be shown")
        super().setUpClass()
        array = cls.arrays["ra6-128k"]
        cls.ewf_members = list(array.members)
        cls.ewf_members[2] = arrays.make_ewf(array.members[2], os.path.join(cls.folder, "member2"))

    def traced(self, array, *arguments, members, stdout=subprocess.PIPE):
        """Runs tarnovex-cli under strace; returns the calls it made."""
        log = os.path.join(self.scratch(), "strace.log")
        result = subprocess.run(["strace", "-f", "-qq", "-s", "4096", "-e", f"trace={CALLS}", "-o", log,
                                 arrays.CLI, *arguments], stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=arrays.RUN_TIMEOUT * 3)
        self.assertEqual(result.returncode, 0,
                         f"{arguments}: exit {result.returncode}: {result.stderr.decode(errors='replace')[:2000]}")
        self.assertEqual(array.changed_members(), [])
        calls = traced_calls(log)
        watched = {os.path.realpath(m) for m in members if m != "missing"}
        folders = {os.path.dirname(m) for m in watched}
        opened = set()
        for call, paths, rest in calls:
            for path in paths:
                real = os.path.realpath(path)
                if real in watched and call in ("open", "openat", "openat2"):
                    opened.add(real)
                    self.assertFalse([w for w in WRITING if w in rest], f"{call}({rest}")
                elif real in watched or os.path.dirname(real) in folders:
                    self.assertIn(call, ("open", "openat", "openat2"), f"{call}({rest} beside the members")
                    self.assertFalse([w for w in WRITING if w in rest], f"{call}({rest} beside the members")
        self.assertEqual(opened, watched, "members never opened: the trace shows nothing")
        return calls

    def test_check_opens_members_read_only(self):
        array = self.arrays["ls4-64k"]
        self.traced(array, "check", "--block", "128", *array.members, members=array.members)

    def test_assemble_opens_members_read_only(self):
        array = self.arrays["ls4-64k"]
        out = os.path.join(self.scratch(), "volume.img")
        members = array.member_arguments(missing=1)
        calls = self.traced(array, "assemble", *array.layout_options(), *members, "-o", out, members=members)
        self.assertVolume(array, out, "under strace")
        writes = [paths for call, paths, rest in calls
                  if call.startswith("open") and any(w in rest for w in WRITING)]
        self.assertIn([out + ".part"], writes, "the volume is not written to NAME.part")
        self.assertNotIn([out], writes, "the volume is written under its final name")
        renames = [paths for call, paths, _ in calls if call.startswith("rename")]
        self.assertIn([out + ".part", out], renames)

    def test_ewf_member_opened_read_only(self):
        array = self.arrays["ra6-128k"]
        for arguments in (["check", "--block", "256", "--start", "2048", *self.ewf_members],
                          ["assemble", *array.layout_options(), *self.ewf_members, "-o", "-"]):
            with self.subTest(command=arguments[0]):
                with open(os.path.join(self.scratch(), "stdout"), "wb") as out:
                    self.traced(array, *arguments, members=self.ewf_members, stdout=out)
                if arguments[0] == "assemble":
                    self.assertVolume(array, out.name, "EWF member under strace")


if __name__ == "__main__":
    arrays.main()
