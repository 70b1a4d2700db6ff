#!/usr/bin/env python3
"""`tarnovex-cli detect` over the corpus: arrays of ext4, NTFS and FAT32, populated and
near-empty, 3 to 8 members, blocks of 4 KiB to 1 MiB, starts 0, 2048 and odd, every layout and
a delay of 16, with md superblocks (1.2, 1.0, 0.90; two sets that lie) and without any. Each
array is given to detect with every member and with one left out (`--disks N`), its members
under random names and in shuffled order.

Each answer is classed: unique and right, unique and WRONG, ambiguous with the truth among the
candidates, ambiguous without it, none. Right means the same volume: block, start, rotation,
data order (where it matters), delay (where it matters), each member's disk and the missing
disk; parity-last and parity-first with every disk one place on are one volume, and either is
right. Over the whole corpus no answer may be unique and wrong. The goal is a unique and right
answer on every populated array (with every member and with one missing), and on a near-empty
one a right or an ambiguous answer with the truth listed; the number of each is held as a floor
per kind of array. The assemble command of every right
answer rebuilds the source byte for byte. Members are unchanged (size, SHA-256) after every run. The counts are printed at
the end of the run.

    test_detect.py PATH_TO_TARNOVEX_CLI [--group plain|md|mounted] [unittest options]

The group "mounted" takes the arrays of mounted.py's images, written through a mount as a
running system writes disks: every one of them, with every member and with one missing, must be
answered unique and right.
"""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import striper  # noqa: E402

CLASSES = ("unique-right", "unique-WRONG", "ambiguous-with-truth", "ambiguous-without-truth", "none")
GROUP = None  # "plain": arrays without metadata; "md": arrays with md superblocks; None: all


def kind(recipe):
    if recipe.image.startswith("mounted/"):
        return "written through a mount" if recipe.populated else "written through a mount, near-empty"
    if recipe.md_lie:
        return "md, lying"
    if recipe.md:
        return "md" if recipe.populated else "md, near-empty"
    return "populated" if recipe.populated else "near-empty"


def in_group(recipe):
    if GROUP == "mounted" or recipe.image.startswith("mounted/"):
        return GROUP in (None, "mounted") and recipe.image.startswith("mounted/")
    return GROUP is None or (GROUP == "md") == bool(recipe.md)


def rotation_and_data(layout):
    """left-symmetric -> ("left", "symmetric"); parity-first -> ("parity-first", None)."""
    if layout in ("parity-first", "parity-last"):
        return layout, None
    rotation, data = layout.split("-")
    return rotation, data


def key(block, disks, start, rotation, data, delay, members, missing_disk):
    """What makes two layouts one volume. Data order and delay do not move anything when
    parity stays on one disk."""
    fixed = rotation in ("parity-first", "parity-last")
    return (block, disks, start, rotation, None if fixed else data, None if fixed else delay, tuple(members),
            missing_disk)


def missing_of(members):
    return members.index(None) if None in members else None


def truths(array, missing):
    """The keys of the true layout, given `missing` (a disk or None): one, or two for parity
    on a fixed disk (parity-last, and parity-first with every disk one place on)."""
    recipe = array.recipe
    layout = striper.layout_name(recipe.layout)
    rotation, data = rotation_and_data(layout)
    members = [None if disk == missing else path for disk, path in enumerate(array.members)]
    result = [key(recipe.block, recipe.disks, recipe.start, rotation, data, recipe.delay, members, missing)]
    if rotation in ("parity-first", "parity-last"):
        shift = 1 if rotation == "parity-last" else -1
        twin = [None] * recipe.disks
        for disk, member in enumerate(members):
            twin[(disk + shift) % recipe.disks] = member
        other = "parity-first" if rotation == "parity-last" else "parity-last"
        result.append(key(recipe.block, recipe.disks, recipe.start, other, None, recipe.delay, twin, missing_of(twin)))
    return result


def candidate_key(candidate):
    layout = candidate["layout"]
    return key(layout["block"], layout["disks"], layout["start"], layout["rotation"], layout["data"],
               layout["delay"], layout["members"], candidate.get("missing_disk"))


def describe(candidate, names):
    layout = candidate["layout"]
    members = [names.get(m, m) if m is not None else "-" for m in layout["members"]]
    data = f"-{layout['data']}" if layout["data"] else ""
    return (f"{layout['rotation']}{data} block {layout['block']} delay {layout['delay']} start {layout['start']} "
            f"disks [{' '.join(members)}] missing {candidate.get('missing_disk')} "
            f"(placed {candidate.get('placed')}, misplaced {candidate.get('misplaced')}, "
            f"proof {candidate.get('proof')})")


