#!/usr/bin/env python3
"""`tarnovex-cli assemble` on arrays of real filesystems: the volume is the source image byte
for byte (then zeros to the end of the last stripe), with every member present and with each
member `missing` in turn; the filesystem's own checker passes on it; to a file, to standard
output; the layout named in each way the command takes; a member in EWF; a member cut short,
its lack rebuilt from parity (and two cut short: refused, or zeros counted when asked); each
member read once, also with one missing (counted under strace).

    test_assemble.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import json
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import corpus  # noqa: E402


class AssembleTest(arrays.ArrayTestCase):
    ARRAY_NAMES = [a.name for a in arrays.ARRAYS]

    def assemble(self, array, what="", members=None, layout=None):
        out = os.path.join(self.scratch(), "volume.img")
        layout = array.layout_options() if layout is None else layout
        result = self.tarnovex("assemble", *layout, *(members or array.members), "-o", out, array=array)
        what = f"{array.recipe.name} {what}".strip()
        self.assertExit(result, 0, what)
        self.assertVolume(array, out, what)
        self.assertFalse(os.path.exists(out + ".part"), f"{what}: {out}.part left behind")
        return out

    def assertFilesystemPasses(self, array, path, what):
        """Runs the filesystem's checker on the assembled volume, cut to the filesystem's own
        length (the stripes' padding is zero, as assertVolume showed): NTFS keeps its boot
        sector's copy in the last sector of its device."""
        os.truncate(path, array.source_size)
        filesystem = corpus.RECIPES[array.recipe.image][0]
        passed, output = corpus.check_filesystem(filesystem, path)
        self.assertTrue(passed, f"{array.recipe.name} {what}: {corpus.CHECKERS[filesystem][0]} fails:\n{output}")

    def test_every_layout_gives_the_source_back(self):
        for array in self.arrays.values():
            with self.subTest(array=array.recipe.name):
                out = self.assemble(array)
                self.assertFilesystemPasses(array, out, "whole")
                os.remove(out)

    def test_each_member_missing_in_turn(self):
        for array in self.arrays.values():
            for first, member in enumerate(array.missing_members()):
                with self.subTest(array=array.recipe.name, missing=member):
                    out = self.assemble(array, what=f"member {member} missing",
                                        members=array.member_arguments(missing=member))
                    if first == 0:
                        self.assertFilesystemPasses(array, out, f"member {member} missing")
                    os.remove(out)

    def test_standard_output(self):
        for name, missing in (("la3-4k", None), ("rs7-256k-at-63", 3)):
            array = self.arrays[name]
            with self.subTest(array=name, missing=missing):
                out = os.path.join(self.scratch(), "stdout.img")
                with open(out, "wb") as f:
                    result = self.tarnovex("assemble", *array.layout_options(),
                                           *array.member_arguments(missing), "-o", "-",
                                           array=array, stdout=f)
                self.assertExit(result, 0, name)
                self.assertVolume(array, out, f"{name} on stdout")

    def test_rotation_and_data_name_the_layout_too(self):
        cases = [
            ("ls4-64k", ["--rotation", "left", "--data", "symmetric"]),
            ("la3-4k", ["--rotation", "left", "--data", "asymmetric"]),
            ("rs5-32k-at-63", ["--rotation", "right", "--data", "symmetric"]),
            ("ra6-128k", ["--rotation", "right", "--data", "asymmetric"]),
            ("pf4-1m", ["--rotation", "parity-first"]),
            ("pl3-8k-tail", ["--rotation", "parity-last"]),
        ]
        for name, rotation in cases:
            array = self.arrays[name]
            with self.subTest(array=name, options=rotation):
                layout = rotation + ["--block", str(array.recipe.block), "--start", array.recipe.start_option()]
                os.remove(self.assemble(array, layout=layout, what=" ".join(rotation)))

    def test_hp_is_a_delay_of_16(self):
        array = self.arrays["hp-ls4-16k"]
        self.assemble(array, layout=["--layout", "ls", "--hp", "--block", "32", "--start", "2048"], what="--hp")

    def test_a_wrong_layout_gives_another_volume(self):
        # The test itself would pass a program that ignores the layout: show it cannot.
        array = self.arrays["ls4-64k"]
        out = os.path.join(self.scratch(), "wrong.img")
        result = self.tarnovex("assemble", "--layout", "la", "--block", "128", "--start", "2048",
                               *array.members, "-o", out, array=array)
        self.assertExit(result, 0, "left-asymmetric read of a left-symmetric array")
        same = subprocess.run(["cmp", "-s", "-n", str(array.source_size), array.source, out])
        self.assertNotEqual(same.returncode, 0, "left-asymmetric gave the left-symmetric volume")

    def test_members_by_label(self):
        array = self.arrays["ra6-128k"]
        labelled = [f"SERIAL{i}={path}" for i, path in enumerate(array.members)]
        labelled[4] = "missing"
        self.assemble(array, members=labelled, what="members given as LABEL=PATH")

    def test_layout_from_a_file(self):
        array = self.arrays["hp-ra8-8k-at-63"]
        path = os.path.join(self.scratch(), "layout.json")
        with open(path, "w") as f:
            json.dump({"block": 16, "disks": 8, "rotation": "right", "data": "asymmetric",
                       "delay": 16, "start": 63}, f)
        self.assemble(array, layout=["--layout", path], what="--layout FILE")

    def test_json_names_the_layout_and_the_volume(self):
        array = self.arrays["ls8-4k-own-starts"]
        out = os.path.join(self.scratch(), "volume.img")
        result = self.tarnovex("assemble", *array.layout_options(), *array.members, "-o", out, "--json",
                               array=array)
        self.assertExit(result, 0, "--json")
        answer = json.loads(result.stdout)
        self.assertEqual(answer["command"], "assemble")
        layout = answer["layout"]
        self.assertEqual((layout["block"], layout["disks"], layout["rotation"], layout["data"], layout["delay"],
                          layout["start"]), (8, 8, "left", "symmetric", 1, list(array.recipe.start)))
        self.assertVolume(array, out, "--json")


def lacking_volume(array, holds):
    """The volume when member d holds holds[d] bytes of its striped area (None: all of it):
    a byte that one member alone lacks is rebuilt (the truth); where two or more lack a byte
    of their areas, those members' bytes there are zeros. Worked out from the members as
    striped, not from the program's formulas."""
    size = array.recipe.block * arrays.SECTOR
    truth = arrays.destripe(array.members, array.recipe.layout, array.recipe.block, array.recipe.delay,
                            array.recipe.starts(), array.stripes)
    area = array.stripes * size
    held = [area if h is None else h for h in holds]
    volume = bytearray(truth)
    walked = arrays.walk(array.recipe.layout, array.recipe.disks, array.stripes, array.recipe.delay)
    for k, (_, data_disks) in enumerate(walked):
        for j, disk in enumerate(data_disks):
            begin = k * size
            cuts = sorted({begin, begin + size, *[h for h in held if begin < h < begin + size]})
            for x, y in zip(cuts, cuts[1:]):
                lacking = sum(1 for h in held if h <= x)
                if held[disk] <= x and lacking >= 2:
                    at = (k * len(data_disks) + j) * size + (x - begin)
                    volume[at:at + (y - x)] = bytes(y - x)
    return bytes(volume)


class ShortMemberTest(arrays.ArrayTestCase):
    """Members cut short, as a copy that stopped: what one member lacks is rebuilt from parity,
    to a file, to standard output; what two lack is refused, or read as zeros and counted."""

    ARRAY_NAMES = ["ls4-64k", "hp-ra8-8k-at-63"]

    def cut(self, array, disk, holds):
        """A copy of member `disk` holding `holds` bytes of its striped area."""
        path = os.path.join(self.scratch(), f"cut-{disk}-{os.path.basename(array.members[disk])}")
        with open(array.members[disk], "rb") as source, open(path, "wb") as target:
            target.write(source.read(array.recipe.starts()[disk] * arrays.SECTOR + holds))
        return path

    def test_a_member_cut_in_half_is_rebuilt_from_parity(self):
        for name, disk in (("ls4-64k", 2), ("hp-ra8-8k-at-63", 5)):
            array = self.arrays[name]
            area = array.stripes * array.recipe.block * arrays.SECTOR
            holds = area // 2 + 3 * arrays.SECTOR + 17  # inside a block, off a sector
            members = list(array.members)
            members[disk] = self.cut(array, disk, holds)
            with self.subTest(array=name, disk=disk):
                out = os.path.join(self.scratch(), "volume.img")
                for flags in ([], ["--short-as-zeros"]):
                    result = self.tarnovex("assemble", *array.layout_options(), *members, "-o", out, "--json",
                                           *flags, array=array)
                    self.assertExit(result, 0, f"{name}, disk {disk} cut at {holds} {flags}")
                    self.assertVolume(array, out, f"disk {disk} cut in half {flags}")
                    self.assertIn(os.path.basename(members[disk]), result.stderr)
                    self.assertIn("rebuilt from parity", result.stderr)
                    answer = json.loads(result.stdout)
                    self.assertEqual(answer["zero_bytes"], 0)
                    [lack] = answer["short_members"]
                    self.assertEqual((lack["disk"], lack["holds_bytes"], lack["zero_bytes"]), (disk, holds, 0))
                    # The bytes rebuilt: every byte of the volume on that disk past its end.
                    expected = 0
                    size = array.recipe.block * arrays.SECTOR
                    for k, (_, data) in enumerate(arrays.walk(array.recipe.layout, array.recipe.disks,
                                                              array.stripes, array.recipe.delay)):
                        if disk in data:
                            expected += max(0, min(size, (k + 1) * size - holds))
                    self.assertEqual(lack["rebuilt_bytes"], expected)
                    self.assertIn(f"({expected} bytes) of the volume past its end rebuilt from parity",
                                  result.stderr)
                if name == "ls4-64k":
                    os.truncate(out, array.source_size)
                    passed, output = corpus.check_filesystem("ext4", out)
                    self.assertTrue(passed, f"e2fsck fails on the rebuilt volume:\n{output}")
                stdout = os.path.join(self.scratch(), "stdout.img")
                with open(stdout, "wb") as f:
                    result = self.tarnovex("assemble", *array.layout_options(), *members, "-o", "-",
                                           array=array, stdout=f)
                self.assertExit(result, 0, f"{name} to standard output")
                self.assertVolume(array, stdout, "disk cut in half, on standard output")

    def test_two_members_short_are_refused_or_read_as_zeros_when_asked(self):
        array = self.arrays["ls4-64k"]
        size = array.recipe.block * arrays.SECTOR
        area = array.stripes * size
        for what, holds in (("two cut", [None, area // 3 + 5, None, area * 2 // 3 + 2 * size]),
                            ("one cut, one missing", [None, "missing", None, area // 2 + 1000])):
            with self.subTest(what):
                members = list(array.members)
                named = []
                for disk, h in enumerate(holds):
                    if h == "missing":
                        members[disk] = "missing"
                        named.append(f"disk {disk} (missing)")
                    elif h is not None:
                        members[disk] = self.cut(array, disk, h)
                        named.append(os.path.basename(members[disk]))
                out = os.path.join(self.scratch(), "volume.img")
                result = self.tarnovex("assemble", *array.layout_options(), *members, "-o", out, array=array)
                self.assertExit(result, 1, what)
                for name in named:
                    self.assertIn(name, result.stderr)
                self.assertIn("--short-as-zeros", result.stderr)
                self.assertFalse(os.path.exists(out) or os.path.exists(out + ".part"), f"{what}: a file left")

                result = self.tarnovex("assemble", *array.layout_options(), *members, "-o", out,
                                       "--short-as-zeros", "--json", array=array)
                self.assertExit(result, 0, f"{what}, --short-as-zeros")
                expected = lacking_volume(array, [0 if h == "missing" else h for h in holds])
                with open(out, "rb") as f:
                    got = f.read()
                self.assertEqual(len(got), len(expected))
                first = next((i for i in range(len(got)) if got[i] != expected[i]), None)
                self.assertIsNone(first, f"{what}: the volume differs from byte {first}")
                zeros = json.loads(result.stdout)["zero_bytes"]
                self.assertGreater(zeros, 0)
                said = re.search(r"\((\d+) bytes\) of the volume read as zeros", result.stderr)
                self.assertIsNotNone(said, f"{what}: stderr does not count the zeros: {result.stderr}")
                self.assertEqual(int(said.group(1)), zeros)
                truth = arrays.destripe(array.members, array.recipe.layout, array.recipe.block,
                                        array.recipe.delay, array.recipe.starts(), array.stripes)
                zeroed = sum(1 for a, b in zip(got, truth) if a != b)
                self.assertLessEqual(zeroed, zeros, "more bytes differ from the truth than were read as zeros")


class ReadOnceTest(arrays.ArrayTestCase):
    """assemble reads each member's striped area once, also with one member missing: the bytes
    read from each member's descriptor, summed under strace, are at most what it holds."""

    ARRAY_NAMES = ["ls4-64k", "ra6-128k", "hp-ra8-8k-at-63"]
    READS = ("read", "pread64", "preadv", "preadv2")

    def bytes_read(self, log, members):
        """Sums what each member's descriptors returned from reads, following opens and closes."""
        paths = {os.path.realpath(m): m for m in members if m != "missing"}
        fds = {}
        total = {m: 0 for m in paths.values()}
        line_re = re.compile(r"^\d+\s+(\w+)\((\d+|AT_FDCWD)?,?\s*(.*)\)\s+=\s+(-?\d+)")
        with open(log, errors="replace") as f:
            for line in f:
                match = line_re.match(line)
                if not match:
                    continue
                call, first, rest, result = match.group(1), match.group(2), match.group(3), int(match.group(4))
                if call in ("open", "openat", "openat2") and result >= 0:
                    opened = arrays.STRING.search(rest)
                    path = os.path.realpath(arrays.decode(opened.group(1))) if opened else None
                    fds[result] = paths.get(path)
                elif call == "close" and first is not None and first.isdigit():
                    fds.pop(int(first), None)
                elif call in self.READS and result > 0 and first is not None and first.isdigit():
                    member = fds.get(int(first))
                    if member is not None:
                        total[member] += result
        return total

    def test_each_member_is_read_once(self):
        if not shutil.which("strace"):
            self.skipTest("strace is missing: reads cannot be counted")
        for name, missing in (("ls4-64k", None), ("ls4-64k", 1), ("ra6-128k", 0), ("hp-ra8-8k-at-63", 5)):
            array = self.arrays[name]
            with self.subTest(array=name, missing=missing):
                members = array.member_arguments(missing)
                out = os.path.join(self.scratch(), "volume.img")
                log = os.path.join(self.scratch(), "strace.log")
                result = subprocess.run(["strace", "-f", "-qq", "-o", log, "-e",
                                         "trace=open,openat,openat2,close," + ",".join(self.READS),
                                         arrays.CLI, "assemble", *array.layout_options(), *members, "-o", out],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, timeout=arrays.RUN_TIMEOUT, env=arrays.traced_environment())
                self.assertExit(result, 0, f"{name} under strace")
                self.assertVolume(array, out, f"{name} under strace")
                area = array.stripes * array.recipe.block * arrays.SECTOR
                # A member's first bytes are read once more to tell an EWF image from a raw one.
                slack = 64 * 1024
                read = self.bytes_read(log, members)
                for member, count in read.items():
                    self.assertGreater(count, 0, f"{member}: no read counted: the trace shows nothing")
                    self.assertLessEqual(count, area + slack,
                                         f"{os.path.basename(member)} read {count} bytes, "
                                         f"{count / area:.2f} times its striped area of {area}")


class EwfMemberTest(arrays.ArrayTestCase):
    """One member converted to EWF by ewfacquire, given in place of the raw image."""

    ARRAY_NAMES = ["la3-4k"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        array = cls.arrays["la3-4k"]
        raw = array.members[1]
        cls.ewf = arrays.make_ewf(raw, os.path.join(cls.folder, "evidence"))
        # The raw copy goes: only the EWF image can supply this member's blocks.
        os.remove(raw)
        array.members[1] = cls.ewf
        array.record_fingerprints()

    def test_assemble_reads_the_ewf_member(self):
        array = self.arrays["la3-4k"]
        self.assertLess(os.path.getsize(self.ewf), os.path.getsize(array.members[0]),
                        "the EWF image is not compressed")
        for missing in (None, 0, 2):
            with self.subTest(missing=missing):
                out = os.path.join(self.scratch(), "volume.img")
                result = self.tarnovex("assemble", *array.layout_options(), *array.member_arguments(missing),
                                       "-o", out, array=array)
                self.assertExit(result, 0, f"EWF member, {missing} missing")
                self.assertVolume(array, out, f"EWF member, {missing} missing")

    def test_check_reads_the_ewf_member(self):
        array = self.arrays["la3-4k"]
        result = self.tarnovex("check", "--block", "8", "--start", "0", *array.members, "--json", array=array)
        self.assertExit(result, 0, "check with an EWF member")
        answer = json.loads(result.stdout)
        self.assertEqual((answer["stripes"], answer["disagree"], answer["zero"]),
                         (array.stripes, 0, array.zero_stripes))


class BlockDeviceTest(arrays.ArrayTestCase):
    """Members as block devices: two members attached as read-only loop devices (nothing is
    mounted), read by their device size."""

    ARRAY_NAMES = ["rs5-32k-at-63"]

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or not shutil.which("losetup"):
            raise unittest.SkipTest("loop devices need root and losetup: block device members are not tested")
        super().setUpClass()
        cls.devices = []
        array = cls.arrays["rs5-32k-at-63"]
        try:
            for member in (0, 3):
                attached = subprocess.run(["losetup", "--read-only", "--find", "--show", array.members[member]],
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                if attached.returncode != 0:
                    raise unittest.SkipTest(f"no loop device here ({attached.stdout.strip()}): "
                                            "block device members are not tested")
                cls.devices.append((member, attached.stdout.strip()))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for _, device in getattr(cls, "devices", []):
            subprocess.run(["losetup", "-d", device])
        super().tearDownClass()

    def test_devices_as_members(self):
        array = self.arrays["rs5-32k-at-63"]
        members = list(array.members)
        for member, device in self.devices:
            members[member] = device
        for missing in (None, 0, 1):
            with self.subTest(missing=missing):
                given = ["missing" if i == missing else m for i, m in enumerate(members)]
                out = os.path.join(self.scratch(), "volume.img")
                result = self.tarnovex("assemble", *array.layout_options(), *given, "-o", out, array=array)
                self.assertExit(result, 0, f"loop devices, {missing} missing")
                self.assertVolume(array, out, f"loop devices, {missing} missing")
                os.remove(out)
        result = self.tarnovex("check", "--block", "64", *members, "--json", array=array)
        self.assertExit(result, 0, "check on loop devices")
        answer = json.loads(result.stdout)
        self.assertEqual((answer["layout"]["start"], answer["stripes"], answer["disagree"]), (63, array.stripes, 0))


if __name__ == "__main__":
    if not shutil.which("cmp"):
        sys.exit("cmp is needed (diffutils)")
    arrays.main()
