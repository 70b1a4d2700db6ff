"""What the array tests share: the table of arrays, building one from a corpus image, a reader
of arrays written independently of the striper, and running tarnovex-cli against an array
while proving that its members stay as they were.

Each array is striped afresh into a temporary folder for the test process that uses it: the
members get random names, are created in shuffled order, and are given to the program in
their true disk order by those names."""

import hashlib
import os
import random
import re
import shutil
import string
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
import corpus  # noqa: E402
import md  # noqa: E402
import mounted  # noqa: E402
import striper  # noqa: E402
import xserver  # noqa: E402 - tests/support: time limits and polling

SECTOR = striper.SECTOR
TIMEOUT_SCALE = xserver.TIMEOUT_SCALE
# One run of the program over an array of tens of MiB; generous for the sanitizer build.
RUN_TIMEOUT = 60 * TIMEOUT_SCALE


@dataclass(frozen=True)
class ArrayRecipe:
    name: str
    image: str  # a corpus image name, or "mounted/NAME" for one of mounted.py's
    layout: str  # as the striper and the program name it (full or short)
    disks: int
    block: int  # sectors
    start: object  # one start for all members, or a list of one per member
    delay: int = 1
    tail: int = 0  # sectors of junk after the striped area (less than a block)
    missing: tuple = ()  # the members assembled as `missing`, one at a time
    md: str = None  # an md superblock version ("1.2", "1.0", "0.90") written on every member
    md_dev_numbers: tuple = None  # md's device number of each slot (by default the slot)
    md_lie: tuple = ()  # (field, value) pairs the superblocks get wrong: layout, roles

    @property
    def populated(self):
        """A filesystem at least half full (the corpus's "-empty" images hold a few files)."""
        return not self.image.endswith("-empty")

    def starts(self):
        return list(self.start) if isinstance(self.start, (list, tuple)) else [self.start] * self.disks

    def start_option(self):
        if isinstance(self.start, (list, tuple)):
            return ",".join(str(s) for s in self.start)
        return str(self.start)


ALL = "all"
# Every layout; delays of 1, 3 and 16 (HP-RAID's, with each rotation); 3 to 8 members; blocks of 4 KiB to 1 MiB; starts 0,
# 2048 and odd ones, and different starts per member; each filesystem.
ARRAYS = [
    ArrayRecipe("ls4-64k", "ext4", "left-symmetric", 4, 128, 2048, missing=ALL),
    ArrayRecipe("la3-4k", "ext4", "la", 3, 8, 0, missing=(1,)),
    ArrayRecipe("rs5-32k-at-63", "ntfs", "rs", 5, 64, 63, missing=(4,)),
    ArrayRecipe("ra6-128k", "fat32", "right-asymmetric", 6, 256, 2048, missing=(0,)),
    ArrayRecipe("pf4-1m", "fat32", "parity-first", 4, 2048, 0, missing=(0, 2)),
    ArrayRecipe("pl3-8k-tail", "ntfs", "parity-last", 3, 16, 2048, tail=5, missing=(2,)),
    ArrayRecipe("hp-ls4-16k", "ext4-empty", "ls", 4, 32, 2048, delay=16, missing=ALL),
    ArrayRecipe("hp-ra8-8k-at-63", "ext4", "ra", 8, 16, 63, delay=16, missing=(5,)),
    ArrayRecipe("ls8-4k-own-starts", "ntfs", "left-symmetric", 8, 8, (2048, 0, 63, 34, 2048, 1, 4096, 7),
              missing=(3,)),
    ArrayRecipe("rs7-256k-at-63", "fat32", "right-symmetric", 7, 512, 63, missing=(6,)),
    ArrayRecipe("la3-1m-empty", "ext4-empty", "left-asymmetric", 3, 2048, 2048, missing=ALL),
    ArrayRecipe("d3-ls5-64k", "fat32", "ls", 5, 128, 1, delay=3, missing=(1,)),
    ArrayRecipe("hp-la5-32k", "ntfs", "left-asymmetric", 5, 64, 2048, delay=16, missing=(2,)),
    ArrayRecipe("hp-rs3-4k-at-63", "ext4-empty", "rs", 3, 8, 63, delay=16, missing=ALL),
]


