#!/usr/bin/env python3
"""`tarnovex-cli assemble` on arrays of real filesystems: the volume is the source image byte
for byte (then zeros to the end of the last stripe), with every member present and with each
member `missing` in turn; the filesystem's own checker passes on it; to a file, to standard
output; the layout named in each way the command takes; a member in EWF.

    test_assemble.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import json
import os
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