def classify(answer, expected):
    """Returns (class, the right candidate or None)."""
    candidates = answer.get("candidates") or []
    right = [c for c in candidates if candidate_key(c) in expected]
    verdict = answer.get("verdict")
    if verdict == "unique":
        if candidates and candidate_key(candidates[0]) in expected:
            return "unique-right", candidates[0]
        return "unique-WRONG", None
    if verdict == "ambiguous":
        return ("ambiguous-with-truth", right[0]) if right else ("ambiguous-without-truth", None)
    return "none", None


# Unique and right answers reached over the corpus, per kind of array and run (see the
# closing table): every populated array, and all near-empty ones but one.
UNIQUE_RIGHT_FLOORS = {
    ("populated", "all members"): 21,
    ("populated", "one missing"): 21,
    ("near-empty", "all members"): 5,
    ("near-empty", "one missing"): 5,
    ("md", "all members"): 6,
    ("md", "one missing"): 6,
    ("md, lying", "all members"): 2,
    ("md, lying", "one missing"): 2,
    ("md, near-empty", "all members"): 1,
    ("md, near-empty", "one missing"): 1,
}


# Answers that are unique and right or list the truth among what remains: every array of these
# kinds, as the issue asks (the unique ones are held above).
RIGHT_OR_LISTED_FLOORS = {
    ("populated", "all members"): 21,
    ("populated", "one missing"): 21,
    ("near-empty", "all members"): 6,
    ("near-empty", "one missing"): 6,
}


def write_over_file_tails(image):
    """Writes 0xA5 past the end of every file of the ext4 `image` to the end of its last
    sector, as a writer that leaves old bytes there would; returns how many files. The files
    and their last blocks are found with debugfs."""
    def debugfs(request):
        return subprocess.run(["debugfs", "-R", request, image], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, check=True).stdout

    block = int(re.search(r"Block size:\s+(\d+)", debugfs("stats")).group(1))
    written = 0
    folders = ["/"]
    with open(image, "r+b") as f:
        while folders:
            folder = folders.pop()
            for line in debugfs(f"ls -p {folder}").splitlines():
                fields = line.strip().split("/")  # /inode/mode/uid/gid/name/size/
                if len(fields) < 7 or fields[5] in (".", ".."):
                    continue
                inode, mode, name, size = fields[1], fields[2], fields[5], fields[6]
                if mode.startswith("04"):
                    folders.append(folder.rstrip("/") + "/" + name)
                elif mode.startswith("10") and size and int(size) % 512:
                    size = int(size)
                    physical = int(debugfs(f"bmap <{inode}> {(size - 1) // block}").split()[0])
                    if physical:
                        f.seek(physical * block + (size - 1) % block + 1)
                        f.write(b"\xa5" * (512 - size % 512))
                        written += 1
    return written


