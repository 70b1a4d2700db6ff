#!/usr/bin/env python3
"""`tarnovex-cli assemble --mount DIR`: the volume as one read-only file in a FUSE mount, read
on demand, byte for byte the source image; the program runs in the foreground until the folder
is unmounted, then ends with status 0. Ctrl-C (or SIGTERM) while the volume is in use (the
file open, or a filesystem loop-mounted from it) keeps serving and says why on stderr until it
is released, then unmounts and ends with 0; a second Ctrl-C forces the unmount and ends with 1.
Skipped, saying so, where /dev/fuse is missing.

    test_mount.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import xserver  # noqa: E402


class ProgramEnded(AssertionError):
    pass


class MountTestCase(arrays.ArrayTestCase):
    """Starting, unmounting and ending the mount, shared by the tests below."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists("/dev/fuse"):
            raise unittest.SkipTest("/dev/fuse is missing here: the FUSE mount is not tested")
        if not shutil.which("fusermount3"):
            raise unittest.SkipTest("fusermount3 (package fuse3) is missing: the FUSE mount is not tested")
        super().setUpClass()

    def mount(self, array, members, trace=None, session=False, listing=True):
        """Starts the mount (under strace -f -o TRACE when given; in a process group of its own
        when `session`) and waits for its file, found by listing the folder, or without
        `listing` by its name alone (a listing holds the folder open until the kernel releases
        it, a moment after); returns (process, folder, file, stderr path)."""
        scratch = self.scratch()
        folder = os.path.join(scratch, "mnt")
        os.mkdir(folder)
        log = os.path.join(scratch, "stderr")
        with open(log, "wb") as err:
            strace = ["strace", "-f", "-qq", "-s", "4096", "-e", f"trace={arrays.TRACED_CALLS}", "-o", trace]
            process = subprocess.Popen([*(strace if trace else []), arrays.CLI, "assemble", *array.layout_options(),
                                        *members, "--mount", folder],
                                       stdin=subprocess.DEVNULL, stdout=err, stderr=err,
                                       env=arrays.traced_environment() if trace else None,
                                       start_new_session=session)
        self.addCleanup(self.end, process, folder)

        def mounted():
            if process.poll() is not None:
                with open(log, errors="replace") as f:
                    raise ProgramEnded(f"assemble --mount ended with {process.returncode}: {f.read()}")
            if not listing:
                return os.path.ismount(folder) and os.path.exists(os.path.join(folder, "volume")) and ["volume"]
            return os.path.ismount(folder) and os.listdir(folder)

        entries = xserver.wait_until(mounted, timeout=arrays.RUN_TIMEOUT, interval=0.05,
                                     what=f"the volume's file in {folder}",
                                     seen=lambda: (os.path.ismount(folder),
                                                   os.listdir(folder) if listing else os.path.exists(
                                                       os.path.join(folder, "volume"))),
                                     error=AssertionError, retry_on=OSError, never_retry=(ProgramEnded,))
        self.assertEqual(len(entries), 1, f"one file expected in the mount, found {entries}")
        return process, folder, os.path.join(folder, entries[0]), log

    def end(self, process, folder):
        """After a failure: unmounts lazily and ends the process (and its group, when it has
        one of its own) by its id."""
        if os.path.ismount(folder):
            subprocess.run(["fusermount3", "-u", "-z", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if process.poll() is None:
            try:
                if os.getpgid(process.pid) == process.pid:
                    os.killpg(process.pid, signal.SIGKILL)
                else:
                    process.kill()
            except ProcessLookupError:
                pass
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


class MountTest(MountTestCase):
    ARRAY_NAMES = ["ls4-64k", "hp-ra8-8k-at-63"]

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

    def test_a_short_members_lack_is_rebuilt_in_the_mount(self):
        array = self.arrays["ls4-64k"]
        area = array.stripes * array.recipe.block * arrays.SECTOR
        cut = os.path.join(self.scratch(), "cut.img")
        with open(array.members[1], "rb") as source, open(cut, "wb") as target:
            target.write(source.read(array.recipe.starts()[1] * arrays.SECTOR + area // 2 + 1234))
        members = list(array.members)
        members[1] = cut
        process, folder, volume, log = self.mount(array, members)
        self.assertVolume(array, volume, "mounted with a member cut in half")
        self.unmount(process, folder, log)
        with open(log, errors="replace") as f:
            self.assertIn("rebuilt from parity", f.read())


class InterruptTest(MountTestCase):
    """Ctrl-C while the mounted volume is in use: serving goes on, and stderr says why, until
    the volume is released; a second Ctrl-C forces the unmount."""

    ARRAY_NAMES = ["ls4-64k"]

    def stderr_of(self, log):
        with open(log, errors="replace") as f:
            return f.read()

    def wait_for(self, predicate, what, seen):
        return xserver.wait_until(predicate, timeout=arrays.RUN_TIMEOUT, interval=0.05, what=what, seen=seen,
                                  error=AssertionError, retry_on=OSError)

    def assertServes(self, array, volume, what):
        """The mount still reads as the source, through a file opened afresh."""
        rng = random.Random(what)
        with open(array.source, "rb") as source, open(volume, "rb", buffering=0) as mounted:
            for _ in range(8):
                at = rng.randrange(array.source_size)
                source.seek(at)
                expected = source.read(65536)
                self.assertEqual(os.pread(mounted.fileno(), len(expected), at), expected,
                                 f"{what}: {len(expected)} bytes at {at}")

    def interrupt_in_use(self, process, folder, log, sig):
        """Sends `sig` to the program's group and waits for it to say that the volume is in use;
        the program and the mount must stay."""
        os.killpg(process.pid, sig)

        def said_in_use():
            if "the volume is in use" in self.stderr_of(log):
                return True
            if process.poll() is not None:
                raise ProgramEnded(f"the program ended with {process.returncode} on {sig.name} while the "
                                   f"volume was in use: {self.stderr_of(log)}")
            return False

        xserver.wait_until(said_in_use, timeout=arrays.RUN_TIMEOUT, interval=0.05,
                           what=f"stderr to say the volume is in use after {sig.name}",
                           seen=lambda: (process.poll(), self.stderr_of(log)), error=AssertionError,
                           retry_on=OSError, never_retry=(ProgramEnded,))
        self.assertIn("Ctrl-C again forces", self.stderr_of(log))
        self.assertIsNone(process.poll(), f"the program ended on {sig.name} while the volume was in use")
        self.assertTrue(os.path.ismount(folder), f"{folder} unmounted on {sig.name} while in use")

    def wait_for_exit(self, process, folder, log, code, what):
        self.wait_for(lambda: process.poll() is not None, f"the program to end {what}",
                      lambda: (os.path.ismount(folder), self.stderr_of(log)))
        self.assertEqual(process.returncode, code, f"{what}: {self.stderr_of(log)}")
        self.assertFalse(os.path.ismount(folder), f"{what}: {folder} is still mounted")

    def test_ctrl_c_while_the_file_is_open_waits_for_its_close(self):
        array = self.arrays["ls4-64k"]
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                process, folder, volume, log = self.mount(array, array.members, session=True)
                held = open(volume, "rb", buffering=0)
                try:
                    self.interrupt_in_use(process, folder, log, sig)
                    self.assertServes(array, volume, f"after {sig.name}, the file held open")
                    with open(array.source, "rb") as source:
                        self.assertEqual(os.pread(held.fileno(), 4096, 0), source.read(4096))
                    # Still in use: a while later it still serves.
                    self.assertIsNone(process.poll())
                finally:
                    held.close()
                self.wait_for_exit(process, folder, log, 0, "once the file was closed")
                self.assertIn("no longer in use", self.stderr_of(log))

    def test_ctrl_c_while_a_filesystem_is_mounted_from_it_waits_for_its_unmount(self):
        if os.geteuid() != 0:
            self.skipTest("not root: a filesystem cannot be loop-mounted from the volume")
        array = self.arrays["ls4-64k"]
        process, folder, volume, log = self.mount(array, array.members, session=True)
        inner = os.path.join(os.path.dirname(folder), "inner")
        os.mkdir(inner)
        mounted = subprocess.run(["mount", "-o", "ro,loop", volume, inner], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, timeout=arrays.RUN_TIMEOUT)
        if mounted.returncode != 0:
            self.skipTest(f"loop mount refused here: {mounted.stdout.strip()}")
        self.addCleanup(lambda: os.path.ismount(inner) and subprocess.run(["umount", "-l", inner]))
        listed = sorted(os.listdir(inner))
        self.interrupt_in_use(process, folder, log, signal.SIGINT)
        self.assertEqual(sorted(os.listdir(inner)), listed, "the inner filesystem after Ctrl-C")
        for entry in listed:
            path = os.path.join(inner, entry)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    f.read()
        self.assertServes(array, volume, "after Ctrl-C, a filesystem mounted from it")
        done = subprocess.run(["umount", inner], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=arrays.RUN_TIMEOUT)
        self.assertEqual(done.returncode, 0, f"umount of the inner filesystem: {done.stdout}")
        self.wait_for_exit(process, folder, log, 0, "once the inner filesystem was unmounted")

    def test_a_second_ctrl_c_forces_the_unmount(self):
        array = self.arrays["ls4-64k"]
        process, folder, volume, log = self.mount(array, array.members, session=True)
        held = os.open(volume, os.O_RDONLY)
        try:
            self.interrupt_in_use(process, folder, log, signal.SIGINT)
            os.killpg(process.pid, signal.SIGINT)
            self.wait_for_exit(process, folder, log, 1, "after a second Ctrl-C")
            said = self.stderr_of(log)
            self.assertIn("although the volume is in use", said)
            self.assertIn("unmounted by force", said)
            with self.assertRaises(OSError, msg="the forced volume still reads"):
                os.pread(held, 4096, 1 << 20)
        finally:
            try:
                os.close(held)
            except OSError:
                pass  # the connection is gone: closing says so

    def test_ctrl_c_when_nothing_uses_it_unmounts_at_once(self):
        array = self.arrays["ls4-64k"]
        process, folder, volume, log = self.mount(array, array.members, session=True, listing=False)
        # Nothing opened, not even the folder: a file or a folder closed just before is
        # released by the kernel a moment later, and until then it is in use.
        os.killpg(process.pid, signal.SIGINT)
        self.wait_for_exit(process, folder, log, 0, "after Ctrl-C with nothing open")
        self.assertNotIn("in use", self.stderr_of(log))


if __name__ == "__main__":
    arrays.main()