# For detect: every filesystem, populated and near-empty; 3 to 8 members; blocks of 4 KiB to
# 1 MiB; starts 0, 2048 and odd; the four classic layouts, parity-first and parity-last, a
# delay of 16 with each rotation; md superblocks 1.2, 1.0 and 0.90 as a NAS box writes them,
# and two sets of superblocks that lie. `missing` is the member left out in the run without
# one (parity-first's and parity-last's parity disk among them).
DETECT_ARRAYS = [
    # populated, no metadata (a hardware controller's members)
    ArrayRecipe("d-ls4-64k-ext4", "ext4", "left-symmetric", 4, 128, 2048, missing=(1,)),
    ArrayRecipe("d-la3-4k-ext4", "ext4", "left-asymmetric", 3, 8, 0, missing=(2,)),
    ArrayRecipe("d-ra5-16k-ext4-at-63", "ext4", "right-asymmetric", 5, 32, 63, missing=(0,)),
    ArrayRecipe("d-rs6-256k-ext4", "ext4", "right-symmetric", 6, 512, 2048, missing=(4,)),
    ArrayRecipe("d-pf4-32k-ext4-at-1", "ext4", "parity-first", 4, 64, 1, missing=(0,)),
    ArrayRecipe("d-hp-ls4-8k-ext4", "ext4", "left-symmetric", 4, 16, 2048, delay=16, missing=(3,)),
    ArrayRecipe("d-ls8-1m-ext4", "ext4", "left-symmetric", 8, 2048, 0, missing=(6,)),
    ArrayRecipe("d-rs3-4k-ntfs-at-63", "ntfs", "right-symmetric", 3, 8, 63, missing=(1,)),
    ArrayRecipe("d-la4-128k-ntfs", "ntfs", "left-asymmetric", 4, 256, 2048, missing=(3,)),
    ArrayRecipe("d-ra7-8k-ntfs", "ntfs", "right-asymmetric", 7, 16, 0, missing=(5,)),
    ArrayRecipe("d-pl5-64k-ntfs", "ntfs", "parity-last", 5, 128, 2048, missing=(4,)),
    ArrayRecipe("d-ls5-1m-ntfs-at-35", "ntfs", "left-symmetric", 5, 2048, 35, missing=(2,)),
    ArrayRecipe("d-hp-ra5-4k-ntfs", "ntfs", "right-asymmetric", 5, 8, 0, delay=16, missing=(1,)),
    ArrayRecipe("d-hp-la3-16k-ntfs-at-63", "ntfs", "left-asymmetric", 3, 32, 63, delay=16, missing=(0,)),
    ArrayRecipe("d-ls3-32k-fat32", "fat32", "left-symmetric", 3, 64, 0, missing=(0,)),
    ArrayRecipe("d-rs4-4k-fat32-at-1", "fat32", "right-symmetric", 4, 8, 1, missing=(2,)),
    ArrayRecipe("d-la6-64k-fat32", "fat32", "left-asymmetric", 6, 128, 2048, missing=(5,)),
    ArrayRecipe("d-ra8-512k-fat32-at-63", "fat32", "right-asymmetric", 8, 1024, 63, missing=(7,)),
    ArrayRecipe("d-pl3-16k-fat32", "fat32", "parity-last", 3, 32, 2048, missing=(1,)),
    ArrayRecipe("d-hp-rs6-8k-fat32", "fat32", "right-symmetric", 6, 16, 2048, delay=16, missing=(4,)),
    ArrayRecipe("d-pf7-128k-fat32", "fat32", "parity-first", 7, 256, 0, missing=(3,)),
    # near-empty, no metadata
    ArrayRecipe("d-e-ls4-64k-ext4", "ext4-empty", "left-symmetric", 4, 128, 2048, missing=(0,)),
    ArrayRecipe("d-e-ra3-1m-ext4", "ext4-empty", "right-asymmetric", 3, 2048, 0, missing=(1,)),
    ArrayRecipe("d-e-rs5-8k-ntfs-at-63", "ntfs-empty", "right-symmetric", 5, 16, 63, missing=(3,)),
    ArrayRecipe("d-e-la4-256k-ntfs", "ntfs-empty", "left-asymmetric", 4, 512, 2048, missing=(2,)),
    ArrayRecipe("d-e-pl4-32k-fat32", "fat32-empty", "parity-last", 4, 64, 2048, missing=(3,)),
    ArrayRecipe("d-e-hp-ls5-4k-fat32", "fat32-empty", "left-symmetric", 5, 8, 0, delay=16, missing=(1,)),
    # md superblocks on every member
    ArrayRecipe("md12-ls4-64k-ext4", "ext4", "left-symmetric", 4, 128, 2048, missing=(2,), md="1.2"),
    ArrayRecipe("md12-la5-512k-ntfs", "ntfs", "left-asymmetric", 5, 1024, 2048, missing=(0,), md="1.2",
              md_dev_numbers=(3, 0, 4, 1, 2)),
    ArrayRecipe("md12-rs3-32k-fat32", "fat32", "right-symmetric", 3, 64, 2048, missing=(1,), md="1.2"),
    ArrayRecipe("md12-pl4-16k-ext4", "ext4", "parity-last", 4, 32, 2048, missing=(3,), md="1.2"),
    ArrayRecipe("md10-ra4-64k-ntfs", "ntfs", "right-asymmetric", 4, 128, 0, tail=16, missing=(3,), md="1.0"),
    ArrayRecipe("md090-ls5-128k-fat32", "fat32", "left-symmetric", 5, 256, 0, tail=136, missing=(4,), md="0.90"),
    ArrayRecipe("md12-e-ls4-64k-ext4", "ext4-empty", "left-symmetric", 4, 128, 2048, missing=(1,), md="1.2"),
    # md superblocks that lie: the content must win, or leave the answer open
    ArrayRecipe("md12-lie-layout-ls4-64k-ntfs", "ntfs", "left-symmetric", 4, 128, 2048, missing=(1,), md="1.2",
              md_lie=(("layout", 0),)),
    ArrayRecipe("md12-lie-roles-ra5-32k-fat32", "fat32", "right-asymmetric", 5, 64, 2048, missing=(2,), md="1.2",
              md_lie=(("roles", (1, 0, 2, 3, 4)),)),
]


