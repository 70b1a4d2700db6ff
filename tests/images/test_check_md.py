#!/usr/bin/env python3
"""`tarnovex-cli check` on arrays whose members carry Linux md superblocks (written by md.py
from the published format, on arrays striped by striper.py): md's data area is used where
every member's superblock agrees, from its data offset to the size the array uses, so that
the superblocks at the members' end and what lies past the array never count as stripes; a
start given elsewhere is used up to md's end; superblocks that disagree or are lacking are
named and left aside.

    test_check_md.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import md  # noqa: E402

# Each member is longer than the array needs by TAIL sectors of random bytes, as a member
# larger than the rest is, or as 0.90 and 1.0 leave room for their superblock at the end:
# two whole blocks of 64 KiB that are not the array's, and the superblock among them at the
# end (0.90, 1.0).
TAIL = 256
MD_ARRAYS = {
    "1.2": arrays.ArrayRecipe("md12-ls4", "ext4", "ls", 4, 128, 2048, tail=TAIL, md="1.2"),
    "1.1": arrays.ArrayRecipe("md11-rs4", "ext4", "rs", 4, 128, 2048, tail=TAIL, md="1.1"),
    "1.0": arrays.ArrayRecipe("md10-ra4", "ntfs", "ra", 4, 128, 0, tail=TAIL, md="1.0"),
    "0.90": arrays.ArrayRecipe("md090-ls5", "fat32", "ls", 5, 128, 0, tail=TAIL, md="0.90"),
}


class CheckMdTest(arrays.ArrayTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.md_arrays = {version: arrays.build(recipe, os.path.join(cls.folder, recipe.name))
                         for version, recipe in MD_ARRAYS.items()}

    def check(self, array, *options, members=None, code=0):
        result = self.tarnovex("check", *options, *(members or array.members), "--json", array=array)
        self.assertExit(result, code, array.recipe.name)
        answer = json.loads(result.stdout)
        self.assertEqual(answer["command"], "check")
        return answer

    def test_md_data_area_is_used_and_agrees(self):
        for version, array in self.md_arrays.items():
            recipe = array.recipe
            for given in ([], ["--start", str(recipe.start)]):
                with self.subTest(version=version, start=given):
                    answer = self.check(array, "--block", str(recipe.block), *given)
                    self.assertEqual(answer["verdict"], "agree")
                    self.assertEqual((answer["stripes"], answer["disagree"]), (array.stripes, 0))
                    self.assertEqual(answer["agree"], array.stripes - array.zero_stripes)
                    self.assertIs(answer["start_found"], False)
                    self.assertIs(answer["start_searched"], False)
                    self.assertEqual(answer["layout"]["start"], recipe.start)
                    found = answer["md"]
                    self.assertIs(found["agree"], True, found)
                    self.assertEqual(found["version"], version)
                    self.assertEqual(found["starts"], [recipe.start] * recipe.disks)
                    self.assertEqual(found["sectors"], array.stripes * recipe.block)
                    self.assertEqual(found["chunk"], recipe.block)
                    self.assertEqual(found["layout"], arrays.striper.layout_name(recipe.layout))
                    self.assertIs(found["start_differs"], False)
            with self.subTest(version=version, form="text"):
                text = self.tarnovex("check", "--block", str(recipe.block), *array.members, array=array)
                self.assertExit(text, 0, f"{version} as text")
                self.assertIn(f"md {version} superblocks agree", text.stdout)
                self.assertIn("md's data area is used", text.stdout)
                self.assertIn("Parity agrees: these members belong together", text.stdout)

    def test_without_md_the_members_end_disagrees(self):
        # The same members read to their end, as a reader that knows no md does: the tail
        # (and the superblocks in it) are stripes that disagree. That is what md's end avoids.
        for version, array in self.md_arrays.items():
            with self.subTest(version=version):
                recipe = array.recipe
                folder = self.scratch()
                copies = []
                for i, path in enumerate(array.members):
                    copy = os.path.join(folder, f"m{i}")
                    with open(path, "rb") as f:
                        data = bytearray(f.read())
                    at, _ = md.place(version, len(data))
                    self.assertEqual(data[at:at + 4], md.MAGIC.to_bytes(4, "little"))
                    data[at:at + 4] = bytes(4)
                    with open(copy, "wb") as f:
                        f.write(data)
                    copies.append(copy)
                answer = self.check(array, "--block", str(recipe.block), "--start", str(recipe.start),
                                    members=copies, code=1)
                self.assertIsNone(answer["md"])
                self.assertEqual(answer["stripes"], array.stripes + TAIL // recipe.block)
                self.assertGreater(answer["disagree"], 0)

    def test_start_given_elsewhere_keeps_md_end(self):
        array = self.md_arrays["1.2"]
        recipe = array.recipe
        later = recipe.start + recipe.block
        answer = self.check(array, "--block", str(recipe.block), "--start", str(later))
        self.assertEqual(answer["layout"]["start"], later)
        self.assertEqual((answer["stripes"], answer["disagree"]), (array.stripes - 1, 0))
        self.assertIs(answer["md"]["start_differs"], True)
        text = self.tarnovex("check", "--block", str(recipe.block), "--start", str(later), *array.members,
                             array=array)
        self.assertExit(text, 0, "text")
        self.assertIn(f"md says the data begins elsewhere (sector {recipe.start})", text.stdout)

    def test_block_other_than_md_chunk_is_said(self):
        array = self.md_arrays["1.0"]
        answer = self.check(array, "--block", "64")
        self.assertEqual(answer["verdict"], "agree")
        self.assertEqual(answer["md"]["chunk"], 128)
        text = self.tarnovex("check", "--block", "64", *array.members, array=array)
        self.assertIn("md says blocks of 128 sectors, not 64", text.stdout)
        self.assertIn("Parity cannot tell the block size", text.stdout)

    def test_superblocks_that_do_not_agree_are_named_and_left_aside(self):
        recipe = MD_ARRAYS["1.2"]
        cases = {
            # (what is done to the members, the member named, words of the sentence)
            "one lacks": (lambda members: wipe(members[2], 4096), 2, "none"),
            "two claim a slot": (lambda members: md.write(members, "1.2", recipe.name, "left-symmetric",
                                                          recipe.block, recipe.start, self.md_arrays["1.2"].stripes,
                                                          lie={"roles": (0, 0, 2, 3)}), 1, "claims slot 0"),
            "another set": (lambda members: rewrite_one(members, 3, recipe, self.md_arrays["1.2"].stripes),
                            3, "another array id"),
        }
        for name, (spoil, member, words) in cases.items():
            with self.subTest(case=name):
                array = arrays.build(recipe, self.scratch())
                spoil(array.members)
                array.record_fingerprints()
                answer = self.check(array, "--block", str(recipe.block), "--start", str(recipe.start), code=1)
                found = answer["md"]
                self.assertIs(found["agree"], False, found)
                self.assertIn(os.path.basename(array.members[member]), found["says"])
                self.assertIn(words, found["says"])
                # md's end is not used: the tail past the array is checked, and disagrees.
                self.assertEqual(answer["stripes"], array.stripes + TAIL // recipe.block)
                self.assertEqual(answer["verdict"], "disagree")


def wipe(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(bytes(1024))


def rewrite_one(members, slot, recipe, stripes):
    """Writes the superblocks of a set of another name, then keeps it on one member only."""
    saved = []
    for path in members:
        with open(path, "rb") as f:
            f.seek(4096)
            saved.append(f.read(1024))
    md.write(members, "1.2", recipe.name + "-other", "left-symmetric", recipe.block, recipe.start, stripes)
    for i, path in enumerate(members):
        if i != slot:
            with open(path, "r+b") as f:
                f.seek(4096)
                f.write(saved[i])


if __name__ == "__main__":
    arrays.main()
