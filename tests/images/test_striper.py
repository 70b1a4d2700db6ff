#!/usr/bin/env python3
"""The test striper itself: the layouts' table cells for four disks as written out by hand from
their definitions, a round trip through the array tests' reader (written another way: parity
walking from disk to disk, data filling the other disks in order), parity that XORs to zero,
the junk before the striped area and the padding after it."""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import striper  # noqa: E402
from arrays import destripe  # noqa: E402 - a reader written another way

# Four disks, stripes 0 to 4: each row lists what each disk holds, "P" for parity and the
# volume's data block numbers otherwise (md's documentation draws the same pictures).
TABLES_4 = {
    "left-asymmetric": [
        [0, 1, 2, "P"],
        [3, 4, "P", 5],
        [6, "P", 7, 8],
        ["P", 9, 10, 11],
        [12, 13, 14, "P"],
    ],
    "right-asymmetric": [
        ["P", 0, 1, 2],
        [3, "P", 4, 5],
        [6, 7, "P", 8],
        [9, 10, 11, "P"],
        ["P", 12, 13, 14],
    ],
    "left-symmetric": [
        [0, 1, 2, "P"],
        [4, 5, "P", 3],
        [8, "P", 6, 7],
        ["P", 9, 10, 11],
        [12, 13, 14, "P"],
    ],
    "right-symmetric": [
        ["P", 0, 1, 2],
        [5, "P", 3, 4],
        [7, 8, "P", 6],
        [9, 10, 11, "P"],
        ["P", 12, 13, 14],
    ],
    "parity-first": [
        ["P", 0, 1, 2],
        ["P", 3, 4, 5],
        ["P", 6, 7, 8],
        ["P", 9, 10, 11],
        ["P", 12, 13, 14],
    ],
    "parity-last": [
        [0, 1, 2, "P"],
        [3, 4, 5, "P"],
        [6, 7, 8, "P"],
        [9, 10, 11, "P"],
        [12, 13, 14, "P"],
    ],
}

# Left-symmetric with a delay of 16: parity stays on the last disk for stripes 0 to 15.
DELAYED_4 = {
    0: [0, 1, 2, "P"],
    15: [45, 46, 47, "P"],
    16: [49, 50, "P", 48],
    31: [94, 95, "P", 93],
    32: [98, "P", 96, 97],
    64: [192, 193, 194, "P"],
}


def row_of(layout, disks, stripe, delay=1):
    p, where = striper.stripe_disks(layout, disks, stripe, delay)
    row = [None] * disks
    row[p] = "P"
    for j, disk in enumerate(where):
        row[disk] = stripe * (disks - 1) + j
    return row


class TableTest(unittest.TestCase):
    def test_four_disks_as_drawn(self):
        for layout, rows in TABLES_4.items():
            for k, expected in enumerate(rows):
                with self.subTest(layout=layout, stripe=k):
                    self.assertEqual(row_of(layout, 4, k), expected)

    def test_delay_keeps_parity_on_one_disk_for_a_run(self):
        for k, expected in DELAYED_4.items():
            with self.subTest(stripe=k):
                self.assertEqual(row_of("left-symmetric", 4, k, delay=16), expected)

    def test_every_stripe_places_each_block_once(self):
        for layout in striper.LAYOUTS:
            for disks in range(3, 9):
                for k in range(3 * disks):
                    row = row_of(layout, disks, k, delay=2)
                    with self.subTest(layout=layout, disks=disks, stripe=k):
                        self.assertEqual(row.count("P"), 1)
                        self.assertEqual(sorted(b for b in row if b != "P"),
                                         list(range(k * (disks - 1), (k + 1) * (disks - 1))))

    def test_short_names(self):
        self.assertEqual(striper.layout_name("ls"), "left-symmetric")
        self.assertEqual(striper.layout_name("ra"), "right-asymmetric")
        with self.assertRaises(ValueError):
            striper.layout_name("left")


