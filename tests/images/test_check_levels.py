#!/usr/bin/env python3
"""`tarnovex-cli check` at the levels other than RAID 5, on arrays of the corpus's real
filesystems striped by the test-only striper: healthy RAID 6 arrays (4 to 8 members, rotating,
fixed and "-6" layouts, delays) agree stripe by stripe, from the start given or found; a copy
of one member with bytes changed in one stripe is named, whether it holds data, P or Q there,
at the sector and byte changed;
two members changed in one stripe are pinned on neither. RAID 1 and RAID 10 (near, far,
offset; two and three copies) agree chunk by chunk; a changed copy is named where three copies
outvote it, and with two copies nothing says which is right. RAID 0 and spans have nothing to
be checked against: exit 3, never 0. The members are never written (SHA-256 before and after
every run), and the changed members are copies, never the originals.

    test_check_levels.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import striper  # noqa: E402
import xserver  # noqa: E402

SECTOR = striper.SECTOR


@dataclass
class Recipe:
    name: str
    image: str
    level: str  # "6", "1", "10", "0", "linear"
    disks: int
    block: int
    start: int
    layout: str = None  # RAID 6's layout; RAID 10's n2, f2, o2...
    delay: int = 1


RAID6 = [
    Recipe("r6-ls4-64k", "ext4", "6", 4, 128, 2048, "left-symmetric"),
    Recipe("r6-ra5-32k-at-63", "ntfs", "6", 5, 64, 63, "right-asymmetric"),
    Recipe("r6-ls6-6-16k", "fat32", "6", 6, 32, 0, "left-symmetric-6"),
    Recipe("r6-pf7-128k", "fat32", "6", 7, 256, 2048, "parity-first"),
    Recipe("r6-hp-rs8-8k", "ext4", "6", 8, 16, 34, "right-symmetric", delay=16),
    Recipe("r6-d3-la5-64k", "ntfs", "6", 5, 128, 1, "left-asymmetric", delay=3),
    Recipe("r6-pl4-32k-empty", "ext4-empty", "6", 4, 64, 2048, "parity-last"),
    Recipe("r6-ra7-6-4k", "ntfs", "6", 7, 8, 7, "right-asymmetric-6"),
]

COPIES = [
    Recipe("r1-2-64k", "ntfs", "1", 2, 128, 2048),
    Recipe("r1-3-4k", "ext4", "1", 3, 8, 63),
    Recipe("r10-n2-4-64k", "ext4", "10", 4, 128, 2048, "n2"),
    Recipe("r10-n2-3-32k", "ntfs", "10", 3, 64, 0, "n2"),
    Recipe("r10-n3-5-16k", "fat32", "10", 5, 32, 2048, "n3"),
    Recipe("r10-f2-4-64k", "fat32", "10", 4, 128, 2048, "f2"),
    Recipe("r10-f3-5-8k", "ext4", "10", 5, 16, 1, "f3"),
    Recipe("r10-o2-3-32k", "ntfs", "10", 3, 64, 2048, "o2"),
    Recipe("r10-o3-4-128k", "ext4", "10", 4, 256, 0, "o3"),
]

NO_REDUNDANCY = [
    Recipe("r0-3-64k", "ntfs", "0", 3, 128, 2048),
    Recipe("span-3", "ext4-empty", "linear", 3, 8, 0),
]


@dataclass
class Built:
    recipe: Recipe
    source: str
    members: list
    rows: int  # stripes (RAID 6) or block rows of each member (the other levels)
    fingerprints: dict = field(default_factory=dict)

    def options(self):
        r = self.recipe
        options = ["--block", str(r.block), "--start", str(r.start)]
        if r.level == "6":
            options += ["--level", "6", "--layout", r.layout]
            if r.delay != 1:
                options += ["--delay", str(r.delay)]
        elif r.level == "10":
            options += ["--layout", r.layout, "--sizes", str(self.rows * r.block)]
        else:
            options += ["--level", r.level]
            if r.level == "linear":
                options += ["--sizes", ",".join([str(self.rows * r.block)] * r.disks)]
            elif r.level == "1":
                options += ["--sizes", str(self.rows * r.block)]
        return options

    def member_offset(self, disk, row, byte):
        """The byte of `disk` at byte `byte` of its block row `row`."""
        return (self.recipe.start + row * self.recipe.block) * SECTOR + byte


def build(recipe, folder):
    source = arrays.source_image(recipe.image)
    os.makedirs(folder, exist_ok=True)
    members = [os.path.join(folder, f"{recipe.name}-{d}.img") for d in range(recipe.disks)]
    level = recipe.level
    kwargs = {"level": level, "starts": recipe.start, "seed": recipe.name}
    if level == "6":
        rows = striper.stripe_file(source, members, recipe.layout, recipe.block, recipe.delay, **kwargs)
    elif level == "10":
        rows = striper.stripe_file(source, members, recipe.layout, recipe.block, **kwargs)
    elif level == "linear":
        size = os.path.getsize(source) // SECTOR
        each = -(-size // recipe.disks // recipe.block) * recipe.block
        rows = striper.stripe_file(source, members, None, recipe.block, sizes=[each] * recipe.disks, **kwargs)
    else:
        rows = striper.stripe_file(source, members, None, recipe.block, **kwargs)
    built = Built(recipe, source, members, rows)
    built.fingerprints = {m: arrays.sha256(m) for m in members}
    return built


def zero_blocks(source, block_bytes, count):
    return arrays.count_zero_stripes(source, block_bytes, count)


def damage(path, offset, count, seed):
    """XORs `count` bytes from `offset` with bytes of its own that are never zero."""
    with open(path, "r+b") as f:
        f.seek(offset)
        old = f.read(count)
        f.seek(offset)
        f.write(bytes(b ^ (((seed * 97 + i * 61) % 255) + 1) for i, b in enumerate(old)))


class CheckLevelsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tarnovex-check-levels-")
        cls.arrays = {r.name: build(r, os.path.join(cls.folder, r.name))
                      for r in RAID6 + COPIES + NO_REDUNDANCY}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def scratch(self):
        path = tempfile.mkdtemp(prefix="damaged-", dir=self.folder)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def damaged_copy(self, array, disk, offset, count, seed):
        """A copy of the member with bytes changed; the original is left as it is."""
        path = os.path.join(self.scratch(), f"changed-{disk}.img")
        shutil.copyfile(array.members[disk], path)
        damage(path, offset, count, seed)
        return path

    def run_check(self, array, members=None, code=0, json_out=True):
        members = members or array.members
        watched = {m: arrays.sha256(m) for m in members if m not in array.fingerprints}
        args = [arrays.CLI, "check", *array.options(), *members] + (["--json"] if json_out else [])
        result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=arrays.RUN_TIMEOUT)
        self.assertEqual(result.returncode, code,
                         f"{array.recipe.name}: exit {result.returncode}, expected {code}; "
                         f"{' '.join(args[1:])}\nstdout: {result.stdout[:3000]}\nstderr: {result.stderr[:2000]}")
        # Every member given, the originals and the changed copies alike, is as it was.
        for m in members:
            digest = array.fingerprints.get(m) or watched[m]
            self.assertEqual(arrays.sha256(m), digest, f"{m} changed by: {' '.join(args[1:])}")
        if not json_out:
            return result.stdout
        answer = json.loads(result.stdout)
        self.assertEqual(answer["command"], "check")
        return answer

    # RAID 6 -----------------------------------------------------------------------------------

    def data_stripe(self, array):
        """A stripe in the middle of the volume whose data blocks are not all zeros."""
        r = array.recipe
        stripe_bytes = (r.disks - 2) * r.block * SECTOR
        with open(array.source, "rb") as f:
            for stripe in range(array.rows // 2, array.rows):
                f.seek(stripe * stripe_bytes)
                data = f.read(stripe_bytes)
                if data.count(0) != len(data):
                    return stripe
        self.fail(f"{r.name}: no stripe with data")

    def test_healthy_raid6_agrees_on_every_stripe(self):
        for array in (self.arrays[r.name] for r in RAID6):
            r = array.recipe
            with self.subTest(array=r.name):
                answer = self.run_check(array)
                zero = zero_blocks(array.source, (r.disks - 2) * r.block * SECTOR, array.rows)
                self.assertEqual(answer["verdict"], "agree")
                self.assertEqual(answer["stripes"], array.rows)
                self.assertEqual(answer["zero"], zero)
                self.assertEqual(answer["agree"], array.rows - zero)
                self.assertGreater(answer["agree"], 0)
                self.assertEqual(answer["disagree"], 0)
                self.assertEqual(answer["disagreements"], [])
                self.assertEqual(answer["layout"]["level"], "raid6")
        text = self.run_check(self.arrays["r6-ls6-6-16k"], json_out=False)
        self.assertIn("P and Q agree: these members belong together", text)

    def test_raid6_start_is_found_where_q_is_the_xor_of_the_members(self):
        for array in (self.arrays[r.name] for r in RAID6):
            r = array.recipe
            with self.subTest(array=r.name):
                options = array.options()
                at = options.index("--start")
                del options[at:at + 2]
                args = [arrays.CLI, "check", *options, *array.members, "--json"]
                result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, timeout=arrays.RUN_TIMEOUT)
                self.assertEqual(result.returncode, 0, f"{' '.join(args[1:])}\n{result.stderr}")
                answer = json.loads(result.stdout)
                self.assertIs(answer["start_found"], True)
                low, high = answer["start_range"]
                self.assertLessEqual(low, r.start)
                self.assertLessEqual(r.start, high)
                self.assertEqual(answer["layout"]["start"], r.start)
                self.assertEqual(answer["verdict"], "agree")
                zero = zero_blocks(array.source, (r.disks - 2) * r.block * SECTOR, array.rows)
                self.assertEqual(answer["agree"], array.rows - zero)
                for m, digest in array.fingerprints.items():
                    self.assertEqual(arrays.sha256(m), digest, m)

    def test_a_wrong_rotation_disagrees(self):
        # P and Q hold only where they are: another rotation of the same members fails.
        array = self.arrays["r6-ls4-64k"]
        options = array.options()
        options[options.index("left-symmetric")] = "right-symmetric"
        args = [arrays.CLI, "check", *options, *array.members, "--json"]
        result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=arrays.RUN_TIMEOUT)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(json.loads(result.stdout)["verdict"], "disagree")

    def test_one_damaged_member_is_named_whatever_it_holds(self):
        for name in ("r6-ls4-64k", "r6-ls6-6-16k", "r6-hp-rs8-8k", "r6-pf7-128k", "r6-d3-la5-64k"):
            array = self.arrays[name]
            r = array.recipe
            stripe = self.data_stripe(array)
            p, q, data = striper.raid6_stripe_disks(striper.raid6_layout_name(r.layout), r.disks,
                                                    stripe, r.delay)
            byte = r.block * SECTOR // 2 + 37
            for role, disk in (("data", data[len(data) // 2]), ("P", p), ("Q", q)):
                with self.subTest(array=name, holds=role, disk=disk):
                    changed = self.damaged_copy(array, disk, array.member_offset(disk, stripe, byte), 24, 3)
                    members = list(array.members)
                    members[disk] = changed
                    answer = self.run_check(array, members, code=1)
                    self.assertEqual(answer["verdict"], "disagree")
                    self.assertEqual(answer["disagree"], 1)
                    self.assertEqual(answer["agree"] + answer["zero"], array.rows - 1)
                    self.assertEqual(answer["unexplained_stripes"], 0)
                    self.assertEqual(answer["wrong_members"], [{"disk": disk, "member": changed, "stripes": 1}])
                    first = answer["disagreements"][0]
                    self.assertEqual(first["stripe"], stripe)
                    self.assertEqual(first["first_byte"], byte)
                    self.assertEqual(first["last_byte"], byte + 23)
                    self.assertEqual(first["bytes"], 24)
                    self.assertEqual(first["wrong"]["disk"], disk)
                    self.assertTrue(first["wrong"]["holds"].startswith(role), first["wrong"])
                    shown = first["members"][disk]
                    self.assertEqual(shown["sector"], r.start + stripe * r.block + byte // SECTOR)
                    with open(changed, "rb") as f:
                        f.seek(array.member_offset(disk, stripe, byte))
                        self.assertEqual(shown["bytes"], f.read(16).hex(" "))
                    text = self.run_check(array, members, code=1, json_out=False)
                    self.assertIn(f"'{changed}' (disk {disk}) holds the wrong bytes", text)

    def test_two_damaged_members_in_one_stripe_are_not_explained(self):
        for name, at_b in (("r6-ra5-32k-at-63", 0), ("r6-hp-rs8-8k", 1000)):
            array = self.arrays[name]
            r = array.recipe
            stripe = self.data_stripe(array)
            p, q, data = striper.raid6_stripe_disks(striper.raid6_layout_name(r.layout), r.disks,
                                                    stripe, r.delay)
            for a, b in ((data[0], data[-1]), (p, q), (data[0], q)):
                with self.subTest(array=name, disks=(a, b)):
                    members = list(array.members)
                    members[a] = self.damaged_copy(array, a, array.member_offset(a, stripe, 300), 16, 1)
                    members[b] = self.damaged_copy(array, b, array.member_offset(b, stripe, 300 + at_b), 16, 2)
                    answer = self.run_check(array, members, code=1)
                    self.assertEqual(answer["disagree"], 1)
                    self.assertEqual(answer["unexplained_stripes"], 1)
                    self.assertEqual(answer["wrong_members"], [])
                    self.assertIsNone(answer["disagreements"][0]["wrong"])
                    text = self.run_check(array, members, code=1, json_out=False)
                    self.assertIn("No single member explains it", text)

    def test_ctrl_c_stops_with_no_answer(self):
        # strace holds each read for 0.2 s, so that the check is caught while it reads; Ctrl-C
        # is sent once its reading threads run (they start after it watches for Ctrl-C).
        if not shutil.which("strace"):
            self.skipTest("strace is missing: a run cannot be slowed down to be interrupted")
        for name in ("r6-hp-rs8-8k", "r10-f3-5-8k", "r1-3-4k"):
            array = self.arrays[name]
            with self.subTest(array=name):
                calls = "pread64,preadv,preadv2"
                process = subprocess.Popen(
                    ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}",
                     "-e", f"inject={calls}:delay_enter=200000", arrays.CLI, "check",
                     *array.options(), *array.members, "--json"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=arrays.traced_environment())
                self.addCleanup(lambda p=process: p.poll() is None and (p.kill(), p.wait()))

                members = {os.path.realpath(m) for m in array.members}

                def reading(process=process, members=members):
                    if process.poll() is not None:
                        raise AssertionError(f"the check ended with {process.returncode} before it "
                                             f"was interrupted: {process.stderr.read().decode(errors='replace')}")
                    with open(f"/proc/{process.pid}/task/{process.pid}/children") as f:
                        children = f.read().split()
                    if not children:
                        return None
                    # A read of a member past its first bytes (opening a member reads them,
                    # before Ctrl-C is watched for): the check's own.
                    for task in os.listdir(f"/proc/{children[0]}/task"):
                        with open(f"/proc/{children[0]}/task/{task}/syscall") as f:
                            fields = f.read().split()
                        # pread64, preadv, preadv2: the file is the first argument, the offset
                        # the fourth.
                        if fields[0] in ("17", "295", "327") and int(fields[4], 16) != 0:
                            read = os.readlink(f"/proc/{children[0]}/fd/{int(fields[1], 16)}")
                            if read in members:
                                return int(children[0])
                    return None

                program = xserver.wait_until(reading, timeout=arrays.RUN_TIMEOUT, interval=0.005,
                                             what="the check to read its members", seen=None,
                                             error=AssertionError, retry_on=OSError,
                                             never_retry=(AssertionError,))
                os.kill(program, signal.SIGINT)
                try:
                    out, errors = process.communicate(timeout=arrays.RUN_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail(f"check still runs {arrays.RUN_TIMEOUT:.0f} s after Ctrl-C")
                self.assertEqual(process.returncode, 1, errors)
                self.assertEqual(out, b"", "an interrupted check gave an answer")
                self.assertIn(b"check interrupted: no answer", errors)
                for m, digest in array.fingerprints.items():
                    self.assertEqual(arrays.sha256(m), digest, m)

    # RAID 1 and 10 ------------------------------------------------------------------------------

    def chunks(self, array):
        r = array.recipe
        return -(-os.path.getsize(array.source) // (r.block * SECTOR))

    def test_healthy_copies_agree_on_every_chunk(self):
        for array in (self.arrays[r.name] for r in COPIES):
            r = array.recipe
            with self.subTest(array=r.name):
                answer = self.run_check(array)
                chunks = self.chunks(array)
                zero = zero_blocks(array.source, r.block * SECTOR, chunks)
                self.assertEqual(answer["verdict"], "agree")
                self.assertEqual(answer["copies"], r.disks if r.level == "1" else int(r.layout[1:]))
                self.assertEqual(answer["agree"], chunks - zero)
                self.assertGreaterEqual(answer["chunks"], chunks)
                self.assertEqual(answer["agree"] + answer["zero"], answer["chunks"])
                self.assertEqual(answer["differ"], 0)
        text = self.run_check(self.arrays["r10-f2-4-64k"], json_out=False)
        self.assertIn("The copies agree", text)

    def copy_places(self, array, chunk):
        """[(disk, row)] of each copy of `chunk`, copy 0 first, from the striper's definitions."""
        r = array.recipe
        if r.level == "1":
            return [(d, chunk) for d in range(r.disks)]
        arrangement, copies = striper.raid10_layout(r.layout)
        section = -(-self.chunks(array) // r.disks)
        return striper.raid10_copies(arrangement, r.disks, copies, chunk, section)

    def data_chunk(self, array):
        block_bytes = array.recipe.block * SECTOR
        with open(array.source, "rb") as f:
            for chunk in range(self.chunks(array) // 2, self.chunks(array)):
                f.seek(chunk * block_bytes)
                data = f.read(block_bytes)
                if data.count(0) != len(data):
                    return chunk
        self.fail(f"{array.recipe.name}: no chunk with data")

    def test_a_damaged_copy_is_named_only_by_a_majority(self):
        for name in ("r1-2-64k", "r1-3-4k", "r10-n2-4-64k", "r10-n3-5-16k", "r10-f2-4-64k",
                     "r10-f3-5-8k", "r10-o2-3-32k", "r10-o3-4-128k"):
            array = self.arrays[name]
            chunk = self.data_chunk(array)
            places = self.copy_places(array, chunk)
            byte = array.recipe.block * SECTOR - 40
            for k in (0, len(places) - 1):
                disk, row = places[k]
                with self.subTest(array=name, copy=k, disk=disk):
                    changed = self.damaged_copy(array, disk, array.member_offset(disk, row, byte), 12, 5)
                    members = list(array.members)
                    members[disk] = changed
                    answer = self.run_check(array, members, code=1)
                    self.assertEqual(answer["verdict"], "differ")
                    self.assertEqual(answer["differ"], 1)
                    first = answer["differences"][0]
                    self.assertEqual(first["chunk"], chunk)
                    self.assertEqual((first["first_byte"], first["last_byte"], first["bytes"]),
                                     (byte, byte + 11, 12))
                    self.assertEqual([(c["disk"], c["sector"]) for c in first["copies"]],
                                     [(d, array.recipe.start + w * array.recipe.block + byte // SECTOR)
                                      for d, w in places])
                    with open(changed, "rb") as f:
                        f.seek(array.member_offset(disk, row, byte))
                        self.assertEqual(first["copies"][k]["bytes"], f.read(16).hex(" "))
                    text = self.run_check(array, members, code=1, json_out=False)
                    if len(places) >= 3:
                        self.assertEqual(first["outvoted"], [{"disk": disk, "member": changed}])
                        self.assertEqual(answer["outvoted_members"],
                                         [{"disk": disk, "member": changed, "chunks": 1}])
                        self.assertEqual(answer["undecided_chunks"], 0)
                        self.assertIn(f"'{changed}' (disk {disk}) holds the copy that differs", text)
                    else:
                        self.assertEqual(first["outvoted"], [])
                        self.assertEqual(answer["outvoted_members"], [])
                        self.assertEqual(answer["undecided_chunks"], 1)
                        self.assertIn("The two copies differ, and nothing says which is right", text)

    # RAID 0 and spans ---------------------------------------------------------------------------

    def test_raid0_and_spans_have_nothing_to_check(self):
        for array in (self.arrays[r.name] for r in NO_REDUNDANCY):
            with self.subTest(array=array.recipe.name):
                answer = self.run_check(array, code=3)
                self.assertEqual(answer["verdict"], "no_redundancy")
                self.assertIn("has no redundancy", answer["says"])
                self.assertNotIn("agree", answer)
                text = self.run_check(array, code=3, json_out=False)
                self.assertRegex(text, r"^(RAID 0|A span) has no redundancy: no parity and no copy")


if __name__ == "__main__":
    arrays.CLI = arrays.cli_from_argv()
    unittest.main()