class DetectTest(arrays.ArrayTestCase):
    ARRAY_NAMES = ()  # built one at a time below, and removed after use
    counts = {}  # (kind, run) -> {class: n, "assembled": n}
    lines = []

    @classmethod
    def tearDownClass(cls):
        cls.print_counts()
        super().tearDownClass()

    @classmethod
    def print_counts(cls):
        if not cls.counts:
            return
        rows = [("arrays", "run", *CLASSES, "assembled identical")]
        totals = {}
        for (kind_, run), row in sorted(cls.counts.items()):
            rows.append((kind_, run, *(str(row.get(c, 0)) for c in CLASSES), str(row.get("assembled", 0))))
            for name, n in row.items():
                totals[name] = totals.get(name, 0) + n
        rows.append(("all", "", *(str(totals.get(c, 0)) for c in CLASSES), str(totals.get("assembled", 0))))
        widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
        out = ["", f"detect over the corpus{f' ({GROUP})' if GROUP else ''}: answers by class"]
        out += ["  ".join(cell.ljust(width) for cell, width in zip(r, widths)).rstrip() for r in rows]
        out += ["", *cls.lines, ""]
        sys.stderr.write("\n".join(out) + "\n")
        sys.stderr.flush()

    def count(self, recipe, run, name):
        row = self.counts.setdefault((kind(recipe), run), {})
        row[name] = row.get(name, 0) + 1

    def detect(self, array, given, *options, disks=None):
        arguments = ["detect", *given, *([] if disks is None else ["--disks", str(disks)]), *options, "--json"]
        result = self.tarnovex(*arguments, array=array)
        what = f"{array.recipe.name}: detect {' '.join(options)}{' --disks ' + str(disks) if disks else ''}"
        self.assertIn(result.returncode, (0, 1), f"{what}: exit {result.returncode}; stderr: {result.stderr[:2000]}")
        try:
            answer = json.loads(result.stdout)
        except ValueError as error:
            self.fail(f"{what}: not JSON ({error}): {result.stdout[:2000]!r}; stderr: {result.stderr[:2000]}")
        self.assertEqual(answer.get("command"), "detect", what)
        self.assertEqual(answer.get("disks"), array.recipe.disks, what)
        self.assertEqual(result.returncode, 0 if answer.get("verdict") == "unique" else 1,
                         f"{what}: exit {result.returncode} with the verdict {answer.get('verdict')}")
        return answer

    def assemble_from(self, array, candidate, what):
        """Runs the candidate's assemble command with OUTPUT replaced; the volume must be the
        source."""
        args = list(candidate["assemble_args"])
        self.assertEqual(args[-2:], ["-o", "OUTPUT"], f"{what}: assemble_args {args}")
        out = os.path.join(self.scratch(), "volume.img")
        result = self.tarnovex(*args[:-1], out, array=array)
        self.assertExit(result, 0, f"{what}: assemble {' '.join(args[:-2])}")
        self.assertVolume(array, out, f"{what}: assemble {' '.join(args[:-2])}")
        os.remove(out)

    def run_one(self, array, missing):
        recipe = array.recipe
        run = "all members" if missing is None else "one missing"
        given = [p for disk, p in enumerate(array.members) if disk != missing]
        # Renamed (the striper's random names) and shuffled: the order given says nothing.
        random.Random(f"{recipe.name}/{missing}").shuffle(given)
        answer = self.detect(array, given, disks=None if missing is None else recipe.disks)
        expected = truths(array, missing)
        verdict, right = classify(answer, expected)
        self.count(recipe, run, verdict)
        names = {p: f"disk{disk}" for disk, p in enumerate(array.members)}
        what = f"{recipe.name} ({run}{'' if missing is None else f': disk {missing}'})"
        candidates = answer.get("candidates") or []
        shown = "\n  ".join(describe(c, names) for c in candidates[:6])
        if verdict != "unique-right":
            self.lines.append(f"{what}: {verdict}; truth {striper.layout_name(recipe.layout)} block {recipe.block} "
                              f"delay {recipe.delay} start {recipe.start}; {len(candidates)} candidates"
                              f"{':' if candidates else ''}\n  {shown}".rstrip())
        # The volume first, so that the counts are whole whatever fails after.
        if right is not None:
            self.assemble_from(array, right, what)
            self.count(recipe, run, "assembled")
        # A wrong unique answer fails at once; answers that stay open are counted and held
        # against the floors below.
        problems = []
        if verdict == "unique-WRONG":
            problems.append("a wrong unique answer")
        elif kind(recipe) == "written through a mount" and verdict != "unique-right":
            # Every populated array of these is answered: no floor, all of them.
            problems.append(f"{verdict}, where unique and right is due")
        elif kind(recipe) == "written through a mount, near-empty" and verdict not in ("unique-right",
                                                                                     "ambiguous-with-truth"):
            problems.append(f"{verdict}, where a right answer or the truth listed is due")
        md_evidence = sum(n for k, n in (answer.get("evidence") or {}).items() if "md" in k.lower())
        if recipe.md and md_evidence == 0:
            problems.append(f"the md superblocks are not in the evidence: {answer.get('evidence')}")
        if not recipe.md and md_evidence:
            problems.append(f"md evidence on members without it: {answer.get('evidence')}")
        if problems:
            self.fail(f"{what}: {'; '.join(problems)}:\n  {shown}")

    def test_corpus(self):
        for recipe in arrays.DETECT_ARRAYS + arrays.MOUNTED_DETECT_ARRAYS:
            if not in_group(recipe):
                continue
            if recipe.image.startswith("mounted/") and os.geteuid() != 0:
                self.skipTest("the filesystems written through a mount need root to be written")
            folder = os.path.join(self.folder, recipe.name)
            array = arrays.build(recipe, folder)
            try:
                for missing in (None, recipe.missing[0]):
                    with self.subTest(array=recipe.name, missing=missing):
                        self.run_one(array, missing)
            finally:
                shutil.rmtree(folder, ignore_errors=True)
        # Every populated array should be answered unique and right; not all are yet. What
        # is reached is held: fewer right answers than these is a regression.
        for (kind_, run), row in sorted(self.counts.items()):
            floor = UNIQUE_RIGHT_FLOORS.get((kind_, run))
            if floor is not None:
                self.assertGreaterEqual(row.get("unique-right", 0), floor,
                                        f"{kind_}, {run}: unique and right answers")
            floor = RIGHT_OR_LISTED_FLOORS.get((kind_, run))
            if floor is not None:
                self.assertGreaterEqual(row.get("unique-right", 0) + row.get("ambiguous-with-truth", 0), floor,
                                        f"{kind_}, {run}: answers right or with the truth listed")

    def test_file_tails_decide_nothing_where_a_writer_left_bytes_past_files_ends(self):
        # On this array the structure places the members of three disks of eight and the
        # files' tails the rest. With every tail written over, the tails on the three disks
        # show it, and the answer stays open, the truth listed.
        recipe = arrays.recipe("d-ls8-1m-ext4")
        if not in_group(recipe):
            return
        image = os.path.join(self.scratch(), "tails-written-over.img")
        shutil.copyfile(arrays.corpus.image(recipe.image), image)
        self.assertGreater(write_over_file_tails(image), 50)
        array = arrays.build(recipe, os.path.join(self.scratch(), recipe.name), source=image)
        given = list(array.members)
        random.Random(recipe.name).shuffle(given)
        answer = self.detect(array, given)
        verdict, _ = classify(answer, truths(array, None))
        self.assertEqual(verdict, "ambiguous-with-truth", answer.get("decides"))
        self.assertIn("tails decide nothing", answer.get("decides") or "")
        self.assertEqual(array.changed_members(), [])

    def test_ewf_member(self):
        # A member imaged to EWF reads as the raw one did: the same right answer.
        recipe = arrays.recipe("d-ra5-16k-ext4-at-63")
        if not in_group(recipe):
            return
        array = arrays.build(recipe, os.path.join(self.folder, "ewf"))
        raw = array.members[3]
        array.members[3] = arrays.make_ewf(raw, os.path.join(self.folder, "ewf", "evidence"))
        os.remove(raw)
        array.record_fingerprints()
        for missing in (None, 1):
            with self.subTest(missing=missing):
                given = [p for disk, p in enumerate(array.members) if disk != missing]
                answer = self.detect(array, given, disks=None if missing is None else recipe.disks)
                verdict, right = classify(answer, truths(array, missing))
                self.assertNotEqual(verdict, "unique-WRONG",
                                    "\n  ".join(describe(c, {}) for c in answer["candidates"]))
                if missing is None:
                    self.assertEqual(verdict, "unique-right",
                                     "\n  ".join(describe(c, {}) for c in answer["candidates"]))
                if right is not None:
                    self.assemble_from(array, right, f"EWF member, {missing} missing")

    def test_max_read_is_kept_and_never_misleads(self):
        # Reading less narrows the evidence; it may leave the answer open, never make it wrong.
        for name, limit, limit_bytes in (("d-ls4-64k-ext4", "1M", 1 << 20), ("md12-rs3-32k-fat32", "256K", 256 << 10),
                                         ("d-pl5-64k-ntfs", "4M", 4 << 20)):
            recipe = arrays.recipe(name)
            if not in_group(recipe):
                continue
            array = arrays.build(recipe, os.path.join(self.folder, name))
            for missing in (None, recipe.missing[0]):
                with self.subTest(array=name, max_read=limit, missing=missing):
                    given = [p for disk, p in enumerate(array.members) if disk != missing]
                    answer = self.detect(array, given, "--max-read", limit,
                                         disks=None if missing is None else recipe.disks)
                    self.assertLessEqual(answer["bytes_read_per_member"], limit_bytes)
                    self.assertGreater(answer["bytes_read_per_member"], 0)
                    verdict, _ = classify(answer, truths(array, missing))
                    if verdict == "unique-WRONG":
                        self.fail(f"{name} --max-read {limit}: a wrong unique answer: "
                                  f"{describe(answer['candidates'][0], {})}")


