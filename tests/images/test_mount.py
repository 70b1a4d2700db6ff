#!/usr/bin/env python3
"""`tarnovex-cli assemble --mount DIR`: the volume as one read-only file in a FUSE mount, read
on demand, byte for byte the source image; the program runs in the foreground until the folder
is unmounted, then ends with status 0. Skipped, saying so, where /dev/fuse is missing.

    test_mount.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import xserver  # noqa: E402


class ProgramEnded(AssertionError):
    pass


class MountTest(arrays.ArrayTestCase):
    ARRAY_NAMES = ["ls4-64k", "hp-ra8-8k-at-63"]

    @classmethod
    def setUpClass(cls):
        if not os.path.exists("/dev/fuse"):
            raise unittest.SkipTest("/dev/fuse is missing here: the FUSE mount is not tested")
        if not shutil.which("fusermount3"):
            raise unittest.SkipTest("fusermount3 (package fuse3) is missing: the FUSE mount is not tested")
        super().setUpClass()

    def mount(self, array, members, trace=None):
        """Starts the mount (under strace -f -o TRACE when given) and waits for its file;
        returns (process, folder, file, stderr path)."""
        scratch = self.scratch()
        folder = os.path.join(scratch, "mnt")
        os.mkdir(folder)
        log = os.path.join(scratch, "stderr")
        with open(log, "wb") as err:
            strace = ["strace", "-f", "-qq", "-s", "4096", "-e", f"trace={arrays.TRACED_CALLS}", "-o", trace]
            process = subprocess.Popen([*(strace if trace else []), arrays.CLI, "assemble", *array.layout_options(),
                                        *members, "--mount", folder],
                                       stdin=subprocess.DEVNULL, stdout=err, stderr=err,
                                       env=arrays.traced_environment() if trace else None)
        self.addCleanup(self.end, process, folder)

        def mounted():
            if process.poll() is not None:
                with open(log, errors="replace") as f:
                    raise ProgramEnded(f"assemble --mount ended with {process.returncode}: {f.read()}")
            return os.path.ismount(folder) and os.listdir(folder)

        entries = xserver.wait_until(mounted, timeout=arrays.RUN_TIMEOUT, interval=0.05,
                                     what=f"the volume's file in {folder}",
                                     seen=lambda: (os.path.ismount(folder), os.listdir(folder)),
                                     error=AssertionError, retry_on=OSError, never_retry=(ProgramEnded,))
        self.assertEqual(len(entries), 1, f"one file expected in the mount, found {entries}")
        return process, folder, os.path.join(folder, entries[0]), log

    def end(self, process, folder):
        """After a failure: unmounts lazily and ends the process by its id."""
        if os.path.ismount(folder):
            subprocess.run(["fusermount3", "-u", "-z", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if process.poll() is None:
            process.kill()
            process.wait(timeout=arrays.RUN_TIMEOUT)

    def unmount(self, process, folder, log):
        done = subprocess.run(["fusermount3", "-u", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        self.assertEqual(done.returncode, 0, f"fusermount3 -u: {done.stdout}")
        try:
            code = process.wait(timeout=arrays.RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"assemble --mount still runs {arrays.RUN_TIMEOUT:.0f} s after the unmount")
        with open(log, errors="replace") as f:
            self.assertEqual(code, 0, f"assemble --mount ended with {code}: {f.read()}")

    def test_mount_opens_members_read_only(self):
        if not shutil.which("strace"):
            self.skipTest("strace is missing: opens cannot be shown")
        array = self.arrays["hp-ra8-8k-at-63"]
        trace = os.path.join(self.scratch(), "strace.log")
        members = array.member_arguments(missing=4)
        process, folder, volume, log = self.mount(array, members, trace=trace)
        self.assertVolume(array, volume, "mounted under strace")
        self.unmount(process, folder, log)
        self.assertMembersOnlyRead(trace, members)

    def test_mounted_volume_reads_as_the_source(self):
        for name, missing in (("ls4-64k", None), ("ls4-64k", 2), ("hp-ra8-8k-at-63", 0)):
            array = self.arrays[name]
            with self.subTest(array=name, missing=missing):
                process, folder, volume, log = self.mount(array, array.member_arguments(missing))
                self.assertVolume(array, volume, f"{name} mounted, member {missing} missing")
                # Reads at odd places and of odd lengths, through a file opened afresh.
                rng = random.Random(name)
                with open(array.source, "rb") as source, open(volume, "rb", buffering=0) as mounted:
                    for _ in range(40):
                        at = rng.randrange(array.source_size)
                        length = rng.choice([1, 511, 4097, 65536 + 3, 1 << 20])
                        source.seek(at)
                        expected = source.read(length)
                        self.assertEqual(os.pread(mounted.fileno(), len(expected), at), expected,
                                         f"{len(expected)} bytes at {at}")
                    self.assertEqual(os.pread(mounted.fileno(), 4096, array.volume_size), b"",
                                     "bytes past the volume's end")
                with self.assertRaises(OSError, msg="the mounted volume opened for writing"):
                    open(volume, "r+b").close()
                self.unmount(process, folder, log)
                self.assertEqual(array.changed_members(), [])


if __name__ == "__main__":
    arrays.main()
