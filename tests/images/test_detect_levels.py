#!/usr/bin/env python3
"""`tarnovex-cli detect` on arrays of every level but RAID 5: RAID 0 of 2 to 6 members, RAID 6
of 4 to 8 (rotating layouts and md's "-6" ones), RAID 1, RAID 10 near, offset and far (o2,
f2, whose copies lie a row or a section apart: their rows show no redundancy) and spans, over
the corpus's ext4, NTFS and FAT32, striped by the test-only striper with every member given
under random names and in shuffled order.

With one member missing (`--disks` one more than the members given), RAID 0 of 3 and 4
members, RAID 1 of 3 and RAID 10 near of 4: RAID 1's and 10's answers are unique and right;
RAID 0's unique and right, or ambiguous with the truth among the candidates, never unique and
wrong, and each RAID 0 answer names the missing disk's share as lost (its bytes) and rebuilds
with --short-as-zeros, whose volume is the source with zeros on the missing disk's blocks.

Each answer must name the kind the rows show (copies, near copies, parity and Q, no redundancy)
and be unique and right: the level, block, start, RAID 6's layout, RAID 10's copies, a span's
data areas, and each member's disk (RAID 1: any order; RAID 10: the copies of each pair in
either order), and the volume that striper.py's own destriping reads back through the answer
is the source image. Where an array's Q stays on one disk the members that hold only data
and parity may not be told apart by the structure alone: there the answer is unique and right,
or ambiguous with the truth among the candidates; never unique and wrong. Members are unchanged
(size, SHA-256) after every run.

    test_detect_levels.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import striper  # noqa: E402

LEVEL_NAMES = {"0": "raid0", "1": "raid1", "10": "raid10", "6": "raid6", "linear": "linear"}
KINDS = {"0": "no redundancy", "linear": "no redundancy", "1": "copies", "10": "near copies",
         "6": "parity and Q"}


@dataclass(frozen=True)
class LevelArray:
    name: str
    image: str
    level: str
    disks: int
    block: int = 1  # sectors
    layout: str = None  # RAID 6's layout, RAID 10's n2
    start: int = 0
    sizes: tuple = None  # a span's data areas, in sectors
    fixed_q: bool = False  # Q on one disk: an ambiguous answer with the truth is allowed


ARRAYS = [
    LevelArray("r0-2-8k-ext4", "ext4", "0", 2, 16),
    LevelArray("r0-3-512k-fat32", "fat32", "0", 3, 1024),
    LevelArray("r0-4-32k-ntfs-at-2048", "ntfs", "0", 4, 64, start=2048),
    LevelArray("r0-5-4k-ext4", "ext4", "0", 5, 8),
    LevelArray("r0-6-128k-ntfs-at-2048", "ntfs", "0", 6, 256, start=2048),
    LevelArray("r6-4-rs-16k-ntfs", "ntfs", "6", 4, 32, "right-symmetric"),
    LevelArray("r6-5-ls-32k-ext4", "ext4", "6", 5, 64, "left-symmetric"),
    LevelArray("r6-6-la-64k-fat32", "fat32", "6", 6, 128, "left-asymmetric"),
    LevelArray("r6-7-ra-8k-ext4-at-2048", "ext4", "6", 7, 16, "right-asymmetric", start=2048),
    LevelArray("r6-8-ls-4k-ntfs", "ntfs", "6", 8, 8, "left-symmetric"),
    LevelArray("r6-5-ls6-8k-ext4", "ext4", "6", 5, 16, "left-symmetric-6", fixed_q=True),
    LevelArray("r1-2-ext4", "ext4", "1", 2),
    LevelArray("r1-3-ntfs", "ntfs", "1", 3),
    LevelArray("r10-n2-4-64k-ext4", "ext4", "10", 4, 128, "n2"),
    LevelArray("r10-n2-6-16k-ntfs", "ntfs", "10", 6, 32, "n2"),
    LevelArray("r10-o2-4-32k-ntfs", "ntfs", "10", 4, 64, "o2"),
    LevelArray("r10-o2-3-8k-ext4", "ext4", "10", 3, 16, "o2"),
    LevelArray("r10-f2-4-64k-ext4", "ext4", "10", 4, 128, "f2"),
    LevelArray("r10-f2-3-16k-fat32", "fat32", "10", 3, 32, "f2"),
    LevelArray("span-3-ext4", "ext4", "linear", 3, sizes=(20000, 30000, 16000)),
    LevelArray("span-2-fat32", "fat32", "linear", 2, sizes=(12000, 70000)),
]


# Arrays detected with one member missing: (array, the disk whose member is not given).
MISSING = [
    (LevelArray("m-r0-3-8k-ext4", "ext4", "0", 3, 16), 1),
    (LevelArray("m-r0-4-32k-ntfs", "ntfs", "0", 4, 64), 2),
    (LevelArray("m-r1-3-ext4", "ext4", "1", 3), 0),
    (LevelArray("m-r10-n2-4-64k-ext4", "ext4", "10", 4, 128, "n2"), 1),
]
MISSING_KINDS = {"0": "no redundancy", "1": "copies", "10": "near copies"}


def arrangement(array):
    """RAID 10's arrangement of copies, from md's name of its layout (n2, f2, o2)."""
    return {"n": "near", "f": "far", "o": "offset"}[array.layout[0]]


def kind_of(array):
    """The kind the rows show: RAID 10's offset copies lie a row apart, and far ones a section
    apart, so no row holds two."""
    if array.level == "10" and arrangement(array) in ("offset", "far"):
        return "no redundancy"
    return KINDS[array.level]


def build(array, folder):
    """Stripes the corpus image into members named at random; returns (members in disk order,
    rows, source)."""
    source = arrays.source_image(array.image)
    rng = random.Random(array.name)
    os.makedirs(folder, exist_ok=True)
    members = [os.path.join(folder, name) for name in arrays.random_names(rng, array.disks)]
    options = {"level": array.level}
    if array.level == "linear":
        options["sizes"] = list(array.sizes)
    rows = striper.stripe_file(source, members, array.layout, array.block, 1, array.start, seed=array.name,
                               **options)
    return members, rows, source


def groups_of(members, copies):
    return [set(members[i:i + copies]) for i in range(0, len(members), copies)]


class DetectLevels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tarnovex-levels-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def detect(self, members, what, disks=None):
        rng = random.Random(what)
        shuffled = sorted(members, key=lambda _: rng.random())
        before = {m: (os.path.getsize(m), arrays.sha256(m)) for m in members}
        more = ["--disks", str(disks)] if disks else []
        result = subprocess.run([arrays.CLI, "detect", "--json", *more, *shuffled], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=arrays.RUN_TIMEOUT)
        after = {m: (os.path.getsize(m), arrays.sha256(m)) for m in members}
        self.assertEqual(before, after, f"{what}: members changed")
        self.assertIn(result.returncode, (0, 1), f"{what}: {result.stderr}")
        return json.loads(result.stdout)

    def right(self, array, members, candidate):
        """Why the candidate is not the array's layout, or None when it is."""
        layout = candidate["layout"]
        if layout["level"] != LEVEL_NAMES[array.level]:
            return f"level {layout['level']}"
        if layout["start"] != array.start:
            return f"start {layout['start']}"
        if array.level in ("0", "6", "10") and layout["block"] != array.block:
            return f"block {layout['block']}"
        if array.level == "6":
            name = striper.raid6_layout_name(array.layout)
            q_last = name.endswith("-6")
            base = name[:-2] if q_last else name
            rotation, _, data = base.partition("-")
            if base in ("parity-first", "parity-last"):
                rotation, data = base, None
            if (layout["rotation"], layout["data"], layout.get("q_on_last_disk")) != (rotation, data or None, q_last):
                return f"layout {layout['rotation']} {layout['data']} q-last {layout.get('q_on_last_disk')}"
        if array.level == "10" and (layout.get("copies"), layout.get("arrangement")) != (2, arrangement(array)):
            return f"copies {layout.get('copies')} {layout.get('arrangement')}"
        if array.level == "linear" and layout.get("sizes") != list(array.sizes):
            return f"sizes {layout.get('sizes')}"
        given = layout["members"]
        if array.level == "1":
            same = set(given) == set(members)
        elif array.level == "10" and arrangement(array) == "near":
            same = groups_of(given, 2) == groups_of(members, 2)
        else:
            same = given == members
        return None if same else f"members {given}"

    def destriped(self, array, candidate, rows):
        """The volume striper.py reads back through the answer's layout."""
        layout = candidate["layout"]
        options = {"level": array.level}
        name = None
        if array.level == "6":
            name = layout["rotation"] if layout["data"] is None else f"{layout['rotation']}-{layout['data']}"
            name += "-6" if layout.get("q_on_last_disk") else ""
        if array.level == "10":
            options["copies"] = layout["copies"]
            options["arrangement"] = layout["arrangement"]
        if array.level == "linear":
            options["sizes"] = layout["sizes"]
        return striper.destripe(layout["members"], rows, name, layout["block"], 1, layout["start"], **options)

    def test_every_level_unique_and_right(self):
        for array in ARRAYS:
            with self.subTest(array=array.name):
                members, rows, source = build(array, os.path.join(self.folder, array.name))
                answer = self.detect(members, array.name)
                self.assertEqual(answer["kind"]["kind"], kind_of(array), f"{array.name}: {answer['kind']}")
                self.assertEqual(answer["kind"]["fitting"] * 100 >= answer["kind"]["rows_with_data"] * 50, True)
                candidates = answer["candidates"]
                wrong = [self.right(array, members, c) for c in candidates]
                if answer["verdict"] == "unique":
                    self.assertIsNone(wrong[0], f"{array.name}: unique and WRONG: {candidates[0]['layout']}")
                else:
                    self.assertTrue(array.fixed_q, f"{array.name}: {answer['verdict']}: {answer['decides']}; "
                                                   f"{[c['layout'] for c in candidates[:3]]}")
                    self.assertEqual(answer["verdict"], "ambiguous", f"{array.name}: {answer['decides']}")
                    self.assertIn(None, wrong, f"{array.name}: the truth is not among the candidates")
                right = candidates[wrong.index(None)]
                self.assertEqual(right["proof"]["result"], "proved")
                with open(source, "rb") as f:
                    image = f.read()
                volume = self.destriped(array, right, rows)
                self.assertEqual(volume[:len(image)], image, f"{array.name}: the answer does not read the source back")
                shutil.rmtree(os.path.join(self.folder, array.name), ignore_errors=True)

    def test_one_member_missing(self):
        for array, missing in MISSING:
            with self.subTest(array=array.name):
                members, rows, source = build(array, os.path.join(self.folder, array.name))
                given = [m for d, m in enumerate(members) if d != missing]
                answer = self.detect(given, array.name, disks=array.disks)
                self.assertEqual(answer["kind"]["kind"], MISSING_KINDS[array.level], f"{array.name}: {answer['kind']}")
                candidates = answer["candidates"]
                self.assertTrue(candidates, f"{array.name}: {answer['verdict']}: {answer['decides']}")
                # The missing disk stands in the answer as none; the truth puts it where it was.
                filled = [[m if m is not None else members[missing] for m in c["layout"]["members"]]
                          for c in candidates]
                wrong = [self.right(array, members, dict(c, layout=dict(c["layout"], members=f)))
                         for c, f in zip(candidates, filled)]
                for c in candidates:
                    self.assertEqual(c["layout"]["members"].count(None), 1, f"{array.name}: {c['layout']}")
                if answer["verdict"] == "unique":
                    self.assertIsNone(wrong[0], f"{array.name}: unique and WRONG: {candidates[0]['layout']}")
                else:
                    self.assertEqual(array.level, "0", f"{array.name}: {answer['verdict']}: {answer['decides']}")
                    self.assertEqual(answer["verdict"], "ambiguous", f"{array.name}: {answer['decides']}")
                    self.assertIn(None, wrong, f"{array.name}: the truth is not among the candidates")
                index = wrong.index(None)
                right = dict(candidates[index], layout=dict(candidates[index]["layout"], members=filled[index]))
                self.assertEqual(right["proof"]["result"], "proved")
                with open(source, "rb") as f:
                    image = f.read()
                self.assertEqual(self.destriped(array, right, rows)[:len(image)], image,
                                 f"{array.name}: the answer does not read the source back")
                if array.level != "0":
                    self.assertEqual(candidates[index]["lost_on_missing_disk"], 0)
                    self.assertNotIn("--short-as-zeros", candidates[index]["assemble_args"])
                    continue
                # RAID 0 loses the missing disk's blocks, one in each row the others hold.
                for c in candidates:
                    block_bytes = c["layout"]["block"] * striper.SECTOR
                    area = os.path.getsize(given[0]) - c["layout"]["start"] * striper.SECTOR
                    self.assertEqual(c["lost_on_missing_disk"], area // block_bytes * block_bytes,
                                     f"{array.name}: {c['layout']}")
                    self.assertIn("--short-as-zeros", c["assemble_args"])
                self.check_assembled_with_zeros(array, candidates[index], members[missing], rows)
                shutil.rmtree(os.path.join(self.folder, array.name), ignore_errors=True)

    def check_assembled_with_zeros(self, array, candidate, missing_member, rows):
        """The rebuild the answer gives: the volume with zeros on the missing disk's blocks, as
        striper.py reads it back with a member of zeros in the missing one's place."""
        folder = os.path.dirname(missing_member)
        zeros = os.path.join(folder, "zeros")
        with open(zeros, "wb") as f:
            f.truncate(os.path.getsize(missing_member))
        output = os.path.join(folder, "volume")
        args = [output if a == "OUTPUT" else a for a in candidate["assemble_args"]]
        given = [m for m in candidate["layout"]["members"] if m is not None]
        before = {m: (os.path.getsize(m), arrays.sha256(m)) for m in given}
        result = subprocess.run([arrays.CLI, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=arrays.RUN_TIMEOUT)
        self.assertEqual(result.returncode, 0, f"{array.name}: {args}: {result.stderr}")
        self.assertEqual(before, {m: (os.path.getsize(m), arrays.sha256(m)) for m in given})
        members = [m if m is not None else zeros for m in candidate["layout"]["members"]]
        expected = self.destriped(array, dict(candidate, layout=dict(candidate["layout"], members=members)), rows)
        with open(output, "rb") as f:
            volume = f.read()
        self.assertGreater(len(volume), 0)
        self.assertEqual(volume, expected[:len(volume)], f"{array.name}: assemble --short-as-zeros")
        self.assertIn(bytes(candidate["layout"]["block"] * striper.SECTOR), volume,
                      f"{array.name}: no block of zeros where the missing disk's lie")


if __name__ == "__main__":
    arrays.CLI = arrays.cli_from_argv()
    unittest.main()
