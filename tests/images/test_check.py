#!/usr/bin/env python3
"""`tarnovex-cli check` on arrays of real filesystems: full agreement on the true start, the
start found when not given, the exact sectors of flipped bytes, where agreement fails when the
start is one sector early, and members of another array. What parity cannot prove is never
claimed: the block size, a member given twice, a member of zeros, a start after which the
members mostly disagree; a member is named as the odd one only where parity shows it.

    test_check.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import striper  # noqa: E402


class CheckTest(arrays.ArrayTestCase):
    ARRAY_NAMES = [a.name for a in arrays.ARRAYS]

    def check(self, array, *options, members=None, code=0):
        result = self.tarnovex("check", "--block", str(array.recipe.block), *options,
                               *(members or array.members), "--json", array=array)
        self.assertExit(result, code, array.recipe.name)
        try:
            answer = json.loads(result.stdout)
        except ValueError as error:
            self.fail(f"{array.recipe.name}: not JSON ({error}): {result.stdout[:2000]}")
        self.assertEqual(answer["command"], "check")
        return answer

    def assertCounts(self, array, answer, disagree=0):
        name = array.recipe.name
        self.assertEqual(answer["stripes"], array.stripes, name)
        self.assertEqual(answer["agree"] + answer["zero"] + answer["disagree"], array.stripes, name)
        self.assertEqual(answer["disagree"], disagree, name)
        if disagree == 0:
            self.assertEqual(answer["zero"], array.zero_stripes, name)
            self.assertEqual(answer["agree"], array.stripes - array.zero_stripes, name)
            self.assertGreater(answer["agree"], 0, name)
            self.assertEqual(answer["disagreements"], [], name)

    def test_true_start_agrees_on_every_stripe(self):
        for array in self.arrays.values():
            with self.subTest(array=array.recipe.name):
                answer = self.check(array, "--start", array.recipe.start_option())
                self.assertCounts(array, answer)
                self.assertIs(answer["start_found"], False)
                self.assertEqual(answer["layout"]["block"], array.recipe.block)
                self.assertEqual(answer["layout"]["disks"], array.recipe.disks)
                expected = array.recipe.start
                self.assertEqual(answer["layout"]["start"],
                                 list(expected) if isinstance(expected, tuple) else expected)

    def test_start_is_found_where_agreement_begins(self):
        for array in self.arrays.values():
            if isinstance(array.recipe.start, tuple):
                continue  # a start of its own per member is given, never searched for
            with self.subTest(array=array.recipe.name):
                answer = self.check(array)
                self.assertIs(answer["start_found"], True)
                self.assertEqual(answer["layout"]["start"], array.recipe.start)
                self.assertCounts(array, answer)

    def test_one_sector_early_disagrees_in_the_first_stripe(self):
        # The sector before the striped area is the junk a partition table or md's metadata
        # leaves there: it never XORs to zero. (A start later than the true one would still
        # agree everywhere: parity holds sector by sector.)
        for name in ("ls4-64k", "rs5-32k-at-63", "d3-ls5-64k"):
            array = self.arrays[name]
            with self.subTest(array=name):
                answer = self.check(array, "--start", str(array.recipe.start - 1), code=1)
                self.assertGreaterEqual(answer["disagree"], 1)
                first = answer["disagreements"][0]
                self.assertEqual(first["stripe"], 0)
                self.assertEqual(first["member_sector"], array.recipe.start - 1)

    def test_flipped_bytes_are_named_by_their_sectors(self):
        for name in ("ls4-64k", "rs5-32k-at-63", "hp-ra8-8k-at-63", "la3-1m-empty"):
            recipe = arrays.recipe(name)
            array = arrays.build(recipe, self.scratch())
            block = recipe.block
            # (member, stripe, sector within the block, byte within the sector)
            flips = [(2 % recipe.disks, 5, 3 % block, 100), (0, array.stripes - 2, block - 1, 511)]
            for member, stripe, sector, byte in flips:
                with open(array.members[member], "r+b") as f:
                    at = array.member_sector_of(member, stripe, sector) * arrays.SECTOR + byte
                    f.seek(at)
                    value = f.read(1)[0]
                    f.seek(at)
                    f.write(bytes([value ^ 0x5A]))
            array.record_fingerprints()
            with self.subTest(array=name):
                # With the layout given, each member's part in the stripe is named too.
                layout = ["--layout", recipe.layout, "--delay", str(recipe.delay)]
                answer = self.check(array, "--start", str(recipe.start), *layout, code=1)
                self.assertCounts(array, answer, disagree=2)
                # One flipped byte: XOR cannot say which member holds it.
                self.assertIsNone(answer["stands_out"])
                self.assertEqual(answer["unexplained_sectors"], 2)
                named = [(d["stripe"], d["member_sector"]) for d in answer["disagreements"]]
                self.assertEqual(named, [(stripe, array.member_sector_of(member, stripe, sector))
                                         for member, stripe, sector, _ in flips])
                for d, (member, stripe, sector, byte) in zip(answer["disagreements"], flips):
                    self.assertEqual((d["sector_in_block"], d["first_byte"], d["bytes"]), (sector, byte, 1))
                    self.assertEqual(d["xor"].split()[0], "5a")
                    parity, data = striper.stripe_disks(striper.layout_name(recipe.layout), recipe.disks, stripe,
                                                        recipe.delay)
                    holds = {disk: f"data block {stripe * (recipe.disks - 1) + j}" for j, disk in enumerate(data)}
                    holds[parity] = "parity"
                    self.assertEqual([(m["disk"], m["sector"], m["holds"]) for m in d["members"]],
                                     [(disk, array.member_sector_of(disk, stripe, sector), holds[disk])
                                      for disk in range(recipe.disks)])
                text = self.tarnovex("check", "--block", str(block), "--start", str(recipe.start),
                                     *array.members, array=array)
                self.assertExit(text, 1, f"{name} as text")
                for member, stripe, sector, _ in flips:
                    self.assertIn(str(array.member_sector_of(member, stripe, sector)), text.stdout)

    def test_order_is_not_proved(self):
        # Parity is the XOR of the whole stripe: the members in any order agree just as well.
        array = self.arrays["rs7-256k-at-63"]
        answer = self.check(array, "--start", "63", members=list(reversed(array.members)))
        self.assertCounts(array, answer)

    def test_a_member_of_another_array_disagrees(self):
        array = self.arrays["ls4-64k"]
        other = arrays.build(arrays.ArrayRecipe("la-twin", "ext4", "la", 4, 128, 2048), self.scratch())
        members = list(array.members)
        members[1] = other.members[1]
        answer = self.check(array, "--start", "2048", members=members, code=1)
        self.assertGreater(answer["disagree"], 0)
        self.assertEqual(answer["agree"] + answer["zero"] + answer["disagree"], array.stripes)
        for d in answer["disagreements"]:
            self.assertEqual((d["member_sector"] - 2048) // array.recipe.block, d["stripe"])
        self.assertEqual(other.changed_members(), [])

    def test_text_answer_gives_its_counts(self):
        array = self.arrays["pl3-8k-tail"]
        result = self.tarnovex("check", "--block", "16", "--start", "2048", *array.members, array=array)
        self.assertExit(result, 0, "text")
        self.assertIn(str(array.stripes), result.stdout)
        self.assertIn(str(array.stripes - array.zero_stripes), result.stdout)
        share = (array.stripes - array.zero_stripes) * 100 // array.stripes
        self.assertIn(f"; {share} % of the striped area holds data", result.stdout)
        self.assertIn("Parity agrees: these members belong together", result.stdout)

    def test_block_size_is_not_proved(self):
        # XOR holds sector by sector: half, the true and twice the block size agree alike.
        array = self.arrays["ls4-64k"]
        for block in (64, 128, 256):
            with self.subTest(block=block):
                result = self.tarnovex("check", "--block", str(block), "--start", "2048", *array.members, "--json",
                                       array=array)
                self.assertExit(result, 0, f"block {block}")
                answer = json.loads(result.stdout)
                self.assertEqual((answer["verdict"], answer["disagree"]), ("agree", 0))
                self.assertIn("block", answer["parity_cannot_tell"])
                self.assertEqual(answer["block_decided_by"], ["detect", "solve MEMBER=FIRST-LAST"])
                text = self.tarnovex("check", "--block", str(block), "--start", "2048", *array.members, array=array)
                self.assertIn("Parity cannot tell the block size", text.stdout)
                self.assertIn("detect", text.stdout)
                self.assertIn("MEMBER=FIRST-LAST", text.stdout)

    def test_member_given_twice_proves_nothing(self):
        # A member XORed with itself is zeros: [0, 0, 1, 1] agrees on every stripe, and
        # [0, 1, 2, 2] agrees wherever 0 and 1 hold the same bytes.
        array = self.arrays["ls4-64k"]
        for disks, copies in (((0, 0, 1, 1), [(1, 0), (3, 2)]), ((0, 1, 2, 2), [(3, 2)])):
            members = [array.members[d] for d in disks]
            for start in (["--start", "2048"], []):
                with self.subTest(disks=disks, start=start):
                    result = self.tarnovex("check", "--block", "128", *start, *members, "--json", array=array)
                    self.assertExit(result, 1, f"{disks}")
                    answer = json.loads(result.stdout)
                    self.assertNotEqual(answer["verdict"], "agree")
                    self.assertIs(answer["start_found"], False)
                    self.assertEqual([(c["disk"], c["same_as_disk"]) for c in answer["copies"]], copies)
                    text = self.tarnovex("check", "--block", "128", *start, *members, array=array)
                    self.assertExit(text, 1, f"{disks} as text")
                    self.assertNotIn("belong together", text.stdout)
                    self.assertIn("holds the same bytes as", text.stdout)

    def test_member_of_zeros_is_named(self):
        array = self.arrays["ls4-64k"]
        blank = os.path.join(self.scratch(), "blank.img")
        with open(blank, "wb") as f:
            f.truncate(os.path.getsize(array.members[3]))
        members = array.members[:3] + [blank]
        for start in (["--start", "2048"], []):
            with self.subTest(start=start):
                result = self.tarnovex("check", "--block", "128", *start, *members, "--json", array=array)
                self.assertExit(result, 1, "a member of zeros")
                answer = json.loads(result.stdout)
                self.assertEqual(answer["blank_members"], [{"disk": 3, "member": blank}])
                self.assertNotEqual(answer["verdict"], "agree")
                self.assertIs(answer["start_found"], False)
                text = self.tarnovex("check", "--block", "128", *start, *members, array=array)
                self.assertIn(f"'{blank}' (disk 3) holds only zeros", text.stdout)
                self.assertNotIn("belong together", text.stdout)

    def test_no_start_holds_where_most_stripes_disagree(self):
        # Disk 1 of an array of the same filesystem and start but right-symmetric: its blocks
        # agree in a stripe here and there, and parity's agreement begins somewhere; after it
        # most stripes disagree, so no start is claimed.
        array = self.arrays["ls4-64k"]
        other = arrays.build(arrays.ArrayRecipe("rs-twin", "ext4", "rs", 4, 128, 2048), self.scratch())
        members = list(array.members)
        members[1] = other.members[1]
        result = self.tarnovex("check", "--block", "128", *members, "--json", array=array)
        self.assertExit(result, 1, "mixed")
        answer = json.loads(result.stdout)
        self.assertIs(answer["start_searched"], True)
        self.assertIs(answer["start_found"], False)
        self.assertEqual(answer["verdict"], "no_start")
        self.assertGreater(answer["disagree"], answer["agree"])
        text = self.tarnovex("check", "--block", "128", *members, array=array)
        self.assertIn("no start holds", text.stdout)
        self.assertNotIn("found by parity", text.stdout)

    def test_member_that_alone_explains_the_difference_is_named(self):
        # Bytes written into disk 2 where it holds zeros and the others hold data: without
        # disk 2, the others agree there, and its bytes are the whole XOR.
        recipe = arrays.recipe("ls4-64k")
        array = arrays.build(recipe, self.scratch())
        contents = []
        for path in array.members:
            with open(path, "rb") as f:
                contents.append(f.read())
        sector = lambda disk, at: contents[disk][at * arrays.SECTOR:(at + 1) * arrays.SECTOR]  # noqa: E731
        zero = bytes(arrays.SECTOR)
        spoiled = [at for at in range(2048, 2048 + array.stripes * recipe.block)
                   if sector(2, at) == zero and any(sector(d, at) != zero for d in (0, 1, 3))][:40:4]
        self.assertEqual(len(spoiled), 10, "the array has too few sectors to spoil")
        with open(array.members[2], "r+b") as f:
            for at in spoiled:
                f.seek(at * arrays.SECTOR)
                f.write(bytes([0xA5]) * arrays.SECTOR)
        array.record_fingerprints()
        result = self.tarnovex("check", "--block", "128", "--start", "2048", *array.members, "--json", array=array)
        self.assertExit(result, 1, "spoiled disk 2")
        answer = json.loads(result.stdout)
        self.assertEqual(answer["stands_out"], {"disk": 2, "member": array.members[2]})
        self.assertEqual(answer["unexplained_sectors"], 0)
        text = self.tarnovex("check", "--block", "128", "--start", "2048", *array.members, array=array)
        self.assertIn(f"'{array.members[2]}' stands out", text.stdout)


if __name__ == "__main__":
    arrays.main()
