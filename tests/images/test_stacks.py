#!/usr/bin/env python3
"""Volumes inside volumes, on arrays striped by striper.py: an LVM2 physical volume holding
the array's volume with ext4 in a linear logical volume (of one segment, and of two segments
out of order), partition tables inside the volume (GPT, and MBR with a logical partition),
and members that are partitioned disks whose partition holds an md 1.2 member. detect, check
and assemble find what lies inside, and assemble gives a partition or a logical volume byte
for byte (--partition, --lv), to a file, to stdout and mounted.

The LVM2 metadata is written by LVM2's own tools, pvcreate and vgcfgrestore of a metadata text
written here (this machine has no device-mapper, so lvcreate cannot run), on a loop device over
the volume's image, with a configuration of their own (no backups, no archive, no devices
file); the filesystems are the corpus's images, copied into the extents the metadata names.
Partition tables are written by sfdisk. Those parts need root, loop devices, LVM2 and sfdisk,
and are skipped, saying why, without them.

    test_stacks.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import corpus  # noqa: E402
import md  # noqa: E402
import striper  # noqa: E402
import test_detect  # noqa: E402

MIB = 1 << 20
SECTOR = arrays.SECTOR
EXTENT = MIB  # the volume group's extent: 2048 sectors
PE_START = MIB  # where pvcreate puts the first extent (its default alignment)
TOOL_TIMEOUT = 60 * arrays.TIMEOUT_SCALE
LVM_CONFIG = """devices {
    use_devicesfile = 0
    obtain_device_list_from_udev = 0
}
backup {
    backup = 0
    archive = 0
}
global {
    use_lvmlockd = 0
    event_activation = 0
}
activation {
    udev_sync = 0
    udev_rules = 0
    monitoring = 0
}
"""


def run(command, **kwargs):
    if "input" not in kwargs:
        kwargs["stdin"] = subprocess.DEVNULL
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=TOOL_TIMEOUT, **kwargs)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}")
    return done.stdout


def lvm_missing():
    """Why the LVM2 volumes cannot be made here, or None."""
    if os.geteuid() != 0:
        return "needs root for a loop device"
    for tool in ("losetup", "pvcreate", "vgcfgrestore", "sfdisk"):
        if shutil.which(tool) is None:
            return f"needs {tool}"
    return None


def segment_text(number, start, count, pv_extent):
    return f"""
            segment{number} {{
                start_extent = {start}
                extent_count = {count}
                type = "striped"
                stripe_count = 1
                stripes = [
                    "pv0", {pv_extent}
                ]
            }}"""


def lv_text(name, number, segments):
    """`segments`: (start extent, extent count, PV extent) each, or a segment type name for
    one extent of a type that is not linear."""
    if isinstance(segments, str):
        body = f"""
            segment1 {{
                start_extent = 0
                extent_count = 1
                type = "{segments}"
            }}"""
        count = 1
    else:
        body = "".join(segment_text(i + 1, *s) for i, s in enumerate(segments))
        count = len(segments)
    return f"""
        {name} {{
            id = "Tarnov-exLV-0000-0000-0000-0000-{number:06d}"
            status = ["READ", "WRITE", "VISIBLE"]
            flags = []
            segment_count = {count}
{body}
        }}"""


def make_pv(path, size, group, lvs):
    """Makes `path`, `size` bytes, an LVM2 physical volume of the volume group `group` holding
    the logical volumes `lvs` ({name: segments}, see lv_text), by pvcreate and vgcfgrestore on
    a loop device over it."""
    with open(path, "wb") as f:
        f.truncate(size)
    folder = tempfile.mkdtemp(prefix="lvm-")
    try:
        with open(os.path.join(folder, "lvm.conf"), "w") as f:
            f.write(LVM_CONFIG)
        env = dict(os.environ, LVM_SYSTEM_DIR=folder, LVM_SUPPRESS_FD_WARNINGS="1", LC_ALL="C")
        loop = run(["losetup", "--find", "--show", path]).strip()
        try:
            pv_id = "Tarnov-exPV-0000-0000-0000-0000-000001"
            run(["pvcreate", "--devices", loop, "--uuid", pv_id, "--norestorefile", "-ff", "-y", loop], env=env)
            volumes = "".join(lv_text(name, i + 1, segments) for i, (name, segments) in enumerate(lvs.items()))
            text = f"""contents = "Text Format Volume Group"