# For detect: filesystems written through a mount, as a running system writes disks; each
# image once, in a layout of its own, with every member and with one missing.
MOUNTED_DETECT_ARRAYS = [
    ArrayRecipe("m-ls4-64k-ext4-1k-20", "mounted/ext4-1k-20", "left-symmetric", 4, 128, 2048, missing=(1,)),
    ArrayRecipe("m-ra5-16k-ext4-1k-50-at-63", "mounted/ext4-1k-50", "right-asymmetric", 5, 32, 63, missing=(0,)),
    ArrayRecipe("m-la3-4k-ext4-1k-90", "mounted/ext4-1k-90", "left-asymmetric", 3, 8, 0, missing=(2,)),
    ArrayRecipe("m-rs6-256k-ext4-4k-20", "mounted/ext4-4k-20", "right-symmetric", 6, 512, 2048, missing=(4,)),
    ArrayRecipe("m-hp-ls4-8k-ext4-4k-50", "mounted/ext4-4k-50", "left-symmetric", 4, 16, 2048, delay=16,
                missing=(3,)),
    ArrayRecipe("m-pf4-32k-ext4-4k-90-at-1", "mounted/ext4-4k-90", "parity-first", 4, 64, 1, missing=(0,)),
    ArrayRecipe("m-ls5-128k-ext4-1k-nocsum", "mounted/ext4-1k-nocsum-50", "left-symmetric", 5, 256, 2048,
                missing=(2,)),
    ArrayRecipe("m-pl3-64k-ext4-4k-nocsum", "mounted/ext4-4k-nocsum-50", "parity-last", 3, 128, 0, missing=(1,)),
    ArrayRecipe("m-rs4-16k-ext4-4k-inline", "mounted/ext4-4k-inline-50", "right-symmetric", 4, 32, 2048,
                missing=(0,)),
    ArrayRecipe("m-la4-64k-ntfs", "mounted/ntfs-50", "left-asymmetric", 4, 128, 2048, missing=(3,)),
    ArrayRecipe("m-rs4-32k-fat32-at-63", "mounted/fat32-50", "right-symmetric", 4, 64, 63, missing=(2,)),
    ArrayRecipe("m-ls4-64k-xfs", "mounted/xfs-50", "left-symmetric", 4, 128, 2048, missing=(1,)),
    ArrayRecipe("m-ra5-32k-xfs-at-63", "mounted/xfs-50", "right-asymmetric", 5, 64, 63, missing=(4,)),
    ArrayRecipe("m-ls4-64k-btrfs", "mounted/btrfs-50", "left-symmetric", 4, 128, 2048, missing=(2,)),
    ArrayRecipe("m-la3-16k-btrfs", "mounted/btrfs-50", "left-asymmetric", 3, 32, 0, missing=(0,)),
    ArrayRecipe("m-rs4-128k-exfat", "mounted/exfat-50", "right-symmetric", 4, 256, 2048, missing=(3,)),
    ArrayRecipe("m-hp-ls5-8k-exfat", "mounted/exfat-50", "left-symmetric", 5, 16, 0, delay=16, missing=(1,)),
    # near-empty
    ArrayRecipe("m-e-ls4-64k-xfs", "mounted/xfs-empty", "left-symmetric", 4, 128, 2048, missing=(2,)),
    ArrayRecipe("m-e-rs3-32k-btrfs", "mounted/btrfs-empty", "right-symmetric", 3, 64, 0, missing=(1,)),
    ArrayRecipe("m-e-ls4-64k-exfat", "mounted/exfat-empty", "left-symmetric", 4, 128, 2048, missing=(0,)),
]


