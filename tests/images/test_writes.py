#!/usr/bin/env python3
"""No write reaches a member, whatever names it goes by: an output that is a member by another
name (a hard link, a symbolic link, the same folder through a bind mount), a loop device over a
member (read-only or read-write), the file behind a loop device given as a member, or the disk
of a member that is one of its partitions, is refused before anything is written, naming the
member; no OUTPUT or OUTPUT.part is left and every member keeps its SHA-256. A block device
that is no member and not mounted is written; a mounted one is refused. A name that becomes a
member while the volume is written is not renamed over. A member given twice (as a loop device
and the file behind it, or a partition and its disk) is refused too, as is a standard output
or error redirected into a member.

Needs root and loop devices (losetup); skips those, saying why, where there are none.

    test_writes.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import contextlib
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import xserver  # noqa: E402

ARRAY = "ls4-64k"


def run(*command):
    return subprocess.run(list(command), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          stdin=subprocess.DEVNULL, timeout=arrays.RUN_TIMEOUT)


@contextlib.contextmanager
def loop_device(path, read_only, partitions=False):
    """Attaches `path` to a free loop device for the block; detaches it whatever happens."""
    options = ["--find", "--show"] + (["--read-only"] if read_only else []) + (["--partscan"] if partitions else [])
    attached = run("losetup", *options, path)
    if attached.returncode != 0:
        raise unittest.SkipTest(f"no loop device free here ({attached.stdout.strip()})")
    device = attached.stdout.strip()
    try:
        yield device
    finally:
        run("losetup", "--detach", device)


@contextlib.contextmanager
def mounted(source, target, *options):
    done = run("mount", *options, source, target)
    if done.returncode != 0:
        raise unittest.SkipTest(f"mount {' '.join(options)} does not work here: {done.stdout.strip()}")
    try:
        yield target
    finally:
        run("umount", target)


def partitions(device, count):
    """The nodes of the device's first `count` partitions, once the kernel shows them: polled
    with a generous limit, asking with partx too (a kernel that does not scan on attach)."""
    nodes = [f"{device}p{n}" for n in range(1, count + 1)]

    def shown():
        if all(os.path.exists(node) for node in nodes):
            return nodes
        if shutil.which("partx"):
            run("partx", "--add", device)
        return None

    try:
        return xserver.wait_until(shown, 10 * arrays.TIMEOUT_SCALE, 0.1, f"the partitions of {device}",
                                  lambda: [n for n in nodes if os.path.exists(n)], error=TimeoutError,
                                  retry_on=())
    except TimeoutError as waited:
        raise unittest.SkipTest(f"{waited}: partitions of a loop device are not tested") from None


class WritesTest(arrays.ArrayTestCase):
    ARRAY_NAMES = [ARRAY]

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("loop devices and mounts need root: the outputs they make are not tested")
        if not shutil.which("losetup") or not os.path.exists("/dev/loop-control"):
            raise unittest.SkipTest("no losetup or loop devices here: the outputs they make are not tested")
        super().setUpClass()

    def setUp(self):
        self.array = self.arrays[ARRAY]

    def assemble(self, members, output):
        return self.tarnovex("assemble", *self.array.layout_options(), *members, "-o", output, array=self.array)

    def assertRefused(self, result, named, output, what, made=False):
        """Exit 1, the message names `named`, and no output (unless it was there before: `made`)
        nor OUTPUT.part is left."""
        self.assertExit(result, 1, what)
        self.assertIn(f"'{named}'", result.stderr, what)
        self.assertEqual(result.stdout, "", what)
        if not made:
            self.assertFalse(os.path.exists(output), f"{what}: {output} was created")
        self.assertFalse(os.path.exists(output + ".part"), f"{what}: {output}.part was left")
        self.assertEqual(self.array.changed_members(), [], what)

    def test_output_that_is_a_member_by_another_name(self):
        member = self.array.members[3]
        folder = self.scratch()
        hard = os.path.join(folder, "hard.img")
        os.link(member, hard)
        soft = os.path.join(folder, "soft.img")
        os.symlink(member, soft)
        bound = os.path.join(folder, "bound")
        os.mkdir(bound)
        with mounted(os.path.dirname(member), bound, "--bind"):
            through_bind = os.path.join(bound, os.path.basename(member))
            for what, output in (("the member's own path", member), ("a hard link", hard),
                                 ("a symbolic link", soft), ("the folder bound elsewhere", through_bind)):
                with self.subTest(what):
                    result = self.assemble(self.array.members, output)
                    self.assertRefused(result, member, output, what, made=True)
                    self.assertIn("never written", result.stderr, what)

    def test_output_is_a_loop_device_over_a_member(self):
        member = self.array.members[3]
        for read_only in (False, True):
            with self.subTest(read_only=read_only), loop_device(member, read_only) as device:
                result = self.assemble(self.array.members, device)
                self.assertRefused(result, member, device, f"-o {device} over the member", made=True)
                self.assertIn("loop device over", result.stderr)

    def test_output_is_the_file_behind_a_member_loop_device(self):
        member = self.array.members[3]
        for read_only in (True, False):
            with self.subTest(read_only=read_only), loop_device(member, read_only) as device:
                members = self.array.members[:3] + [device]
                result = self.assemble(members, member)
                self.assertRefused(result, device, member, f"-o the file behind the member {device}", made=True)
                self.assertIn("loop device over", result.stderr)
                # Given as two members, the device and its file are one.
                twice = self.tarnovex("check", "--block", str(self.array.recipe.block), *self.array.members[:3],
                                      member, device, array=self.array)
                self.assertExit(twice, 1, "a loop device and its file as two members")
                self.assertIn(f"'{member}' and '{device}'", twice.stderr)
                self.assertIn("each member is given once", twice.stderr)

    def test_partition_of_a_member_disk(self):
        # A disk image whose first partition holds member 0 and whose second is free: the
        # first partition is the member, the disk and its image hold it, the second is no
        # part of it.
        if not shutil.which("sfdisk"):
            self.skipTest("no sfdisk: partitions of a loop device are not tested")
        member = self.array.members[0]
        sectors = os.path.getsize(member) // arrays.SECTOR
        free = self.array.volume_size // arrays.SECTOR
        disk = os.path.join(self.scratch(), "disk.img")
        with open(disk, "wb") as f:
            f.truncate((2048 + sectors + free + 2048) * arrays.SECTOR)
        table = subprocess.run(["sfdisk", "--quiet", disk],
                               input=f"label: dos\nstart=2048, size={sectors}, type=83\nsize={free}, type=83\n",
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               timeout=arrays.RUN_TIMEOUT)
        self.assertEqual(table.returncode, 0, table.stdout)
        with open(member, "rb") as source, open(disk, "r+b") as target:
            target.seek(2048 * arrays.SECTOR)
            shutil.copyfileobj(source, target)
        with loop_device(disk, read_only=False, partitions=True) as device:
            first, second = partitions(device, 2)
            members = [first] + self.array.members[1:]
            volume = os.path.join(self.scratch(), "volume.img")
            result = self.assemble(members, volume)
            self.assertExit(result, 0, "a partition as a member")
            self.assertVolume(self.array, volume, "a partition as a member")
            # The other partition of the member's disk is refused too: partitions of a member's
            # disk are apart only as far as its table is right.
            before = arrays.sha256(disk)
            result = self.assemble(members, second)
            self.assertRefused(result, first, second, f"-o {second} beside the member {first}", made=True)
            self.assertIn("may overlap", result.stderr)
            self.assertEqual(arrays.sha256(disk), before, f"-o {second} changed the disk")
            for output in (device, disk):
                with self.subTest(output=output):
                    before = arrays.sha256(disk)
                    result = self.assemble(members, output)
                    self.assertRefused(result, first, output, f"-o {output} under the member", made=True)
                    self.assertEqual(arrays.sha256(disk), before, f"-o {output} changed the disk")
            twice = self.tarnovex("detect", device, *members, array=self.array)
            self.assertExit(twice, 1, "a disk and its partition as two members")
            self.assertIn(f"'{device}' and '{first}'", twice.stderr)
            self.assertIn("each member is given once", twice.stderr)

    def test_device_output_written_unless_mounted(self):
        folder = self.scratch()
        scratch = os.path.join(folder, "scratch.img")
        with open(scratch, "wb") as f:
            f.truncate(self.array.volume_size + (8 << 20))
        with loop_device(scratch, read_only=False) as device:
            result = self.assemble(self.array.members, device)
            self.assertExit(result, 0, "a free loop device as the output")
            self.assertIn(f"to {device}", result.stdout)
            with open(scratch, "rb") as written, open(self.array.source, "rb") as source:
                self.assertTrue(written.read(self.array.source_size) == source.read(),
                                "the device does not hold the volume")
            if not shutil.which("mkfs.ext4"):
                self.skipTest("no mkfs.ext4: a mounted output is not tested")
            made = run("mkfs.ext4", "-q", "-F", device)
            self.assertEqual(made.returncode, 0, made.stdout)
            point = os.path.join(folder, "mounted")
            os.mkdir(point)
            with mounted(device, point):
                before = arrays.sha256(scratch)
                refused = self.assemble(self.array.members, device)
                self.assertExit(refused, 1, "a mounted output")
                self.assertIn("is mounted at " + point, refused.stderr)
                self.assertEqual(arrays.sha256(scratch), before, "the mounted output was written")
                # A member on the mounted filesystem: the device beneath it is no output either,
                # nor is a file on that filesystem an output when the device is a member.
                inside = os.path.join(point, "member3.img")
                shutil.copyfile(self.array.members[3], inside)
                members = self.array.members[:3] + [inside]
                refused = self.tarnovex("assemble", *self.array.layout_options(), *members, "-o", device)
                self.assertExit(refused, 1, "-o the device a member lies on")
                self.assertIn(f"'{inside}'", refused.stderr)
                self.assertEqual(arrays.sha256(inside), arrays.sha256(self.array.members[3]))
            with mounted(device, point):
                # The device as a member, the output a file on its filesystem.
                output = os.path.join(point, "volume.img")
                members = self.array.members[:3] + [device]
                refused = self.tarnovex("assemble", *self.array.layout_options(), "--short-as-zeros", *members,
                                        "-o", output)
                self.assertRefused(refused, device, output, "-o a file on the member's filesystem")

    def test_name_taken_during_the_run_is_not_replaced(self):
        # The name is free at the start; while the volume is written, it becomes a hard link to
        # a member. strace holds the run at the end (Finish's ftruncate, the second) long
        # enough for the test to take the name once it sees OUTPUT.part.
        if not shutil.which("strace"):
            self.skipTest("no strace: the run cannot be held before its rename")
        member = self.array.members[1]
        output = os.path.join(self.scratch(), "volume.img")
        hold = 5_000_000 * arrays.TIMEOUT_SCALE
        run_ = subprocess.Popen(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=ftruncate",
                                 "-e", f"inject=ftruncate:delay_exit={hold}:when=2", arrays.CLI, "assemble",
                                 *self.array.layout_options(), *self.array.members, "-o", output],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=arrays.traced_environment())
        try:
            xserver.wait_until(lambda: os.path.exists(output + ".part") or run_.poll() is not None,
                               arrays.RUN_TIMEOUT, 0.01, f"{output}.part", lambda: os.listdir(os.path.dirname(output)),
                               error=AssertionError, retry_on=())
            self.assertTrue(os.path.exists(output + ".part"),
                            f"no {output}.part seen (exit {run_.poll()}): the run cannot be raced")
            os.link(member, output)
            out, err = run_.communicate(timeout=arrays.RUN_TIMEOUT)
        finally:
            if run_.poll() is None:
                run_.kill()
                run_.communicate()
        self.assertEqual(run_.returncode, 1, f"a name taken by a member during the run: {err}")
        self.assertIn(f"'{member}'", err)
        self.assertEqual(out, "")
        self.assertEqual(os.stat(output).st_ino, os.stat(member).st_ino, "the member's name was replaced")
        self.assertFalse(os.path.exists(output + ".part"), f"{output}.part was left")
        self.assertEqual(self.array.changed_members(), [])


class StreamsTest(arrays.ArrayTestCase):
    """A shell's redirection into a member (`>> MEMBER`, `1<> MEMBER`, `2>> MEMBER`): every
    command that reads members refuses it before writing anything, the volume of `-o -` and
    its own messages alike."""

    ARRAY_NAMES = [ARRAY]

    def test_standard_streams_into_a_member_are_refused(self):
        array = self.arrays[ARRAY]
        member = array.members[1]
        commands = {"check": ["check", "--block", str(array.recipe.block), *array.members],
                    "assemble": ["assemble", *array.layout_options(), *array.members, "-o", "-"],
                    "detect": ["detect", *array.members]}
        for name, arguments in commands.items():
            for stream, mode in (("stdout", "r+b"), ("stdout", "ab"), ("stderr", "ab")):
                with self.subTest(command=name, stream=stream, mode=mode), open(member, mode) as into:
                    other = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
                    other[stream] = into
                    result = subprocess.run([arrays.CLI, *arguments], stdin=subprocess.DEVNULL,
                                            timeout=arrays.RUN_TIMEOUT, **other)
                    self.assertEqual(result.returncode, 1, f"{name} with {stream} into the member")
                    if stream == "stdout":
                        self.assertIn(f"standard output is the member '{member}'", result.stderr.decode())
                    else:
                        self.assertEqual(result.stdout, b"", f"{name} printed though refused")
                self.assertEqual(array.changed_members(), [], f"{name} wrote into the member through {stream}")


if __name__ == "__main__":
    arrays.main()