class MdWriterTest(unittest.TestCase):
    """The md superblocks the corpus writes are what Linux's own probe recognises: blkid (from
    util-linux, written independently of this writer) names each member a linux_raid_member
    of one set, with the version written."""

    def test_blkid_recognises_the_superblocks(self):
        if not shutil.which("blkid"):
            self.skipTest("blkid is missing")
        for recipe in arrays.DETECT_ARRAYS:
            if not recipe.md or not in_group(recipe):
                continue
            with tempfile.TemporaryDirectory(prefix="tarnovex-md-") as folder, self.subTest(array=recipe.name):
                array = arrays.build(recipe, folder)
                uuids = set()
                for path in array.members:
                    probe = subprocess.run(["blkid", "-p", "-u", "raid", "-o", "export", path], stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT, text=True, timeout=arrays.RUN_TIMEOUT)
                    fields = dict(line.split("=", 1) for line in probe.stdout.splitlines() if "=" in line)
                    self.assertEqual(fields.get("TYPE"), "linux_raid_member", f"{path}: {probe.stdout}")
                    self.assertTrue(fields.get("VERSION", "").startswith(recipe.md), f"{path}: {probe.stdout}")
                    uuids.add(fields.get("UUID"))
                self.assertEqual(len(uuids), 1, f"{recipe.name}: members of different sets: {uuids}")


if __name__ == "__main__":
    if "--group" in sys.argv:
        at = sys.argv.index("--group")
        GROUP = sys.argv[at + 1]
        del sys.argv[at:at + 2]
        if GROUP not in ("plain", "md", "mounted"):
            sys.exit(f"--group takes plain, md or mounted, not {GROUP!r}")
    arrays.main()
