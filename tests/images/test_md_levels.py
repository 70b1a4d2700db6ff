#!/usr/bin/env python3
"""`tarnovex-cli check` on arrays of the corpus's real filesystems striped by the test-only
striper at RAID 6, RAID 1, RAID 10 (near, far, offset) and as spans, whose members carry Linux
md superblocks written by md.py from the published format (1.2, 1.0 and 0.90): given only the
block size and the members, check takes md's data area and md's level, layout, copies and
sizes, and agrees (a span: exit 3, with md's sizes said); where the options say otherwise
(another level, layout, copies, or the members out of md's order) theirs is used and each
difference is named. assemble takes the same from md, with members missing too, and gives
the source byte for byte in md's area; it refuses a level other than md's, naming what md says.
The members are never written.

    test_md_levels.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import md  # noqa: E402
import striper  # noqa: E402

SECTOR = striper.SECTOR
# Random bytes after each member's data area: room for 1.0's and 0.90's superblock at the end,
# and sectors that are not the array's, which check must leave out.
TAIL = 256


@dataclass
class Recipe:
    name: str
    image: str
    level: str  # "6", "1", "10", "linear"
    disks: int
    block: int
    start: int  # 0 for md 1.0 and 0.90, whose data begins at the member's start
    version: str
    layout: str = None  # RAID 6's layout; RAID 10's n2, f2, o2
    tail: int = TAIL


RECIPES = [
    Recipe("md12-r6-ls5", "ext4", "6", 5, 128, 2048, "1.2", "left-symmetric"),
    Recipe("md10-r6-ra6-6", "ntfs", "6", 6, 64, 0, "1.0", "right-asymmetric-6"),
    Recipe("md090-r6-pf4", "fat32", "6", 4, 32, 0, "0.90", "parity-first"),
    Recipe("md12-r1-2", "ntfs", "1", 2, 128, 2048, "1.2"),
    Recipe("md10-r1-3", "ext4", "1", 3, 8, 0, "1.0"),
    Recipe("md12-r10-n2-4", "ext4", "10", 4, 128, 2048, "1.2", "n2"),
    Recipe("md10-r10-f2-4", "fat32", "10", 4, 128, 0, "1.0", "f2"),
    Recipe("md12-r10-o2-3", "ntfs", "10", 3, 64, 2048, "1.2", "o2"),
    Recipe("md090-r10-n3-5", "fat32", "10", 5, 32, 0, "0.90", "n3"),
    # A span's member is all its room: nothing after its data but 1.0's superblock.
    Recipe("md12-span-3", "ext4-empty", "linear", 3, 8, 2048, "1.2", tail=0),
    Recipe("md10-span-3", "ntfs", "linear", 3, 8, 0, "1.0", tail=16),
]


@dataclass
class Built:
    recipe: Recipe
    members: list
    used: list  # the sectors of each member the array uses
    fingerprints: dict


def span_sizes(source, disks, block):
    """Members of different sizes, whole blocks, that hold the whole volume between them."""
    size = os.path.getsize(source) // SECTOR
    each = -(-size // disks // block) * block
    return [each + (disks - 1 - d) * 16 * block for d in range(disks)]


def build(recipe, folder):
    source = arrays.source_image(recipe.image)
    os.makedirs(folder, exist_ok=True)
    members = [os.path.join(folder, f"{recipe.name}-{d}.img") for d in range(recipe.disks)]
    kwargs = {"level": recipe.level, "starts": recipe.start, "seed": recipe.name, "tail": recipe.tail}
    number = md.layout_number(recipe.level, recipe.layout)
    if recipe.level == "6":
        stripes = striper.stripe_file(source, members, recipe.layout, recipe.block, **kwargs)
        used = [stripes * recipe.block] * recipe.disks
        md.write_level(members, recipe.version, recipe.name, "6", number, recipe.block, recipe.start, used[0])
    elif recipe.level == "linear":
        used = span_sizes(source, recipe.disks, recipe.block)
        striper.stripe_file(source, members, None, recipe.block, sizes=used, **kwargs)
        md.write_level(members, recipe.version, recipe.name, "linear", 0, 0, recipe.start, 0, areas=used)
    else:
        rows = striper.stripe_file(source, members, recipe.layout, recipe.block, **kwargs)
        used = [rows * recipe.block] * recipe.disks
        chunk = recipe.block if recipe.level == "10" else 0
        md.write_level(members, recipe.version, recipe.name, recipe.level, number, chunk, recipe.start, used[0])
    return Built(recipe, members, used, {m: arrays.sha256(m) for m in members})


class MdLevelsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tarnovex-md-levels-")
        cls.arrays = {r.name: build(r, os.path.join(cls.folder, r.name)) for r in RECIPES}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def check(self, array, *options, members=None, code=0, json_out=True):
        members = members or array.members
        block = [] if "--block" in options else ["--block", str(array.recipe.block)]
        args = [arrays.CLI, "check", *block, *options, *members]
        args += ["--json"] if json_out else []
        result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=arrays.RUN_TIMEOUT)
        self.assertEqual(result.returncode, code,
                         f"{array.recipe.name}: exit {result.returncode}, expected {code}; "
                         f"{' '.join(args[1:])}\nstdout: {result.stdout[:3000]}\nstderr: {result.stderr[:2000]}")
        for m in members:
            self.assertEqual(arrays.sha256(m), array.fingerprints[m], f"{m} changed by: {' '.join(args[1:])}")
        if not json_out:
            return result.stdout
        answer = json.loads(result.stdout)
        self.assertEqual(answer["command"], "check")
        return answer

    def assertMdArea(self, array, found):
        r = array.recipe
        self.assertIs(found["agree"], True, found["says"])
        self.assertEqual(found["version"], r.version)
        self.assertEqual(found["starts"], [r.start] * r.disks)
        self.assertEqual(found["sizes"], array.used)
        self.assertEqual(found["level"], {"6": "raid6", "1": "raid1", "10": "raid10"}.get(r.level, r.level))
        self.assertEqual(found["layout"], r.layout)
        self.assertEqual(found["chunk"], 0 if r.level in ("1", "linear") else r.block)
        self.assertEqual(found["clashes"], [])
        self.assertIs(found["start_differs"], False)
        words = {"6": "RAID 6 " + str(r.layout), "1": "RAID 1", "10": "RAID 10 " + str(r.layout),
                 "linear": "linear (a span)"}[r.level]
        name = "unnamed" if r.version == "0.90" else "nas:" + r.name  # 0.90 has no name
        self.assertIn(f"md {r.version} superblocks agree (array '{name}', {words}, {r.disks} disks",
                      found["says"])

    def test_md_gives_the_area_and_the_layout_and_check_agrees(self):
        for array in self.arrays.values():
            r = array.recipe
            if r.level == "linear":
                continue
            with self.subTest(array=r.name):
                answer = self.check(array)
                self.assertMdArea(array, answer["md"])
                layout = answer["layout"]
                self.assertEqual(layout["start"], r.start)
                self.assertEqual(layout["level"], {"6": "raid6", "1": "raid1", "10": "raid10"}[r.level])
                self.assertEqual(answer["verdict"], "agree")
                if r.level == "6":
                    # Every stripe in md's area, and none of the random bytes after it.
                    self.assertEqual(answer["stripes"], array.used[0] // r.block)
                    self.assertEqual(answer["disagree"], 0)
                    self.assertIs(answer["start_found"], False)
                    self.assertEqual(layout["q_on_last_disk"], r.layout.endswith("-6"))
                else:
                    self.assertEqual(answer["differ"], 0)
                    self.assertGreater(answer["agree"], 0)
                    if r.level == "10":
                        self.assertEqual(f"{layout['arrangement'][0]}{layout['copies']}", r.layout)
                text = self.check(array, json_out=False)
                self.assertIn("md's data area is used: from its data offset to its end", text)

    def test_a_span_is_said_with_mds_sizes_and_exit_3(self):
        for array in (a for a in self.arrays.values() if a.recipe.level == "linear"):
            with self.subTest(array=array.recipe.name):
                answer = self.check(array, code=3)
                self.assertEqual(answer["verdict"], "no_redundancy")
                self.assertMdArea(array, answer["md"])
                self.assertEqual(answer["layout"]["level"], "linear")
                self.assertEqual(answer["layout"]["sizes"], array.used)
                text = self.check(array, code=3, json_out=False)
                self.assertTrue(text.startswith("A span has no redundancy"), text)
                self.assertIn("linear (a span)", text)

    def test_options_other_than_md_are_used_and_the_differences_named(self):
        r6 = self.arrays["md12-r6-ls5"]
        n2 = self.arrays["md12-r10-n2-4"]
        m = n2.members
        cases = [
            # (array, options, members, exit, what the clash says)
            (r6, ["--level", "5"], None, 1, "md says RAID 6 left-symmetric, not RAID 5: the level given is used"),
            (r6, ["--layout", "right-asymmetric"], None, 1,
             "md says RAID 6 left-symmetric, not RAID 6 right-asymmetric: the layout given is used"),
            (n2, ["--layout", "o2"], None, 1, "md says RAID 10 n2, not RAID 10 o2: the copies given are used"),
            (n2, [], [m[2], m[1], m[0], m[3]], 1,
             f"md puts '{m[2]}' in slot 2, '{m[0]}' in slot 0, not where given: the order given is used"),
            (r6, ["--block", "64"], None, 1, "md says blocks of 128 sectors, not 64"),
        ]
        for array, options, members, code, clash in cases:
            with self.subTest(array=array.recipe.name, options=options, members=members):
                answer = self.check(array, *options, members=members, code=code)
                self.assertIn(clash, answer["md"]["clashes"])
                self.assertIn(answer["verdict"], ("disagree", "differ"))
                text = self.check(array, *options, members=members, code=code, json_out=False)
                self.assertIn("  " + clash + "\n", text)

    def test_a_start_given_is_used_up_to_mds_end(self):
        array = self.arrays["md12-r1-2"]
        r = array.recipe
        answer = self.check(array, "--start", str(r.start))
        self.assertEqual(answer["verdict"], "agree")
        self.assertIs(answer["md"]["start_differs"], False)
        # A start one block later: the copies still agree, and md's end still bounds them.
        later = self.check(array, "--start", str(r.start + r.block))
        self.assertIs(later["md"]["start_differs"], True)
        self.assertEqual(later["layout"]["start"], r.start + r.block)
        self.assertEqual(later["chunks"], answer["chunks"] - 1)

    # assemble ---------------------------------------------------------------------------------

    def assemble(self, array, *options, code=0, missing=()):
        """Runs assemble with `options` and the array's members (`missing`: the disks given
        as missing) to a file; returns (the completed run, the file)."""
        out = os.path.join(self.folder, f"{array.recipe.name}-volume.img")
        for left in (out, out + ".part"):
            if os.path.exists(left):
                os.remove(left)
        block = [] if "--block" in options else ["--block", str(array.recipe.block)]
        members = ["missing" if d in missing else m for d, m in enumerate(array.members)]
        args = [arrays.CLI, "assemble", *block, *options, *members, "-o", out, "--json"]
        result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=arrays.RUN_TIMEOUT)
        self.assertEqual(result.returncode, code,
                         f"{array.recipe.name}: exit {result.returncode}, expected {code}; "
                         f"{' '.join(args[1:])}\nstderr: {result.stderr[:2000]}")
        for m in array.members:
            self.assertEqual(arrays.sha256(m), array.fingerprints[m], f"{m} changed by: {' '.join(args[1:])}")
        if code != 0:
            self.assertFalse(os.path.exists(out) or os.path.exists(out + ".part"),
                             f"{array.recipe.name}: a refused run left an output")
        return result, out

    def assertMdVolume(self, array, path):
        """The file holds md's array: the source, then zeros, as many bytes as md's area holds
        at the array's level (none of the random bytes after it)."""
        r = array.recipe
        used = array.used[0]
        if r.level == "6":
            sectors = used * (r.disks - 2)
        elif r.level == "1":
            sectors = used
        elif r.level == "linear":
            sectors = sum(array.used)
        else:
            arrangement, copies = striper.raid10_layout(r.layout)
            rows = used // r.block
            chunks = {"near": rows * r.disks // copies, "far": rows // copies * r.disks,
                      "offset": rows // copies * r.disks}[arrangement]
            sectors = chunks * r.block
        self.assertEqual(os.path.getsize(path), sectors * SECTOR, r.name)
        source = arrays.source_image(r.image)
        size = os.path.getsize(source)
        same = subprocess.run(["cmp", "-n", str(size), source, path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(same.returncode, 0, f"{r.name}: {same.stdout.strip()}")
        with open(path, "rb") as f:
            f.seek(size)
            tail = f.read()
        self.assertEqual(tail.count(0), len(tail), f"{r.name}: the padding after the image is not zero")

    def test_assemble_takes_mds_level_layout_start_and_sizes(self):
        for array in self.arrays.values():
            r = array.recipe
            # Only the block; and a RAID 5 layout name, which names no level: md's is read.
            runs = [[]] + ([["--layout", "ls"]] if r.level == "10" or r.layout == "left-symmetric" else [])
            for options in runs:
                with self.subTest(array=r.name, options=options):
                    result, out = self.assemble(array, *options)
                    self.assertMdVolume(array, out)
                    answer = json.loads(result.stdout)
                    self.assertEqual(answer["layout"]["level"],
                                     {"6": "raid6", "1": "raid1", "10": "raid10"}.get(r.level, r.level))
                    self.assertEqual(answer["layout"]["start"], r.start)
                    self.assertEqual(answer["md"]["clashes"], [])
                    self.assertIn(answer["md"]["says"], result.stderr)

    def test_assemble_with_members_missing_reads_mds_level_from_the_rest(self):
        for name, missing in (("md12-r1-2", (0,)), ("md10-r1-3", (1, 2)), ("md12-r6-ls5", (1, 4)),
                              ("md090-r6-pf4", (0, 3)), ("md12-r10-n2-4", (1, 2)), ("md10-r10-f2-4", (0,))):
            array = self.arrays[name]
            with self.subTest(array=name, missing=missing):
                result, out = self.assemble(array, missing=missing)
                self.assertMdVolume(array, out)
                self.assertEqual(sorted(json.loads(result.stdout)["missing"]), sorted(missing))

    def test_assemble_refuses_a_level_other_than_mds(self):
        cases = [
            (self.arrays["md12-r6-ls5"], ["--level", "5", "--layout", "ls"],
             "the level given is RAID 5, and md says the members are RAID 6 left-symmetric: "
             "The members' md 1.2 superblocks agree"),
            (self.arrays["md12-r10-n2-4"], ["--level", "1"],
             "the level given is RAID 1, and md says the members are RAID 10 n2: "
             "The members' md 1.2 superblocks agree"),
            (self.arrays["md10-r1-3"], ["--level", "0"],
             "the level given is RAID 0, and md says the members are RAID 1: "
             "The members' md 1.0 superblocks agree"),
            (self.arrays["md12-span-3"], ["--layout", "n2"],
             "the level given is RAID 10, and md says the members are a span: "
             "The members' md 1.2 superblocks agree"),
        ]
        for array, options, says in cases:
            with self.subTest(array=array.recipe.name, options=options):
                result, _ = self.assemble(array, *options, code=1)
                self.assertIn(says, result.stderr)
                self.assertIn("leave the level out to take md's", result.stderr)

    def test_assemble_names_other_differences_and_uses_the_options(self):
        r6 = self.arrays["md12-r6-ls5"]
        cases = [
            (["--block", "64"], "md says blocks of 128 sectors, not 64"),
            (["--layout", "right-asymmetric"],
             "md says RAID 6 left-symmetric, not RAID 6 right-asymmetric: the layout given is used"),
        ]
        for options, clash in cases:
            with self.subTest(options=options):
                result, out = self.assemble(r6, *options)
                answer = json.loads(result.stdout)
                self.assertEqual(answer["md"]["clashes"], [clash])
                self.assertIn("tarnovex-cli: " + clash + "\n", result.stderr)
                # The options are used: the volume is not the source.
                source = arrays.source_image(r6.recipe.image)
                same = subprocess.run(["cmp", "-s", "-n", str(os.path.getsize(source)), source, out])
                self.assertNotEqual(same.returncode, 0, f"{options} gave md's volume")


if __name__ == "__main__":
    arrays.CLI = arrays.cli_from_argv()
    unittest.main()