class RoundTripTest(unittest.TestCase):
    # (layout, disks, block in sectors, delay, starts, tail sectors)
    CASES = [
        ("left-asymmetric", 3, 1, 1, 0, 0),
        ("right-asymmetric", 4, 2, 1, 5, 3),
        ("left-symmetric", 5, 1, 3, 8, 0),
        ("right-symmetric", 6, 4, 1, [0, 1, 2, 3, 4, 5], 1),
        ("parity-first", 4, 1, 1, 2, 0),
        ("parity-last", 7, 2, 16, [9, 0, 0, 1, 63, 2, 7], 0),
    ]

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="striper-")
        self.addCleanup(self.dir.cleanup)

    def volume(self, size):
        # Every sector tagged with its number, some sectors left zero, the last stripe partial.
        rng = random.Random(size)
        data = bytearray()
        for s in range(size):
            sector = bytearray(striper.SECTOR) if s % 7 == 3 else bytearray(rng.randbytes(striper.SECTOR))
            sector[0:4] = s.to_bytes(4, "little") if s % 7 != 3 else bytes(4)
            data += sector
        return bytes(data)

    def test_round_trip(self):
        for layout, disks, block, delay, starts, tail in self.CASES:
            with self.subTest(layout=layout, disks=disks, block=block, delay=delay):
                stripe_sectors = block * (disks - 1)
                sectors = stripe_sectors * 37 + block + 1  # ends inside a stripe
                volume = self.volume(sectors)
                source = os.path.join(self.dir.name, "volume")
                with open(source, "wb") as f:
                    f.write(volume)
                members = [os.path.join(self.dir.name, f"m{i}") for i in range(disks)]
                stripes = striper.stripe_file(source, members, layout, block, delay, starts, 7, tail)
                self.assertEqual(stripes, 38)
                per_member = starts if isinstance(starts, list) else [starts] * disks
                block_bytes = block * striper.SECTOR
                for i, path in enumerate(members):
                    self.assertEqual(os.path.getsize(path),
                                     (per_member[i] + tail) * striper.SECTOR + stripes * block_bytes)
                back = destripe(members, layout, block, delay, per_member, stripes)
                self.assertEqual(len(back), stripes * stripe_sectors * striper.SECTOR)
                self.assertEqual(back[:len(volume)], volume)
                self.assertEqual(back[len(volume):], bytes(len(back) - len(volume)))

                contents = [self.volume_bytes(p) for p in members]
                # Parity: the XOR of the N blocks of every stripe is zero, sector by sector.
                for s in range(stripes * block):
                    x = 0
                    for i in range(disks):
                        at = (per_member[i] + s) * striper.SECTOR
                        x ^= int.from_bytes(contents[i][at:at + striper.SECTOR], "little")
                    self.assertEqual(x, 0, f"sector {s} of the striped area")
                # The junk before the striped area never XORs to zero and is the same each time.
                if not isinstance(starts, list) and starts:
                    for s in range(starts):
                        x = 0
                        for c in contents:
                            x ^= int.from_bytes(c[s * striper.SECTOR:(s + 1) * striper.SECTOR], "little")
                        self.assertNotEqual(x, 0, f"junk sector {s}")
                    self.assertEqual(contents[0][:striper.SECTOR], striper.junk(7, 0, 1))

    def test_command_line(self):
        source = os.path.join(self.dir.name, "volume")
        with open(source, "wb") as f:
            f.write(self.volume(40))
        members = [os.path.join(self.dir.name, f"c{i}") for i in range(3)]
        striper.main([source, *members, "--layout", "rs", "--block", "2", "--start", "1,2,3"])
        back = destripe(members, "right-symmetric", 2, 1, [1, 2, 3], 10)
        self.assertEqual(back, self.volume_bytes(source))

    @staticmethod
    def volume_bytes(path):
        with open(path, "rb") as f:
            return f.read()


if __name__ == "__main__":
    unittest.main()