def recipe(name):
    return next(a for a in ARRAYS + DETECT_ARRAYS + MOUNTED_DETECT_ARRAYS if a.name == name)


def source_image(name):
    """The path of a corpus image, or of one of mounted.py's ("mounted/NAME")."""
    if name.startswith("mounted/"):
        return mounted.image(name[len("mounted/"):])[0]
    return corpus.image(name)


def walk(layout, disks, stripes, delay=1):
    """Yields (parity disk, data disks in volume order) stripe by stripe, by moving the parity
    from disk to disk as an array does, instead of computing it from the stripe number."""
    layout = striper.layout_name(layout)
    left = layout.startswith("left")
    parity = {"parity-first": 0, "parity-last": disks - 1}.get(layout, disks - 1 if left else 0)
    for k in range(stripes):
        if k and k % delay == 0 and layout not in ("parity-first", "parity-last"):
            parity = (parity - 1) % disks if left else (parity + 1) % disks
        others = [d for d in range(disks) if d != parity]
        if layout.endswith("-symmetric"):
            # Data begins on the disk after the parity and wraps around.
            others = [d for d in others if d > parity] + [d for d in others if d < parity]
        yield parity, others


def destripe(members, layout, block, delay, starts, stripes):
    """Reads `stripes` stripes of the volume back from member files; bytes past a member's end
    read as zeros."""
    disks = len(members)
    size = block * SECTOR
    contents = []
    for path in members:
        with open(path, "rb") as f:
            contents.append(f.read())
    volume = bytearray()
    for k, (_, data_disks) in enumerate(walk(layout, disks, stripes, delay)):
        for disk in data_disks:
            at = starts[disk] * SECTOR + k * size
            volume += contents[disk][at:at + size].ljust(size, b"\0")
    return bytes(volume)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def random_names(rng, count):
    """Member names as a recovery lab gives them: serial-like, no order among them."""
    names = set()
    while len(names) < count:
        serial = "".join(rng.choice(string.ascii_uppercase + string.digits) for _ in range(8))
        names.add(f"{rng.choice(['WD-', 'ST', 'HGST_', 'disk-'])}{serial}{rng.choice(['.img', '.dd', '.raw', ''])}")
    return sorted(names, key=lambda _: rng.random())


