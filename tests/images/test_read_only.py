#!/usr/bin/env python3
"""Members are evidence: under strace, every open of a member (raw or EWF) by check, assemble
and detect is read-only, and nothing beside the members is created or renamed; the volume is
written to NAME.part and renamed to NAME once complete; an output that is a member by what it
really is (a loop device either way) is never opened for writing. Each run leaves the members'
SHA-256 as it was.

    test_read_only.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402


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

    def traced(self, array, *arguments, members, stdout=subprocess.PIPE, codes=(0,)):
        """Runs tarnovex-cli under strace; returns the calls it made."""
        log = os.path.join(self.scratch(), "strace.log")
        result = subprocess.run(["strace", "-f", "-qq", "-s", "4096", "-e", f"trace={arrays.TRACED_CALLS}", "-o", log,
                                 arrays.CLI, *arguments], stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=arrays.RUN_TIMEOUT * 3,
                                env=arrays.traced_environment())
        self.assertIn(result.returncode, codes,
                      f"{arguments}: exit {result.returncode}: {result.stderr.decode(errors='replace')[:2000]}")
        self.assertEqual(array.changed_members(), [])
        calls = self.assertMembersOnlyRead(log, members)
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
                  if call.startswith("open") and any(w in rest for w in arrays.WRITING)]
        self.assertIn([out + ".part"], writes, "the volume is not written to NAME.part")
        self.assertNotIn([out], writes, "the volume is written under its final name")
        renames = [paths for call, paths, _ in calls if call.startswith("rename")]
        self.assertIn([out + ".part", out], renames)

    def test_detect_opens_members_read_only(self):
        # Whatever it answers (0 unique, 1 ambiguous): what it opens, it opens for reading.
        array = self.arrays["ls4-64k"]
        for missing in (None, 2):
            with self.subTest(missing=missing):
                members = [m for disk, m in enumerate(array.members) if disk != missing]
                disks = [] if missing is None else ["--disks", "4"]
                self.traced(array, "detect", *members, *disks, "--json", members=members, codes=(0, 1))

    def test_ewf_member_opened_read_only(self):
        array = self.arrays["ra6-128k"]
        for arguments in (["check", "--block", "256", "--start", "2048", *self.ewf_members],
                          ["assemble", *array.layout_options(), *self.ewf_members, "-o", "-"],
                          ["detect", *self.ewf_members]):
            with self.subTest(command=arguments[0]):
                with open(os.path.join(self.scratch(), "stdout"), "wb") as out:
                    codes = (0, 1) if arguments[0] == "detect" else (0,)
                    self.traced(array, *arguments, members=self.ewf_members, stdout=out, codes=codes)
                if arguments[0] == "assemble":
                    self.assertVolume(array, out.name, "EWF member under strace")

    def test_refused_outputs_never_opened_for_writing(self):
        # An output that is a member by what it really is (a loop device over a member, the
        # file behind a member that is a loop device) is refused before it is opened for
        # writing, and no OUTPUT.part is made beside the members.
        if os.geteuid() != 0 or not shutil.which("losetup"):
            self.skipTest("loop devices need root and losetup")
        array = self.arrays["ls4-64k"]
        member = array.members[2]
        attached = subprocess.run(["losetup", "--find", "--show", member], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        if attached.returncode != 0:
            self.skipTest(f"no loop device free here ({attached.stdout.strip()})")
        device = attached.stdout.strip()
        try:
            for output, members in ((device, array.members),
                                    (member, array.members[:2] + [device] + array.members[3:])):
                with self.subTest(output=output):
                    calls = self.traced(array, "assemble", *array.layout_options(), *members, "-o", output,
                                        members=members, codes=(1,))
                    written = [(call, rest) for call, paths, rest in calls
                               if os.path.realpath(output) in map(os.path.realpath, paths)
                               and (call.startswith("creat") or any(w in rest for w in arrays.WRITING))]
                    self.assertEqual(written, [], f"{output} opened for writing though refused")
                    self.assertFalse(os.path.exists(output + ".part"))
        finally:
            subprocess.run(["losetup", "--detach", device])


if __name__ == "__main__":
    arrays.main()
