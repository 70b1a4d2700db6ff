#!/usr/bin/env python3
"""`tarnovex-cli assemble` at the levels other than RAID 5, on real filesystem images of the
corpus striped by the test-only striper: RAID 6 of 4 to 8 members with every member, each one
and each pair missing (a sample of pairs, the first and the last among them, for 8); RAID 0 of
2 to 6; RAID 10 near, far and offset with 2 and 3 copies, a member of each copy group missing;
RAID 1; spans of 2 to 4 members of different sizes. The volume is the source image byte for
byte (then zeros to the end of the last row); to a file, to standard output and mounted. Where
data is lost (three RAID 6 members, every copy of a block, a RAID 0 or span member) the command
refuses, saying how much; with --short-as-zeros the lost blocks read as zeros, every other byte
is the source's, and the JSON counts exactly the bytes the striper's placement says are lost.
Members keep their SHA-256, and under strace every open of one is read-only.

    test_assemble_levels.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import itertools
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import corpus  # noqa: E402
import striper  # noqa: E402
import test_mount  # noqa: E402
import test_stacks  # noqa: E402

SECTOR = 512
# The small images: an empty ext4 for the many runs, a full one where lost blocks must show.
EMPTY = "ext4-empty"
FULL = "ext4"


class LevelArray:
    """An array the striper wrote: its members, the source, the options that name its layout."""

    def __init__(self, name, folder, image, disks, options, source=None, **stripe):
        """Stripes the corpus's `image`, or the file `source` in its place."""
        self.name = name
        self.source = source or corpus.image(image)
        self.source_size = os.path.getsize(self.source)
        self.image = image
        self.options = options
        self.stripe = stripe
        self.block = stripe.get("block", 1)
        os.makedirs(folder, exist_ok=True)
        self.members = [os.path.join(folder, f"disk{d}.img") for d in range(disks)]
        self.rows = striper.stripe_file(self.source, self.members, **stripe)
        self.fingerprints = {path: (os.path.getsize(path), arrays.sha256(path)) for path in self.members}

    def layout_options(self):
        return list(self.options)

    def member_arguments(self, missing=()):
        return ["missing" if d in missing else path for d, path in enumerate(self.members)]

    def changed_members(self):
        return [path for path, print_ in self.fingerprints.items()
                if not os.path.exists(path) or (os.path.getsize(path), arrays.sha256(path)) != print_]


