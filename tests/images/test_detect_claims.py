#!/usr/bin/env python3
"""What `tarnovex-cli detect` says of its members holds: the bytes it reports read are the
bytes it read (counted by strace, per member's file descriptor) and none lies past
--max-read; "the members belong together" only where parity agrees over the striped area
read (not with a member given twice, members of two arrays, or a member of zeros, which is
named); a member cut short is named with what it lacks, the answer comes from what the
members hold and the rebuild is the plain assemble command (with one missing as well, what
is lost is said); and one volume is one answer, md's own name for it first, its other names
listed.

    test_detect_claims.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import collections
import json
import os
import random
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import striper  # noqa: E402
import test_detect  # noqa: E402 - the corpus test's notion of a right answer

MB = 1000 * 1000

# An md array in parity-first: the layout md's superblocks name, and parity-last with every
# disk one place back places every sector alike.
MD_PARITY_FIRST = arrays.ArrayRecipe("md12-pf4-32k-ext4", "ext4", "parity-first", 4, 64, 2048, missing=(2,),
                                     md="1.2")

# strace -f: "123 pread64(3, ..., 4096, 0) = 4096", or split in two where threads interleave:
# "123 pread64(3,  <unfinished ...>" then "123 <... pread64 resumed>..., 4096, 0) = 4096".
OPENED = re.compile(r'^(\d+)\s+openat\(AT_FDCWD, "((?:[^"\\]|\\.)*)", [^)]*\)\s*=\s*(\d+)')
CLOSED = re.compile(r'^(\d+)\s+close\((\d+)(?:\)\s*=\s*0|\s+<unfinished)')
READ = re.compile(r'^(\d+)\s+(?:pread64|preadv2?|readv?)\((\d+),(.*)$')
RESUMED = re.compile(r'^(\d+)\s+<\.\.\. (?:pread64|preadv2?|readv?) resumed>.*=\s*(-?\d+)')
RESULT = re.compile(r'=\s*(-?\d+)\s*$')


def bytes_read_per_path(log):
    """Sums the bytes each opened path's descriptors returned from read calls."""
    open_fds = {}  # fd -> path
    pending = {}  # pid -> path of an unfinished read
    total = collections.Counter()
    with open(log, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if match := OPENED.match(line):
                open_fds[int(match.group(3))] = arrays.decode(match.group(2))
            elif match := CLOSED.match(line):
                open_fds.pop(int(match.group(2)), None)
            elif match := READ.match(line):
                path = open_fds.get(int(match.group(2)))
                if path is None:
                    continue
                if "<unfinished" in match.group(3):
                    pending[match.group(1)] = path
                elif result := RESULT.search(line):
                    total[path] += max(0, int(result.group(1)))
            elif match := RESUMED.match(line):
                path = pending.pop(match.group(1), None)
                if path is not None:
                    total[path] += max(0, int(match.group(2)))
    return total


class DetectClaimsTest(arrays.ArrayTestCase):
    ARRAY_NAMES = ("d-ls4-64k-ext4", "d-la4-128k-ntfs", "md10-ra4-64k-ntfs")

    def detect(self, given, *options, array=None, expect_json=True):
        result = self.tarnovex("detect", *given, *options, array=array)
        self.assertIn(result.returncode, (0, 1), f"detect {options}: exit {result.returncode}: {result.stderr}")
        if not expect_json:
            return result.stdout
        try:
            return json.loads(result.stdout)
        except ValueError as error:
            self.fail(f"detect {options}: not JSON ({error}): {result.stdout[:2000]!r}")

    def traced(self, given, *options):
        """Runs detect --json under strace; returns (answer, bytes read per path as counted by
        strace)."""
        log = os.path.join(self.scratch(), "strace.log")
        command = ["strace", "-f", "-qq", "-s", "0", "-o", log, "-e",
                   "trace=openat,close,read,readv,pread64,preadv,preadv2", arrays.CLI, "detect", *given, *options,
                   "--json"]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=4 * arrays.RUN_TIMEOUT, env=arrays.traced_environment())
        self.assertIn(result.returncode, (0, 1), f"detect {options} under strace: {result.stderr[-2000:]}")
        return json.loads(result.stdout), bytes_read_per_path(log)

    def test_bytes_read_are_counted_and_kept_within_max_read(self):
        if not shutil.which("strace"):
            self.skipTest("strace is missing")
        folder = self.scratch()
        # Five members that never agree: random bytes of 32 to 48 MiB from a fixed seed.
        rng = random.Random("five members that never agree")
        noise = []
        for i in range(5):
            path = os.path.join(folder, f"noise{i}.img")
            with open(path, "wb") as f:
                f.write(rng.randbytes(rng.randint(32, 48) << 20))
            noise.append(path)
        array = self.arrays["d-ls4-64k-ext4"]
        cases = (
            # (what, members given, options, most bytes read from any member)
            ("five members that never agree, --max-read 4M", noise, ["--max-read", "4M"], 5 * MB),
            ("an array, --max-read 1M", array.members, ["--max-read", "1M"], int(1.25 * MB)),
            ("an array, one missing, --max-read 1M", array.members[1:], ["--max-read", "1M", "--disks", "4"],
             int(1.25 * MB)),
            # Read whole: no limit to hold, but the count must be what was read.
            ("an array", array.members, [], None),
            ("an array, one missing", array.members[1:], ["--disks", "4"], None),
        )
        for what, given, options, most in cases:
            with self.subTest(what):
                answer, traced = self.traced(given, *options)
                # Each member's count; bytes_read_per_member is the most of them.
                members = {m["member"]: m for m in answer.get("members", [])}
                counted = {path: members.get(path, {}).get("bytes_read", answer["bytes_read_per_member"])
                           for path in given}
                self.assertEqual(answer["bytes_read_per_member"], max(counted.values()), what)
                for path in given:
                    # The program counts what it asks of the member once it is open; strace
                    # sees that, and the 8 bytes read at opening to tell an EWF image.
                    self.assertGreater(counted[path], 0, f"{what}: {path}")
                    self.assertLessEqual(counted[path], traced[path], f"{what}: {path}: counted, strace saw less")
                    self.assertLessEqual(traced[path] - counted[path], 4096,
                                         f"{what}: {path}: counted {counted[path]}, strace saw {traced[path]}")
                    if most is not None:
                        self.assertLessEqual(traced[path], most,
                                             f"{what}: {path}: strace saw {traced[path]} bytes read")
                        self.assertLessEqual(members[path]["examined"], most, what)
                self.assertEqual(sorted(members), sorted(given), what)

    def test_a_filesystem_detect_does_not_know_is_said_so(self):
        # A volume of random bytes striped into members: parity holds, but nothing of a
        # filesystem detect knows is there. "none" says that, not that the evidence fits no layout.
        folder = self.scratch()
        source = os.path.join(folder, "unknown.img")
        with open(source, "wb") as f:
            f.write(random.Random("a filesystem detect does not know").randbytes(6 << 20))
        members = [os.path.join(folder, f"m{i}.img") for i in range(4)]
        striper.stripe_file(source, members, "left-symmetric", 128, 1, [2048] * 4, seed="unknown")
        answer = self.detect(members, "--json")
        self.assertEqual(answer["verdict"], "none")
        self.assertIs(answer["no_filesystem_evidence"], True)
        text = self.tarnovex("detect", *members)
        self.assertEqual(text.returncode, 1)
        self.assertIn("Answer: none: no evidence for the filesystem on these members (not ext4, NTFS, FAT32, XFS, "
                      "Btrfs or exFAT)", text.stdout)
        self.assertIn("no evidence for the filesystem", text.stderr)
        # A filesystem it knows is never said to be unknown.
        known = self.detect(self.arrays["d-ls4-64k-ext4"].members, "--json")
        self.assertIs(known["no_filesystem_evidence"], False)

    def test_the_members_belong_together_only_where_parity_says_so(self):
        array = self.arrays["d-ls4-64k-ext4"]
        other = self.arrays["d-la4-128k-ntfs"]
        # md 1.0 superblocks lie past the last whole stripe, where parity disagrees: no stripe.
        md_at_end = self.arrays["md10-ra4-64k-ntfs"]
        folder = self.scratch()
        copy = os.path.join(folder, "copy-of-disk2.img")
        shutil.copyfile(array.members[2], copy)
        zeros = os.path.join(folder, "blank.img")
        with open(zeros, "wb") as f:
            f.truncate(os.path.getsize(array.members[3]))
        cases = (
            # (what, members, the member of zeros or None, whether they belong together)
            ("the array itself", array.members, None, True),
            ("an array with md superblocks past its last stripe", md_at_end.members, None, True),
            ("a member given twice (a copy)", array.members[:3] + [copy], None, False),
            ("members of two arrays", array.members[:2] + other.members[2:], None, False),
            ("a member replaced by zeros", array.members[:3] + [zeros], zeros, False),
        )
        for what, given, blank, together in cases:
            with self.subTest(what):
                watched = md_at_end if given is md_at_end.members else array
                text = self.detect(given, array=watched, expect_json=False)
                self.assertEqual("the members belong together" in text, together, f"{what}:\n{text}")
                if blank:
                    self.assertIn(f"'{blank}' holds only zeros", text, what)
                answer = self.detect(given, "--json", array=watched)
                parity = answer["parity"]
                self.assertEqual(parity["belong_together"], together, f"{what}: {parity}")
                for member in answer["members"]:
                    self.assertEqual(member["zeros_only"], member["member"] == blank, f"{what}: {member}")
                if not together and parity["from"] is not None:
                    self.assertIn("but not over all that was read", text, what)
                if together and parity["disagree"]:
                    self.assertGreaterEqual(parity["first_disagreeing"], parity["striped_area_end"], what)
                    self.assertIn("disagree past its last whole stripe", text, what)

    def test_a_short_member_is_named_and_read_as_far_as_it_goes(self):
        array = self.arrays["d-ls4-64k-ext4"]
        folder = self.scratch()
        # Disk 0 copied to half its size: a copy that stopped.
        half = os.path.join(folder, "half-of-disk0.img")
        size = os.path.getsize(array.members[0])
        with open(array.members[0], "rb") as source, open(half, "wb") as target:
            target.write(source.read(size // 2))
        members = [half] + array.members[1:]
        for missing in (None, 2):
            with self.subTest(missing=missing):
                given = [p for disk, p in enumerate(members) if disk != missing]
                options = [] if missing is None else ["--disks", "4"]
                answer = self.detect(given, *options, "--json", array=array)
                recipe = array.recipe
                layout = striper.layout_name(recipe.layout)
                rotation, data = test_detect.rotation_and_data(layout)
                expected = test_detect.key(recipe.block, recipe.disks, recipe.start, rotation, data, recipe.delay,
                                           [None if disk == missing else p for disk, p in enumerate(members)],
                                           missing)
                self.assertEqual(answer["verdict"], "unique", answer.get("decides"))
                best = answer["candidates"][0]
                self.assertEqual(test_detect.candidate_key(best), expected, test_detect.describe(best, {}))
                short = {m["member"]: m["short_by"] for m in answer["members"]}
                self.assertEqual(short, {p: (size - size // 2 if p == half else 0) for p in given})
                self.assertNotIn("--short-as-zeros", best["assemble_args"])
                text = self.detect(given, *options, array=array, expect_json=False)
                self.assertRegex(text, rf"'{re.escape(half)}' is [0-9.]+ [KMG]iB \({size - size // 2} bytes\) "
                                       "shorter than the longest member")
                self.assertNotIn("--short-as-zeros", text)
                self.assertNotIn("from each", text.splitlines()[0], "the short member was read less")
                stripe_data = (recipe.disks - 1) * recipe.block * arrays.SECTOR
                out = os.path.join(self.scratch(), "volume.img")
                assembled = self.tarnovex(*best["assemble_args"][:-1], out, array=array)
                if missing is None:
                    self.assertEqual(best["rebuilt_past_their_end"], [half])
                    self.assertEqual(best["lost_bytes"], 0)
                    self.assertIn(f"'{half}' ends before the others: assemble rebuilds what it lacks from parity",
                                  text)
                    # The plain command the answer gives rebuilds the volume exactly.
                    self.assertExit(assembled, 0, "the rebuild detect gives")
                    self.assertVolume(array, out, "the rebuild detect gives")
                else:
                    # Nothing is written where two members lack the stripes; assemble says
                    # from where, as detect did.
                    self.assertExit(assembled, 1, "the rebuild detect gives, two members lacking")
                    self.assertFalse(os.path.exists(out))
                    # Past the short member's end, two disks are absent from every stripe.
                    held = (size // 2 // arrays.SECTOR - recipe.start) // recipe.block
                    self.assertIn(str(held * stripe_data), assembled.stderr)
                    whole = (size // arrays.SECTOR - recipe.start) // recipe.block
                    self.assertEqual(best["rebuilt_past_their_end"], [])
                    self.assertEqual(best["lost_bytes"], (whole - held) * stripe_data)
                    self.assertIn(f"From stripe {held} on, two disks are absent", text)
                    self.assertIn("cannot be rebuilt", text)
        self.assertEqual(array.changed_members(), [])

    def test_one_volume_is_one_answer_named_as_md_names_it(self):
        array = arrays.build(MD_PARITY_FIRST, os.path.join(self.scratch(), MD_PARITY_FIRST.name))
        for missing in (None, MD_PARITY_FIRST.missing[0]):
            with self.subTest(missing=missing):
                given = [p for disk, p in enumerate(array.members) if disk != missing]
                random.Random(f"{MD_PARITY_FIRST.name}/{missing}").shuffle(given)
                options = [] if missing is None else ["--disks", str(MD_PARITY_FIRST.disks)]
                answer = self.detect(given, *options, "--json", array=array)
                candidates = answer["candidates"]
                shown = "\n  ".join(test_detect.describe(c, {}) for c in candidates)
                self.assertEqual(answer["verdict"], "unique", f"{answer.get('decides')}\n  {shown}")
                best = candidates[0]
                members = [None if disk == missing else p for disk, p in enumerate(array.members)]
                self.assertEqual(best["layout"]["rotation"], "parity-first", shown)
                self.assertEqual(best["layout"]["members"], members, shown)
                # Parity-last with every disk one place back: the same volume, another name.
                twin = members[1:] + members[:1]
                others = [(o["layout"]["rotation"], o["layout"]["members"]) for o in best["also_named"]]
                self.assertIn(("parity-last", twin), others, shown)
                text = self.detect(given, *options, array=array, expect_json=False)
                self.assertIn("Answer: unique", text)
                self.assertIn("The same volume, sector for sector: parity-last", text)
        self.assertEqual(array.changed_members(), [])


if __name__ == "__main__":
    arrays.main()