@dataclass
class Array:
    """An array striped on disk: its members in disk order and what the test knows of it."""
    recipe: ArrayRecipe
    source: str  # the filesystem image the members hold
    members: list  # paths, in disk order
    stripes: int
    zero_stripes: int  # stripes whose data (and so parity) is all zero
    fingerprints: dict = field(default_factory=dict)

    @property
    def source_size(self):
        return os.path.getsize(self.source)

    @property
    def volume_size(self):
        """Every full stripe the members hold, data blocks only."""
        return self.stripes * (self.recipe.disks - 1) * self.recipe.block * SECTOR

    def layout_options(self, start=True):
        options = ["--layout", self.recipe.layout, "--block", str(self.recipe.block)]
        if self.recipe.delay != 1:
            options += ["--delay", str(self.recipe.delay)]
        if start:
            options += ["--start", self.recipe.start_option()]
        return options

    def member_arguments(self, missing=None):
        return ["missing" if i == missing else path for i, path in enumerate(self.members)]

    def missing_members(self):
        return range(self.recipe.disks) if self.recipe.missing == ALL else self.recipe.missing

    def member_sector_of(self, member, stripe, offset=0):
        """The absolute sector, on a member, of a sector of one of its stripes."""
        return self.recipe.starts()[member] + stripe * self.recipe.block + offset

    def record_fingerprints(self):
        self.fingerprints = {path: (os.path.getsize(path), sha256(path)) for path in self.members}

    def changed_members(self):
        return [path for path, print_ in self.fingerprints.items()
                if not os.path.exists(path) or (os.path.getsize(path), sha256(path)) != print_]


def count_zero_stripes(source, data_bytes, stripes):
    zero = 0
    with open(source, "rb") as f:
        for _ in range(stripes):
            chunk = f.read(data_bytes)
            if chunk.count(0) == len(chunk):
                zero += 1
    return zero


def build(recipe_, folder, source=None):
    """Stripes the array's corpus image (or `source`, an image made from it) into members in
    `folder`; returns the Array."""
    source = source or source_image(recipe_.image)
    rng = random.Random(recipe_.name)
    os.makedirs(folder, exist_ok=True)
    members = [os.path.join(folder, name) for name in random_names(rng, recipe_.disks)]
    # Created in shuffled order, so that neither the names nor the folder's order tell the
    # disk order.
    for i in sorted(range(recipe_.disks), key=lambda _: rng.random()):
        open(members[i], "wb").close()
    stripes = striper.stripe_file(source, members, recipe_.layout, recipe_.block, recipe_.delay,
                                  recipe_.starts(), seed=recipe_.name, tail=recipe_.tail)
    if recipe_.md:
        md.write(members, recipe_.md, recipe_.name, striper.layout_name(recipe_.layout), recipe_.block, recipe_.start,
                 stripes, recipe_.md_dev_numbers, dict(recipe_.md_lie))
    data_bytes = (recipe_.disks - 1) * recipe_.block * SECTOR
    array = Array(recipe_, source, members, stripes, count_zero_stripes(source, data_bytes, stripes))
    array.record_fingerprints()
    return array


def make_ewf(raw, target):
    """Converts a raw member into target.E01 with ewfacquire; returns the .E01's path.
    Compressed chunks of 64 sectors: a reader has to decompress, not just skip headers."""
    made = subprocess.run(["ewfacquire", "-u", "-q", "-c", "deflate:fast", "-b", "64", "-f", "encase6",
                           "-t", target, raw], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, text=True, errors="replace", timeout=RUN_TIMEOUT)
    if made.returncode != 0 or not os.path.exists(target + ".E01"):
        raise RuntimeError(f"ewfacquire failed ({made.returncode}):\n{made.stdout}")
    return target + ".E01"


TRACED_CALLS = "open,openat,openat2,creat,truncate,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat"
# What strace -f -o LOG -e trace=TRACED_CALLS shows of the files a run touches:
# 1234 openat(AT_FDCWD, "/path", O_RDONLY|O_CLOEXEC) = 3   (also "<unfinished ...>" lines)
CALL = re.compile(r'^\d+\s+(\w+)\((.*)$')
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
WRITING = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND")