def raid10_places(array, chunk):
    """Every copy of a chunk as (disk, row), from the striper's own placement."""
    arrangement, copies = striper.raid10_layout(array.stripe["layout"])
    disks = len(array.members)
    chunks = -(-array.source_size // (array.block * SECTOR))
    return striper.raid10_copies(arrangement, disks, copies, chunk, -(-chunks // disks))


class LevelsTest(arrays.ArrayTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.built = {}

    def array(self, name, image, disks, options, **stripe):
        """The array `name`, striped once per class."""
        if name not in self.built:
            self.built[name] = LevelArray(name, os.path.join(self.folder, name), image, disks, options, **stripe)
        return self.built[name]

    def assertSource(self, array, path, what):
        """The file holds the source, then zeros, and no more than a row of them per disk
        (a RAID 1 member: a block)."""
        size = os.path.getsize(path)
        slack = len(array.members) * array.block * SECTOR * 3
        self.assertTrue(array.source_size <= size < array.source_size + slack,
                        f"{what}: {size} bytes for a source of {array.source_size}")
        same = subprocess.run(["cmp", "-n", str(array.source_size), array.source, path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(same.returncode, 0, f"{what}: {same.stdout.strip()}")
        with open(path, "rb") as f:
            f.seek(array.source_size)
            tail = f.read()
        self.assertEqual(tail.count(0), len(tail), f"{what}: the padding after the image is not zero")

    def assemble(self, array, missing=(), extra=(), code=0, what=""):
        """Runs assemble to a file; returns (the completed run, the file)."""
        out = os.path.join(self.scratch(), "volume.img")
        result = self.tarnovex("assemble", *array.layout_options(), *extra,
                               *array.member_arguments(missing), "-o", out, array=array)
        what = f"{array.name} {what} missing {list(missing)}"
        self.assertExit(result, code, what)
        if code == 0:
            self.assertFalse(os.path.exists(out + ".part"), f"{what}: {out}.part left behind")
        else:
            self.assertFalse(os.path.exists(out) or os.path.exists(out + ".part"),
                             f"{what}: a refused run left an output")
        return result, out

    def assertGivesSource(self, array, missing=(), extra=(), what=""):
        result, out = self.assemble(array, missing, extra, what=what)
        self.assertSource(array, out, f"{array.name} {what} missing {list(missing)}")
        return result, out

    def assertFilesystemPasses(self, array, path, what):
        os.truncate(path, array.source_size)
        filesystem = corpus.RECIPES[array.image][0]
        passed, output = corpus.check_filesystem(filesystem, path)
        self.assertTrue(passed, f"{array.name} {what}: {corpus.CHECKERS[filesystem][0]} fails:\n{output}")

    def assertLostAsCounted(self, array, missing, lost_blocks, words):
        """Refused without --short-as-zeros (the message says so and how much); with it the
        lost blocks (volume chunk numbers) read as zeros, every other byte as the source, and
        the JSON counts them all."""
        block = array.block * SECTOR
        result, _ = self.assemble(array, missing, code=1, what="lossy")
        for word in words:
            self.assertIn(word, result.stderr)
        self.assertIn("of the volume is lost", result.stderr)
        self.assertIn("--short-as-zeros", result.stderr)
        result, out = self.assemble(array, missing, extra=["--short-as-zeros", "--json"], what="zeros")
        summary = json.loads(result.stdout)
        self.assertEqual(summary["zero_bytes"], len(lost_blocks) * block, result.stderr)
        self.assertEqual(sorted(summary["missing"]), sorted(missing))
        lost = set(lost_blocks)
        with open(array.source, "rb") as s, open(out, "rb") as v:
            chunk = 0
            while True:
                got = v.read(block)
                if not got:
                    break
                want = s.read(block)
                want += bytes(len(got) - len(want))
                if chunk in lost:
                    self.assertEqual(got.count(0), len(got), f"lost block {chunk} is not zeros")
                else:
                    self.assertEqual(got, want, f"block {chunk} of the volume differs from the source")
                chunk += 1
        self.assertIn("read as zeros", result.stderr)

    # RAID 6 ---------------------------------------------------------------------------------

    RAID6 = [(4, "left-symmetric"), (5, "right-asymmetric"), (6, "left-asymmetric-6"),
             (7, "right-symmetric"), (8, "left-symmetric")]

    def raid6(self, disks, layout, image=EMPTY):
        return self.array(f"raid6-{disks}-{layout}-{image}", image, disks,
                          ["--level", "6", "--layout", layout, "--block", "64"],
                          level=6, layout=layout, block=64)

    def test_raid6_with_every_member_and_each_pair_missing(self):
        for disks, layout in self.RAID6:
            array = self.raid6(disks, layout)
            if disks < 8:
                pairs = list(itertools.combinations(range(disks), 2))
            else:
                pairs = [(0, 1), (0, 7), (6, 7), (2, 5), (3, 4), (1, 6), (0, 4)]
            for missing in [()] + [(d,) for d in range(disks)] + pairs:
                with self.subTest(disks=disks, layout=layout, missing=missing):
                    result, out = self.assertGivesSource(array, missing, what="raid6")
                    if len(missing) == 2 and missing[0] == 0:
                        self.assertIn(f"disks {missing[0]} and {missing[1]} rebuilt from P and Q",
                                      result.stdout)
                        self.assertFilesystemPasses(array, out, f"disks {missing} missing")
                    os.remove(out)

    def test_raid6_needs_four_members(self):
        out = os.path.join(self.scratch(), "volume.img")
        array = self.raid6(4, "left-symmetric")
        result = self.tarnovex("assemble", "--level", "6", "--layout", "left-symmetric", "--block", "64",
                               *array.members[:3], "-o", out, array=array)
        self.assertExit(result, 1, "RAID 6 of 3")
        self.assertIn("RAID 6 needs at least 4 disks", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_raid6_three_missing_loses_their_data_blocks(self):
        array = self.raid6(6, "left-symmetric", FULL)
        missing = (1, 2, 4)
        lost = []
        data_blocks = len(array.members) - 2
        for stripe in range(array.rows):
            _, _, data = striper.raid6_stripe_disks("left-symmetric", len(array.members), stripe)
            lost += [stripe * data_blocks + j for j, disk in enumerate(data) if disk in missing]
        self.assertLostAsCounted(array, missing, lost,
                                 ["RAID 6 with disk 1 (missing), disk 2 (missing) and disk 4 (missing)",
                                  "P and Q rebuild what two members lack, not three"])

    # RAID 0 ---------------------------------------------------------------------------------

    def raid0(self, disks, block, image=EMPTY):
        return self.array(f"raid0-{disks}-{block}-{image}", image, disks,
                          ["--level", "0", "--block", str(block)], level=0, block=block)

    def test_raid0_of_two_to_six_members(self):
        for disks, block in ((2, 8), (3, 128), (4, 64), (5, 16), (6, 256)):
            with self.subTest(disks=disks, block=block):
                _, out = self.assertGivesSource(self.raid0(disks, block), what="raid0")
                if disks == 3:
                    self.assertFilesystemPasses(self.raid0(disks, block), out, "whole")

    def test_raid0_with_a_member_missing_loses_its_share(self):
        for disks, gone in ((2, 0), (4, 2), (5, 4)):
            with self.subTest(disks=disks, missing=gone):
                array = self.raid0(disks, 64, FULL)
                chunks = array.rows * disks
                percent = f"{round(100 / disks)} %"
                self.assertLostAsCounted(array, (gone,), [c for c in range(chunks) if c % disks == gone],
                                         [f"RAID 0 with disk {gone} (missing): {percent} of the volume is lost"])

    def test_raid0_member_cut_short(self):
        array = self.raid0(3, 64, FULL)
        short = os.path.join(self.scratch(), "short.img")
        full = os.path.getsize(array.members[2])
        with open(array.members[2], "rb") as f, open(short, "wb") as out:
            out.write(f.read(full // 2 + 5000))
        members = [*array.members[:2], short]
        out = os.path.join(self.scratch(), "volume.img")
        result = self.tarnovex("assemble", *array.layout_options(), *members, "-o", out, array=array)
        self.assertExit(result, 1, "RAID 0 with a short member")
        self.assertIn(f"RAID 0 with '{short}' (it ends {full // 2 + 5000} bytes into its data area of {full})",
                      result.stderr)
        self.assertFalse(os.path.exists(out) or os.path.exists(out + ".part"))
        result = self.tarnovex("assemble", *array.layout_options(), *members, "-o", out, "--short-as-zeros",
                               "--json", array=array)
        self.assertExit(result, 0, "RAID 0 with a short member, --short-as-zeros")
        summary = json.loads(result.stdout)
        self.assertEqual(summary["zero_bytes"], full - os.path.getsize(short))
        self.assertEqual(summary["short_members"][0]["zero_bytes"], full - os.path.getsize(short))
        # Every byte up to the short member's end is the source's: the rows it holds whole (3
        # blocks each), the other two disks' blocks of the next row, and what it holds of its own.
        block = array.block * SECTOR
        held = os.path.getsize(short)
        good = (held // block) * 3 * block + 2 * block + held % block
        with open(array.source, "rb") as s, open(out, "rb") as v:
            self.assertEqual(v.read(good), s.read(good))

    # RAID 1 and 10 --------------------------------------------------------------------------

    # (md's name, disks, sets of members missing at once that leave a copy of every block)
    RAID10 = [
        ("n2", 4, [(0, 2), (1, 3), (0, 3)]),
        ("n3", 3, [(0, 1), (1, 2)]),
        ("n3", 6, [(0, 3), (2, 4), (0, 1, 3, 4)]),
        ("f2", 4, [(0, 2), (1, 3)]),
        ("f2", 3, []),
        ("f3", 4, [(0, 1), (1, 2)]),
        ("o2", 4, [(0, 2), (1, 3)]),
        ("o2", 5, [(0, 2)]),
        ("o3", 4, [(0, 1), (2, 3)]),
    ]

    def raid10(self, layout, disks, image=EMPTY):
        options = ["--level", "10", "--layout", layout, "--block", "32"]
        array = self.array(f"raid10-{layout}-{disks}-{image}", image, disks, options,
                           level=10, layout=layout, block=32)
        if layout.startswith("f"):
            # Far copies cut each member into sections by its data area's size.
            array.options = options + ["--sizes", str(array.rows * array.block)]
        return array

    def test_raid10_with_a_member_of_each_copy_group_missing(self):
        for layout, disks, sets in self.RAID10:
            array = self.raid10(layout, disks)
            chunks = -(-array.source_size // (array.block * SECTOR))
            for missing in [()] + [(d,) for d in range(disks)] + sets:
                with self.subTest(layout=layout, disks=disks, missing=missing):
                    # The set leaves a copy of every block, by the striper's placement.
                    for chunk in range(chunks):
                        self.assertTrue([d for d, _ in raid10_places(array, chunk) if d not in missing],
                                        f"{missing} holds every copy of chunk {chunk}")
                    result, out = self.assertGivesSource(array, missing, what="raid10")
                    if missing:
                        self.assertIn("read from the other copies", result.stdout)
                    if len(missing) > 1 and missing == sets[0]:
                        self.assertFilesystemPasses(array, out, f"disks {missing} missing")
                    os.remove(out)

    def test_raid10_with_every_copy_missing_loses_those_blocks(self):
        for layout, disks in (("n2", 4), ("f2", 4), ("o3", 4)):
            with self.subTest(layout=layout, disks=disks):
                array = self.raid10(layout, disks, FULL)
                copies = int(layout[1:])
                missing = tuple(range(copies))
                chunks = -(-array.source_size // (array.block * SECTOR))
                # The volume's blocks past the source (its last row) count too.
                size = os.path.getsize(array.members[0]) // (array.block * SECTOR)
                if layout.startswith("n"):
                    chunks = size * disks // copies
                else:
                    chunks = size // copies * disks
                lost = [c for c in range(chunks) if all(d in missing for d, _ in raid10_places(array, c))]
                self.assertTrue(lost)
                self.assertLostAsCounted(array, missing, lost, ["RAID 10 with disk 0 (missing)",
                                                                "no other copy holds it"])

    def test_raid10_member_cut_short_is_read_from_the_other_copy(self):
        array = self.raid10("n2", 4)
        short = os.path.join(self.scratch(), "short.img")
        with open(array.members[1], "rb") as f, open(short, "wb") as out:
            out.write(f.read(os.path.getsize(array.members[1]) // 3 + 1000))
        members = list(array.members)
        members[1] = short
        out = os.path.join(self.scratch(), "volume.img")
        result = self.tarnovex("assemble", *array.layout_options(), "--json", *members, "-o", out, array=array)
        self.assertExit(result, 0, "n2 with a short member")
        self.assertSource(array, out, "n2 with a short member")
        summary = json.loads(result.stdout)
        self.assertEqual(len(summary["short_members"]), 1)
        lack = summary["short_members"][0]
        self.assertEqual(lack["rebuilt_bytes"], os.path.getsize(array.members[1]) - os.path.getsize(short))
        self.assertEqual(lack["zero_bytes"], 0)
        self.assertIn("read from another copy", result.stderr)

    def test_raid1_with_any_member_left(self):
        for disks in (2, 3):
            array = self.array(f"raid1-{disks}", EMPTY, disks, ["--level", "1", "--block", "8"], level=1)
            for missing in [()] + [tuple(m) for m in itertools.combinations(range(disks), disks - 1)]:
                with self.subTest(disks=disks, missing=missing):
                    os.remove(self.assertGivesSource(array, missing, what="raid1")[1])

    # Spans ----------------------------------------------------------------------------------

    def span(self, sizes):
        """A span of members of `sizes` sectors, given as --sizes."""
        name = "span-" + "-".join(map(str, sizes))
        options = ["--level", "linear", "--block", "8", "--sizes", ",".join(map(str, sizes))]
        return self.array(name, EMPTY, len(sizes), options, level="linear", block=8, sizes=sizes)

    SPANS = [[20480, 12288], [4096, 16384, 12288], [8192, 2048, 16384, 6144]]

    def test_spans_of_two_to_four_members_of_different_sizes(self):
        for sizes in self.SPANS:
            array = self.span(sizes)
            with self.subTest(sizes=sizes):
                self.assertGivesSource(array, what="span")
                # The order of the members matters: the first two swapped give another volume.
                swapped = list(array.members)
                swapped[0], swapped[1] = swapped[1], swapped[0]
                out = os.path.join(self.scratch(), "swapped.img")
                sizes_swapped = [sizes[1], sizes[0], *sizes[2:]]
                result = self.tarnovex("assemble", "--level", "linear", "--block", "8", "--sizes",
                                       ",".join(map(str, sizes_swapped)), *swapped, "-o", out, array=array)
                self.assertExit(result, 0, "span with its first two members swapped")
                same = subprocess.run(["cmp", "-s", "-n", str(array.source_size), array.source, out])
                self.assertNotEqual(same.returncode, 0, "a span's members swapped gave the source")

    def test_far_copies_and_spans_without_sizes_take_them_from_the_members(self):
        # Far copies: each member cut into sections by the room the members share.
        for layout, disks, missing in (("f2", 4, [(), (0, 2)]), ("f2", 3, [()]), ("f3", 4, [(), (1, 2)])):
            array = self.raid10(layout, disks)
            unsized = array.options[:array.options.index("--sizes")]
            for gone in missing:
                with self.subTest(layout=layout, disks=disks, missing=gone):
                    out = os.path.join(self.scratch(), "volume.img")
                    result = self.tarnovex("assemble", *unsized, *array.member_arguments(gone),
                                           "-o", out, array=array)
                    self.assertExit(result, 0, f"{array.name} without --sizes missing {list(gone)}")
                    self.assertSource(array, out, f"{array.name} without --sizes missing {list(gone)}")
        # A span: each member's whole blocks, in the order given.
        for sizes in self.SPANS:
            array = self.span(sizes)
            with self.subTest(span=sizes):
                out = os.path.join(self.scratch(), "volume.img")
                result = self.tarnovex("assemble", "--level", "linear", "--block", "8", *array.members,
                                       "-o", out, "--json", array=array)
                self.assertExit(result, 0, f"{array.name} without --sizes")
                self.assertSource(array, out, f"{array.name} without --sizes")
                self.assertEqual(json.loads(result.stdout)["layout"]["level"], "linear")

    def test_a_span_with_a_member_missing(self):
        sizes = self.SPANS[1]
        array = self.span(sizes)
        block = array.block * SECTOR
        first = sizes[0] * SECTOR // block
        lost = list(range(first, first + sizes[1] * SECTOR // block))
        self.assertLostAsCounted(array, (1,), lost, ["a span with disk 1 (missing): 50 %"])

    # Outputs --------------------------------------------------------------------------------

    def test_standard_output(self):
        for array, missing in ((self.raid6(5, "right-asymmetric"), (0, 3)), (self.raid10("o2", 4), (1,)),
                               (self.raid0(4, 64), ())):
            with self.subTest(array=array.name, missing=missing):
                out = os.path.join(self.scratch(), "stdout.img")
                with open(out, "wb") as f:
                    result = self.tarnovex("assemble", *array.layout_options(), *array.member_arguments(missing),
                                           "-o", "-", array=array, stdout=f)
                self.assertExit(result, 0, f"{array.name} to stdout")
                self.assertSource(array, out, f"{array.name} on stdout")

    def test_a_partition_of_the_volume(self):
        if not shutil.which("sfdisk"):
            self.skipTest("sfdisk is missing: no partition table is written")
        # A GPT volume of 24 MiB: the empty ext4 in its second partition, from sector 6144.
        made = os.path.join(self.folder, "gpt")
        os.makedirs(made, exist_ok=True)
        gpt = os.path.join(made, "gpt.img")
        test_stacks.sfdisk(gpt, 24 << 20, "label: gpt\nstart=2048, size=2048, type=L\nstart=6144, size=32768, type=L\n")
        test_stacks.copy_into(gpt, 6144 * SECTOR, corpus.image(EMPTY))
        cases = [(["--level", "6", "--layout", "left-asymmetric", "--block", "32"],
                  dict(level=6, layout="left-asymmetric", block=32), 5, (0, 4)),
                 (["--level", "10", "--layout", "o2", "--block", "16"], dict(level=10, layout="o2", block=16), 3, (1,)),
                 (["--level", "0", "--block", "64"], dict(level=0, block=64), 3, ())]
        for options, stripe, disks, missing in cases:
            with self.subTest(options=options, missing=missing):
                array = LevelArray(f"gpt-{stripe['level']}", os.path.join(made, str(stripe["level"])), EMPTY, disks,
                                   options, source=gpt, **stripe)
                result, out = self.assemble(array, missing, extra=["--partition", "2", "--json"], what="--partition 2")
                self.assertEqual(json.loads(result.stdout)["part"]["name"], "partition 2")
                same = subprocess.run(["cmp", out, corpus.image(EMPTY)], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True)
                self.assertEqual(same.returncode, 0, same.stdout)

    def test_members_opened_read_only(self):
        if not shutil.which("strace"):
            self.skipTest("strace is missing: opens cannot be shown")
        for array, missing in ((self.raid6(6, "left-asymmetric-6"), (2, 5)), (self.raid10("f2", 4), (3,)),
                               (self.span(self.SPANS[2]), ())):
            with self.subTest(array=array.name):
                out = os.path.join(self.scratch(), "volume.img")
                log = os.path.join(self.scratch(), "strace.log")
                members = array.member_arguments(missing)
                result = subprocess.run(["strace", "-f", "-qq", "-s", "4096", "-e", f"trace={arrays.TRACED_CALLS}",
                                         "-o", log, arrays.CLI, "assemble", *array.layout_options(), *members,
                                         "-o", out], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, timeout=arrays.RUN_TIMEOUT * 3,
                                        env=arrays.traced_environment())
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace")[:2000])
                self.assertEqual(array.changed_members(), [])
                self.assertMembersOnlyRead(log, members)
                self.assertSource(array, out, f"{array.name} under strace")


class LevelsMountTest(test_mount.MountTestCase):
    def test_mounted_volume_reads_as_the_source(self):
        folder = os.path.join(self.folder, "mounted")
        cases = [
            (LevelArray("raid6", os.path.join(folder, "raid6"), EMPTY, 5,
                        ["--level", "6", "--layout", "left-symmetric", "--block", "64"],
                        level=6, layout="left-symmetric", block=64), (1, 3)),
            (LevelArray("raid10", os.path.join(folder, "raid10"), EMPTY, 4,
                        ["--level", "10", "--layout", "n2", "--block", "32"], level=10, layout="n2", block=32), (2,)),
        ]
        for array, missing in cases:
            with self.subTest(array=array.name, missing=missing):
                process, mnt, volume, log = self.mount(array, array.member_arguments(missing))
                with open(array.source, "rb") as source, open(volume, "rb", buffering=0) as mounted:
                    # Reads that start and end anywhere, across blocks and stripes.
                    for at, size in ((0, 4096), (12345, 100000), (array.source_size - 70000, 70000),
                                     (3 * 1024 * 1024 + 17, 1 << 20)):
                        source.seek(at)
                        self.assertEqual(os.pread(mounted.fileno(), size, at), source.read(size),
                                         f"{array.name}: {size} bytes at {at}")
                with self.assertRaises(OSError, msg="the mounted volume opened for writing"):
                    open(volume, "r+b").close()
                self.unmount(process, mnt, log)
                self.assertEqual(array.changed_members(), [])


if __name__ == "__main__":
    arrays.main()