version = 1

{group} {{
    id = "Tarnov-exVG-0000-0000-0000-0000-000001"
    seqno = 1
    format = "lvm2"
    status = ["RESIZEABLE", "READ", "WRITE"]
    flags = []
    extent_size = {EXTENT // SECTOR}
    max_lv = 0
    max_pv = 0
    metadata_copies = 0

    physical_volumes {{
        pv0 {{
            id = "{pv_id}"
            device = "{loop}"
            status = ["ALLOCATABLE"]
            flags = []
            dev_size = {size // SECTOR}
            pe_start = {PE_START // SECTOR}
            pe_count = {(size - PE_START) // EXTENT}
        }}
    }}

    logical_volumes {{
{volumes}
    }}
}}
"""
            metadata = os.path.join(folder, "metadata.txt")
            with open(metadata, "w") as f:
                f.write(text)
            run(["vgcfgrestore", "--devices", loop, "-f", metadata, group], env=env)
        finally:
            run(["losetup", "--detach", loop])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def write_into_lv(path, segments, source):
    """Copies the image `source` into the logical volume's extents in the PV `path`."""
    with open(source, "rb") as f:
        data = f.read()
    with open(path, "r+b") as pv:
        for start, count, pv_extent in segments:
            pv.seek(PE_START + pv_extent * EXTENT)
            pv.write(data[start * EXTENT:(start + count) * EXTENT])


def sfdisk(path, size, script):
    """Writes the partition table `script` says on a new `path` of `size` bytes; the disk's and
    partitions' ids are fixed, so that every machine writes the same bytes."""
    label = "label-id: 0x7a4e0c11\n" if "label: dos" in script else "label-id: 5E1F0C2A-7D3B-4C55-9A0E-1F2E3D4C5B6A\n"
    lines = script.splitlines()
    if "label: gpt" in script:
        lines = [line + f", uuid=5E1F0C2A-7D3B-4C55-9A0E-{n:012d}" if line.startswith("start=") else line
                 for n, line in enumerate(lines)]
    script = "\n".join(lines[:1] + [label.strip()] + lines[1:]) + "\n"
    with open(path, "wb") as f:
        f.truncate(size)
    run(["sfdisk", "--no-reread", "--no-tell-kernel", path], input=script)


def copy_into(path, offset, source):
    with open(source, "rb") as f, open(path, "r+b") as target:
        target.seek(offset)
        shutil.copyfileobj(f, target)


def read_bytes(path, offset, size):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(size)


# The logical volumes of the two PVs: name -> segments (LV extent, count, PV extent).
ONE_SEGMENT = {"data": [(0, 32, 4)], "nothing": "zero"}
TWO_SEGMENTS = {"split": [(0, 10, 12), (10, 6, 2)]}
IN_PARTITION = {"home": [(0, 16, 2)]}


class StacksTest(arrays.ArrayTestCase):
    """The volumes are made once; each is striped into members as arrays.build does."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.why_not = lvm_missing()
        cls.volumes = {}
        if cls.why_not:
            return
        ext4 = corpus.image("ext4")  # 32 MiB
        ext4_empty = corpus.image("ext4-empty")  # 16 MiB
        cls.sources = {"ext4": ext4, "ext4-empty": ext4_empty}
        made = os.path.join(cls.folder, "made")
        os.makedirs(made)
        # A PV of 40 MiB: ext4 in "data", at PV extent 4; "nothing", a segment of type zero.
        one = os.path.join(made, "pv-one.img")
        make_pv(one, 40 * MIB, "stack", ONE_SEGMENT)
        write_into_lv(one, ONE_SEGMENT["data"], ext4)
        # A PV of 24 MiB: ext4-empty in "split", its first 10 MiB at PV extent 12, the rest at 2.
        split = os.path.join(made, "pv-split.img")
        make_pv(split, 24 * MIB, "pieces", TWO_SEGMENTS)
        write_into_lv(split, TWO_SEGMENTS["split"], ext4_empty)
        # A GPT volume: a small first partition, ext4-empty in the second.
        gpt = os.path.join(made, "gpt.img")
        sfdisk(gpt, 24 * MIB, "label: gpt\nstart=2048, size=2048, type=L\nstart=6144, size=32768, type=L\n")
        copy_into(gpt, 6144 * SECTOR, ext4_empty)
        # An MBR volume: a primary partition, an extended one, ext4-empty in logical 5.
        mbr = os.path.join(made, "mbr.img")
        sfdisk(mbr, 24 * MIB, "label: dos\nstart=2048, size=2048, type=83\nstart=4096, size=40960, type=5\n"
                              "start=6144, size=32768, type=83\n")
        copy_into(mbr, 6144 * SECTOR, ext4_empty)
        # An MBR volume of one partition, which looks like an extended partition's boot record
        # but for its disk signature.
        mbr_one = os.path.join(made, "mbr-one.img")
        sfdisk(mbr_one, 24 * MIB, "label: dos\nstart=4096, size=32768, type=83\n")
        copy_into(mbr_one, 4096 * SECTOR, ext4_empty)
        # A GPT volume whose second partition, from 2 MiB, is a PV: ext4-empty in its LV "home".
        inner = os.path.join(made, "pv-inner.img")
        make_pv(inner, 20 * MIB, "inner", IN_PARTITION)
        write_into_lv(inner, IN_PARTITION["home"], ext4_empty)
        gpt_pv = os.path.join(made, "gpt-pv.img")
        sfdisk(gpt_pv, 24 * MIB, "label: gpt\nstart=2048, size=2048, type=L\nstart=4096, size=40960, type=E6D6D379-F507-44C2-A23C-238F2A3DF928\n")
        copy_into(gpt_pv, 4096 * SECTOR, inner)
        cls.volumes = {"pv-one": one, "pv-split": split, "gpt": gpt, "mbr": mbr, "mbr-one": mbr_one,
                       "gpt-pv": gpt_pv}
        cls.stacked = {
            "pv-one": cls.stripe("pv-one", "ls", 4, 128, 2048),
            "pv-split": cls.stripe("pv-split", "la", 3, 16, 0),
            "gpt": cls.stripe("gpt", "rs", 3, 64, 0),
            "mbr": cls.stripe("mbr", "ra", 4, 32, 2048),
            "mbr-one": cls.stripe("mbr-one", "ls", 3, 128, 0),
            "gpt-pv": cls.stripe("gpt-pv", "rs", 4, 64, 2048),
        }

    @classmethod
    def stripe(cls, name, layout, disks, block, start):
        recipe = arrays.ArrayRecipe(f"stack-{name}", "ext4", layout, disks, block, start)
        return arrays.build(recipe, os.path.join(cls.folder, name), source=cls.volumes[name])

    def setUp(self):
        if self.why_not:
            self.skipTest(self.why_not)

    def assemble(self, array, *part, output=None, code=0, binary=False):
        output = output or os.path.join(self.scratch(), "part.img")
        result = self.tarnovex("assemble", *array.layout_options(), *array.members, "-o", output, *part,
                               array=array, binary=binary)
        self.assertExit(result, code, " ".join(part))
        return result, output

    def assertSameBytes(self, path, volume, offset, size, what):
        self.assertEqual(os.path.getsize(path), size, what)
        self.assertEqual(read_bytes(path, 0, size), read_bytes(volume, offset, size), what)

    def lv_bytes(self, name, segments):
        """The logical volume's bytes, read from the PV image by its segments."""
        return b"".join(read_bytes(self.volumes[name], PE_START + pv * EXTENT, count * EXTENT)
                        for _, count, pv in segments)

    def test_assemble_gives_a_logical_volume_byte_for_byte(self):
        for name, lv, segments, source in (("pv-one", "data", ONE_SEGMENT["data"], "ext4"),
                                           ("pv-one", "stack/data", ONE_SEGMENT["data"], "ext4"),
                                           ("pv-split", "split", TWO_SEGMENTS["split"], "ext4-empty"),
                                           ("pv-split", "pieces/split", TWO_SEGMENTS["split"], "ext4-empty")):
            group = {"pv-one": "stack", "pv-split": "pieces"}[name]
            with self.subTest(volume=name, lv=lv):
                array = self.stacked[name]
                result, out = self.assemble(array, "--lv", lv)
                with open(out, "rb") as f:
                    got = f.read()
                self.assertEqual(got, self.lv_bytes(name, segments))
                with open(self.sources[source], "rb") as f:
                    self.assertEqual(got, f.read(), "the filesystem put in the LV")
                self.assertIn(f"Wrote logical volume '{group}/{lv.split('/')[-1]}' of the volume, ", result.stdout)
                streamed = self.tarnovex("assemble", *array.layout_options(), *array.members, "-o", "-",
                                         "--lv", lv, array=array, binary=True)
                self.assertExit(streamed, 0, f"--lv {lv} to stdout")
                self.assertEqual(streamed.stdout, got, "stdout")

    def test_a_logical_volume_in_a_partition(self):
        array = self.stacked["gpt-pv"]
        for lv in ("home", "inner/home"):
            with self.subTest(lv=lv):
                _, out = self.assemble(array, "--lv", lv)
                same = subprocess.run(["cmp", out, self.sources["ext4-empty"]], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True)
                self.assertEqual(same.returncode, 0, same.stdout)
                self.assertSameBytes(out, self.volumes["gpt-pv"], 4096 * SECTOR + PE_START + 2 * EXTENT, 16 * MIB, lv)

    def test_assemble_json_names_the_part(self):
        array = self.stacked["pv-split"]
        out = os.path.join(self.scratch(), "split.img")
        result = self.tarnovex("assemble", *array.layout_options(), *array.members, "-o", out, "--lv", "split",
                               "--json", array=array)
        self.assertExit(result, 0, "--json")
        answer = json.loads(result.stdout)
        self.assertEqual(answer["bytes"], 16 * MIB)
        self.assertEqual(answer["volume_bytes"], array.volume_size)
        self.assertEqual(answer["part"]["name"], "logical volume 'pieces/split'")
        self.assertEqual(answer["part"]["stretches"],
                         [{"from": PE_START + 12 * EXTENT, "bytes": 10 * EXTENT},
                          {"from": PE_START + 2 * EXTENT, "bytes": 6 * EXTENT}])

    def test_assemble_gives_a_partition_byte_for_byte(self):
        # GPT numbers by entry; MBR's logical partitions from 5, after the four primary slots.
        for name, number, offset, size in (("gpt", 1, 2048, 2048), ("gpt", 2, 6144, 32768),
                                           ("mbr", 1, 2048, 2048), ("mbr", 5, 6144, 32768)):
            with self.subTest(volume=name, partition=number):
                array = self.stacked[name]
                _, out = self.assemble(array, "--partition", str(number))
                self.assertSameBytes(out, self.volumes[name], offset * SECTOR, size * SECTOR, f"{name} {number}")
                if size == 32768:
                    same = subprocess.run(["cmp", out, self.sources["ext4-empty"]], stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, text=True)
                    self.assertEqual(same.returncode, 0, same.stdout)

    def test_parts_that_are_not_there_are_refused_clearly(self):
        cases = [
            ("gpt", ["--partition", "3"], 1, "the volume has no partition 3: its partition table names 1, 2"),
            ("mbr", ["--partition", "2"], 1, "the volume has no partition 2: its partition table names 1, 5"),
            ("pv-one", ["--partition", "1"], 1, "holds no partition table"),
            ("gpt", ["--partition", "0"], 1, "--partition must be at least 1, found 0"),
            ("gpt", ["--partition", "two"], 1, "'two' is not a valid integer value"),
            ("pv-one", ["--lv", "nothing"], 1,
             "logical volume 'stack/nothing' is not linear on this physical volume: segment1 has segment type "
             "'zero'"),
            ("pv-one", ["--lv", "nope"], 1,
             "the volume has no logical volume 'nope': its LVM2 metadata names stack/data, stack/nothing"),
            ("pv-one", ["--lv", "other/data"], 1, "no logical volume 'other/data'"),
            ("gpt", ["--lv", "data"], 1, "holds no LVM2 physical volume"),
            ("gpt", ["--lv", "data", "--partition", "1"], 2, "give one"),
        ]
        for name, options, code, message in cases:
            with self.subTest(volume=name, options=options):
                array = self.stacked[name]
                out = os.path.join(self.scratch(), "part.img")
                result, _ = self.assemble(array, *options, output=out, code=code)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out), "no output left behind")
                self.assertFalse(os.path.exists(out + ".part"), "no output left behind")

    def test_a_partition_beyond_the_volume_is_refused(self):
        # An MBR's one partition made to run past the volume's end.
        volume = os.path.join(self.scratch(), "beyond.img")
        sfdisk(volume, 24 * MIB, "label: dos\nstart=2048, size=2048, type=83\n")
        with open(volume, "r+b") as f:
            f.seek(446 + 12)
            f.write((200000).to_bytes(4, "little"))
        recipe = arrays.ArrayRecipe("stack-beyond", "ext4", "ra", 4, 32, 2048)
        array = arrays.build(recipe, os.path.join(self.scratch(), "members"), source=volume)
        result, _ = self.assemble(array, "--partition", "1", code=1)
        self.assertIn(f"partition 1 lies beyond the volume: its table places it at bytes {2048 * SECTOR} to "
                      f"{(2048 + 200000) * SECTOR}, and the volume holds {array.volume_size} bytes", result.stderr)

    def test_a_logical_volume_beyond_the_volume_is_refused(self):
        # The PV's first 20 MiB alone striped: "data" runs from 5 MiB to 37 MiB of it.
        volume = os.path.join(self.scratch(), "cut-pv.img")
        with open(self.volumes["pv-one"], "rb") as f, open(volume, "wb") as cut:
            cut.write(f.read(20 * MIB))
        recipe = arrays.ArrayRecipe("stack-cut-pv", "ext4", "ls", 3, 128, 0)
        array = arrays.build(recipe, os.path.join(self.scratch(), "members"), source=volume)
        result, _ = self.assemble(array, "--lv", "data", code=1)
        self.assertIn(f"logical volume 'stack/data' lies beyond the volume: its metadata places bytes 0 to "
                      f"{32 * MIB} of it at bytes {5 * MIB} to {37 * MIB} of the volume, which holds "
                      f"{array.volume_size} bytes", result.stderr)

    def test_mounted_logical_volume_reads_as_the_lv(self):
        if shutil.which("fusermount3") is None or not os.path.exists("/dev/fuse"):
            self.skipTest("needs FUSE (fusermount3, /dev/fuse)")
        array = self.stacked["pv-split"]
        folder = self.scratch()
        mounted = os.path.join(folder, "mnt")
        os.mkdir(mounted)
        with subprocess.Popen([arrays.CLI, "assemble", *array.layout_options(), *array.members,
                               "--mount", mounted, "--lv", "split"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as server:
            try:
                # The line comes once the file can be read.
                line = server.stdout.readline()
                self.assertIn("The logical volume 'pieces/split' is", line, server.stderr.read() if not line else "")
                with open(os.path.join(mounted, "volume"), "rb") as f:
                    got = f.read()
                self.assertEqual(got, self.lv_bytes("pv-split", TWO_SEGMENTS["split"]))
            finally:
                subprocess.run(["fusermount3", "-u", mounted], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=TOOL_TIMEOUT)
                server.wait(timeout=TOOL_TIMEOUT)
            self.assertEqual(server.returncode, 0, server.stderr.read())
        self.assertEqual(array.changed_members(), [])

    def detect(self, array):
        result = self.tarnovex("detect", *array.members, "--json", array=array)
        self.assertExit(result, 0, f"detect {array.recipe.name}")
        return json.loads(result.stdout)

    def assertDetectsTheArray(self, array, start=None):
        recipe = array.recipe
        answer = self.detect(array)
        self.assertEqual(answer["verdict"], "unique", answer.get("decides"))
        best = answer["candidates"][0]
        rotation, data = test_detect.rotation_and_data(striper.layout_name(recipe.layout))
        expected = test_detect.key(recipe.block, recipe.disks, recipe.start if start is None else start, rotation,
                                   data, recipe.delay, array.members, None)
        self.assertEqual(test_detect.candidate_key(best), expected, test_detect.describe(best, {}))
        self.assertEqual((best["proof"]["filesystem"], best["proof"]["result"]), ("ext4", "proved"), best["proof"])
        return answer

    def test_detect_proves_the_filesystem_inside(self):
        for name in ("pv-one", "pv-split", "gpt", "mbr", "mbr-one", "gpt-pv"):
            with self.subTest(volume=name):
                self.assertDetectsTheArray(self.stacked[name])


class PartitionedMembersTest(arrays.ArrayTestCase):
    """Each member a GPT disk whose first partition, from sector 2048, is an md 1.2 member:
    superblock 4 KiB into the partition, data 2048 sectors into it, so 4096 sectors into the
    disk."""

    PARTITION = 2048  # sectors
    DATA = 2048  # md's data offset, from the partition's start

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.why_not = None if shutil.which("sfdisk") else "needs sfdisk"
        if cls.why_not:
            return
        recipe = arrays.ArrayRecipe("parted-md-ls4", "ext4-empty", "ls", 4, 128, cls.DATA, tail=256)
        inner = arrays.build(recipe, os.path.join(cls.folder, "inner"))
        md.write(inner.members, "1.2", recipe.name, "left-symmetric", recipe.block, cls.DATA, inner.stripes)
        disks = []
        for i, path in enumerate(inner.members):
            size = os.path.getsize(path)
            sectors = size // SECTOR
            disk = os.path.join(cls.folder, f"disk{i}.img")
            sfdisk(disk, (cls.PARTITION + sectors + 2048) * SECTOR,
                   f"label: gpt\nstart={cls.PARTITION}, size={sectors}, type=A19D880F-05FC-4D3B-A006-743F0F84911E\n")
            copy_into(disk, cls.PARTITION * SECTOR, path)
            disks.append(disk)
        parted = arrays.ArrayRecipe("parted-md-ls4", "ext4-empty", "ls", 4, 128, cls.PARTITION + cls.DATA)
        cls.array = arrays.Array(parted, inner.source, disks, inner.stripes, inner.zero_stripes)
        cls.array.record_fingerprints()

    def setUp(self):
        if self.why_not:
            self.skipTest(self.why_not)

    def test_check_reads_md_in_the_partition(self):
        array = self.array
        result = self.tarnovex("check", "--block", "128", *array.members, "--json", array=array)
        self.assertExit(result, 0, "check")
        answer = json.loads(result.stdout)
        self.assertEqual(answer["verdict"], "agree")
        self.assertEqual(answer["md"]["starts"], [self.PARTITION + self.DATA] * 4, answer["md"])
        self.assertEqual(answer["layout"]["start"], self.PARTITION + self.DATA)
        self.assertEqual((answer["stripes"], answer["disagree"]), (array.stripes, 0))
        text = self.tarnovex("check", "--block", "128", *array.members, array=array)
        self.assertIn("md's devices are partitions of the members", text.stdout)

    def test_assemble_without_a_start_reads_from_the_partition(self):
        array = self.array
        out = os.path.join(self.scratch(), "volume.img")
        result = self.tarnovex("assemble", "--layout", "ls", "--block", "128", *array.members, "-o", out,
                               array=array)
        self.assertExit(result, 0, "assemble")
        self.assertVolume(array, out, "assemble")

    def test_detect_takes_the_start_md_gives(self):
        array = self.array
        result = self.tarnovex("detect", *array.members, "--json", array=array)
        self.assertExit(result, 0, "detect")
        answer = json.loads(result.stdout)
        self.assertEqual(answer["verdict"], "unique", answer.get("decides"))
        best = answer["candidates"][0]
        expected = test_detect.key(128, 4, self.PARTITION + self.DATA, "left", "symmetric", 1, array.members, None)
        self.assertEqual(test_detect.candidate_key(best), expected, test_detect.describe(best, {}))


if __name__ == "__main__":
    arrays.main()