def traced_environment():
    """The environment of a run under strace: LeakSanitizer (sanitizer build) stops the world
    with ptrace, which a traced process cannot; the other sanitizers stay on."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=f"{options}:detect_leaks=0" if options else "detect_leaks=0")


def decode(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1").decode("utf-8", "replace")


def traced_calls(log):
    """Returns (call, [paths], rest of the line) for each traced call in an strace -f log."""
    calls = []
    with open(log, errors="replace") as f:
        for line in f:
            match = CALL.match(line)
            if not match or match.group(1) not in TRACED_CALLS.split(","):
                continue
            calls.append((match.group(1), [decode(s) for s in STRING.findall(match.group(2))], match.group(2)))
    return calls


def cli_from_argv():
    """Takes tarnovex-cli's path from the command line (the first argument, leaving the rest
    to unittest) and makes SIGTERM end the run cleanly."""
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PATH_TO_TARNOVEX_CLI [unittest options]")
    path = os.path.abspath(sys.argv.pop(1))
    if not os.access(path, os.X_OK):
        sys.exit(f"not an executable: {path}")
    xserver.end_on_sigterm()
    return path


CLI = None  # set by each test file's main from its command line


class ArrayTestCase(unittest.TestCase):
    """A test over arrays built once per class; every run of the program is followed by a
    look at the members it was given: same size, same SHA-256."""

    ARRAY_NAMES = ()

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix=f"tarnovex-{cls.__name__}-")
        cls.arrays = {name: build(recipe(name), os.path.join(cls.folder, name)) for name in cls.ARRAY_NAMES}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def scratch(self):
        """A folder of this test's own, removed after it."""
        path = tempfile.mkdtemp(prefix="out-", dir=self.folder)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def tarnovex(self, *arguments, array=None, stdout=subprocess.PIPE, binary=False, **kwargs):
        """Runs tarnovex-cli; returns the completed process (stdout and stderr as text unless
        `binary`). When `array` is given, its members must be unchanged afterwards."""
        result = subprocess.run([CLI, *arguments], stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=RUN_TIMEOUT, **kwargs)
        if not binary:
            if isinstance(result.stdout, bytes):
                result.stdout = result.stdout.decode("utf-8", "replace")
            result.stderr = result.stderr.decode("utf-8", "replace")
        if array is not None:
            changed = array.changed_members()
            self.assertEqual(changed, [], f"members changed by: tarnovex-cli {' '.join(arguments)}")
        return result

    def assertMembersOnlyRead(self, log, members):
        """Reads an strace log: each member was opened, every open of a member was read-only,
        and nothing in the members' folders was created, renamed or removed. Returns the calls."""
        calls = traced_calls(log)
        watched = {os.path.realpath(m) for m in members if m != "missing"}
        folders = {os.path.dirname(m) for m in watched}
        opened = set()
        for call, paths, rest in calls:
            for path in paths:
                real = os.path.realpath(path)
                if real in watched and call in ("open", "openat", "openat2"):
                    opened.add(real)
                    self.assertFalse([w for w in WRITING if w in rest], f"{call}({rest}")
                elif real in watched or os.path.dirname(real) in folders:
                    self.assertIn(call, ("open", "openat", "openat2"), f"{call}({rest} beside the members")
                    self.assertFalse([w for w in WRITING if w in rest], f"{call}({rest} beside the members")
        self.assertEqual(opened, watched, "members never opened: the trace shows nothing")
        return calls

    def assertExit(self, result, code, what=""):
        self.assertEqual(result.returncode, code,
                         f"{what}: exit {result.returncode}, expected {code}; args {result.args[1:]}\n"
                         f"stderr: {result.stderr!s:.2000}")

    def assertVolume(self, array, path, what=""):
        """The file holds the array's volume: the source image, then zeros to the end of the
        last stripe."""
        size = os.path.getsize(path)
        self.assertEqual(size, array.volume_size,
                         f"{what}: {size} bytes, expected {array.volume_size} "
                         f"({array.stripes} stripes of {array.recipe.disks - 1} data blocks)")
        same = subprocess.run(["cmp", "-n", str(array.source_size), array.source, path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(same.returncode, 0, f"{what}: {same.stdout.strip()}")
        with open(path, "rb") as f:
            f.seek(array.source_size)
            tail = f.read()
        self.assertEqual(tail.count(0), len(tail), f"{what}: the padding after the image is not zero")


def main():
    global CLI
    CLI = cli_from_argv()
    unittest.main()
