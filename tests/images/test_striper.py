#!/usr/bin/env python3
"""The test striper itself: the layouts' table cells for four disks as written out by hand from
their definitions, a round trip through the array tests' reader (written another way: parity
walking from disk to disk, data filling the other disks in order), parity that XORs to zero,
the junk before the striped area and the padding after it; RAID 5's bytes as they always were.
The other levels: md's placements worked by hand (RAID 0 in zones, RAID 10 near, far and
offset, RAID 6 with P and Q), round trips through the striper's own reader (which walks the
members' slots the other way round and compares every copy), and P and Q recomputed here from
their definitions, byte by byte, and by ISA-L's pq_gen (a public GF(2^8) library).

No Linux md driver on this machine: md itself cannot write or check these arrays here."""

import ctypes
import ctypes.util
import hashlib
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


def write_volume(path, size, seed):
    """A volume of `size` bytes: random sectors, every fifth one zero."""
    rng = random.Random(seed)
    data = bytearray(rng.randbytes(size))
    for at in range(0, size, 5 * striper.SECTOR):
        data[at:at + striper.SECTOR] = bytes(len(data[at:at + striper.SECTOR]))
    with open(path, "wb") as f:
        f.write(data)
    return bytes(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Raid5UnchangedTest(unittest.TestCase):
    # SHA-256 of every member in order, as the striper wrote them before it knew other levels:
    # (layout, disks, block, delay, starts, seed, tail) -> (stripes, digest).
    DIGESTS = [
        (("left-symmetric", 4, 2, 1, 3, 5, 2),
         (102, "1816d21522e07c385715e5f8155e6ce2c4955d916d68f58bc4eb815b4167bbd7")),
        (("right-asymmetric", 5, 1, 16, [0, 1, 2, 3, 4], "fixed", 0),
         (153, "136503e71b1efdbc5ddbc06a0bd0b41f23c5266954ea00cc78ddf66a812cb4d7")),
        (("parity-first", 3, 4, 1, 0, 0, 1),
         (77, "84ee8806f8f1e5d5852a1622f12a65d0f46bbd67483ce7003744ec45fafa60dc")),
        (("la", 6, 8, 3, 63, 9, 7),
         (16, "e32de5a15ea6c6b42ac0ffed55896ba9b2c13fe17e058723ba3a83b3e2438600")),
    ]

    def test_same_bytes_as_before(self):
        with tempfile.TemporaryDirectory(prefix="striper-") as d:
            source = os.path.join(d, "v")
            with open(source, "wb") as f:
                f.write(random.Random("striper-fixed").randbytes(611 * 512 + 100))
            for (layout, disks, block, delay, starts, seed, tail), (stripes, digest) in self.DIGESTS:
                with self.subTest(layout=layout, disks=disks):
                    members = [os.path.join(d, f"m{i}") for i in range(disks)]
                    self.assertEqual(striper.stripe_file(source, members, layout, block, delay, starts, seed, tail),
                                     stripes)
                    h = hashlib.sha256()
                    for m in members:
                        h.update(read(m))
                    self.assertEqual(h.hexdigest(), digest)
                    if seed == 5:  # the command line's default level writes the same bytes
                        striper.main([source, *members, "--layout", layout, "--block", str(block),
                                      "--start", str(starts), "--seed", "5", "--tail", str(tail)])
                        h = hashlib.sha256()
                        for m in members:
                            h.update(read(m))
                        self.assertEqual(h.hexdigest(), digest)


def grid_of(places, rows, disks):
    """Draws [(chunk, [(disk, row)])] as rows of what each disk holds; None where nothing is."""
    grid = [[None] * disks for _ in range(rows)]
    for chunk, where in places:
        for disk, row in where:
            assert grid[row][disk] is None, f"two blocks at disk {disk} row {row}"
            grid[row][disk] = chunk
    return grid


class MirrorPlacementTest(unittest.TestCase):
    # md's RAID 10 pictures: rows of what each disk holds, written out by hand.
    RAID10 = {
        # md(4): near 2 on 3 disks, chunk 0 on disks 0 and 1, chunk 1 on disks 2 and 0.
        ("near", 2, 3): [[0, 0, 1], [1, 2, 2], [3, 3, 4], [4, 5, 5]],
        ("near", 2, 4): [[0, 0, 1, 1], [2, 2, 3, 3]],
        ("near", 3, 4): [[0, 0, 0, 1], [1, 1, 2, 2], [2, 3, 3, 3]],
        ("far", 2, 4): [[0, 1, 2, 3], [4, 5, 6, 7], [3, 0, 1, 2], [7, 4, 5, 6]],
        ("far", 2, 3): [[0, 1, 2], [3, 4, 5], [2, 0, 1], [5, 3, 4]],
        ("far", 3, 3): [[0, 1, 2], [2, 0, 1], [1, 2, 0]],
        ("offset", 2, 4): [[0, 1, 2, 3], [3, 0, 1, 2], [4, 5, 6, 7], [7, 4, 5, 6]],
        ("offset", 2, 3): [[0, 1, 2], [2, 0, 1], [3, 4, 5], [5, 3, 4]],
        ("offset", 3, 3): [[0, 1, 2], [2, 0, 1], [1, 2, 0]],
    }

    def test_raid10_as_drawn(self):
        for (arrangement, copies, disks), rows in self.RAID10.items():
            chunks = sum(len(r) for r in rows) // copies
            section = -(-chunks // disks)
            places = [(c, striper.raid10_copies(arrangement, disks, copies, c, section)) for c in range(chunks)]
            with self.subTest(arrangement=arrangement, copies=copies, disks=disks):
                self.assertEqual(grid_of(places, len(rows), disks), rows)

    def test_md_names(self):
        self.assertEqual(striper.raid10_layout("n2"), ("near", 2))
        self.assertEqual(striper.raid10_layout("f2"), ("far", 2))
        self.assertEqual(striper.raid10_layout("o3"), ("offset", 3))
        for bad in ("x2", "n", "near", "f2x"):
            with self.subTest(name=bad), self.assertRaises(ValueError):
                striper.raid10_layout(bad)

    def test_raid0_zones_as_drawn(self):
        # Members of 2, 4 and 3 blocks: 6 blocks over all three, then 2 over the two larger
        # members, then 1 on the largest alone.
        zones = striper.zones([2, 4, 3])
        self.assertEqual(zones, [(0, 0, 2, [0, 1, 2]), (6, 2, 1, [1, 2]), (8, 3, 1, [1])])
        places = [(c, [striper.zone_place(zones, c)]) for c in range(9)]
        self.assertEqual(grid_of(places, 4, 3), [[0, 1, 2], [3, 4, 5], [None, 6, 7], [None, 8, None]])
        with self.assertRaises(ValueError):
            striper.zone_place(zones, 9)


# RAID 6 on five disks, stripes 0 to 4: "P", "Q" and the volume's data block numbers.
RAID6_TABLES_5 = {
    "left-asymmetric": [["Q", 0, 1, 2, "P"], [3, 4, 5, "P", "Q"], [6, 7, "P", "Q", 8], [9, "P", "Q", 10, 11],
                        ["P", "Q", 12, 13, 14]],
    "right-asymmetric": [["P", "Q", 0, 1, 2], [3, "P", "Q", 4, 5], [6, 7, "P", "Q", 8], [9, 10, 11, "P", "Q"],
                         ["Q", 12, 13, 14, "P"]],
    "left-symmetric": [["Q", 0, 1, 2, "P"], [3, 4, 5, "P", "Q"], [7, 8, "P", "Q", 6], [11, "P", "Q", 9, 10],
                       ["P", "Q", 12, 13, 14]],
    "right-symmetric": [["P", "Q", 0, 1, 2], [5, "P", "Q", 3, 4], [7, 8, "P", "Q", 6], [9, 10, 11, "P", "Q"],
                        ["Q", 12, 13, 14, "P"]],
    "parity-first": [["P", "Q", 3 * k, 3 * k + 1, 3 * k + 2] for k in range(5)],
    "parity-last": [[3 * k, 3 * k + 1, 3 * k + 2, "P", "Q"] for k in range(5)],
    "left-asymmetric-6": [[0, 1, 2, "P", "Q"], [3, 4, "P", 5, "Q"], [6, "P", 7, 8, "Q"], ["P", 9, 10, 11, "Q"],
                          [12, 13, 14, "P", "Q"]],
    "right-asymmetric-6": [["P", 0, 1, 2, "Q"], [3, "P", 4, 5, "Q"], [6, 7, "P", 8, "Q"], [9, 10, 11, "P", "Q"],
                           ["P", 12, 13, 14, "Q"]],
    "left-symmetric-6": [[0, 1, 2, "P", "Q"], [4, 5, "P", 3, "Q"], [8, "P", 6, 7, "Q"], ["P", 9, 10, 11, "Q"],
                         [12, 13, 14, "P", "Q"]],
    "right-symmetric-6": [["P", 0, 1, 2, "Q"], [5, "P", 3, 4, "Q"], [7, 8, "P", 6, "Q"], [9, 10, 11, "P", "Q"],
                          ["P", 12, 13, 14, "Q"]],
    "parity-first-6": [["P", 3 * k, 3 * k + 1, 3 * k + 2, "Q"] for k in range(5)],
}

# Where Q's index of a data block is not its place j in the stripe: the index on each disk.
Q_INDEXES_5 = {
    ("left-asymmetric", 2): [1, 2, None, None, 0],
    ("left-asymmetric", 3): [2, None, None, 0, 1],
    ("right-asymmetric", 1): [2, None, None, 0, 1],
    ("left-symmetric-6", 1): [0, 1, None, 2, None],
    ("right-symmetric-6", 2): [0, 1, None, 2, None],
    ("left-symmetric", 2): [1, 2, None, None, 0],  # here the index is j, as in every symmetric stripe
}


def gf_mul(a, b):
    """GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1: shift and add, bit by bit."""
    product = 0
    while b:
        if b & 1:
            product ^= a
        a <<= 1
        if a & 0x100:
            a ^= 0x11D
        b >>= 1
    return product


def gf_pow2(i):
    g = 1
    for _ in range(i):
        g = gf_mul(g, 2)
    return g


def q_index_walk(disks, p, q):
    """Q's index of each disk: walking from the disk after Q round to Q, counting data disks."""
    index, i = {}, 0
    for step in range(1, disks):
        disk = (q + step) % disks
        if disk != p:
            index[disk] = i
            i += 1
    return index


class Raid6PlacementTest(unittest.TestCase):
    def test_five_disks_as_drawn(self):
        self.assertEqual(set(RAID6_TABLES_5), set(striper.RAID6_LAYOUTS))
        for layout, rows in RAID6_TABLES_5.items():
            for k, expected in enumerate(rows):
                p, q, data = striper.raid6_stripe_disks(layout, 5, k)
                row = [None] * 5
                row[p], row[q] = "P", "Q"
                for j, disk in enumerate(data):
                    row[disk] = 3 * k + j
                with self.subTest(layout=layout, stripe=k):
                    self.assertEqual(row, expected)

    def test_q_index_as_drawn(self):
        for (layout, k), expected in Q_INDEXES_5.items():
            p, q, data = striper.raid6_stripe_disks(layout, 5, k)
            row = [None] * 5
            for disk, i in zip(data, striper.q_indexes(5, q, data)):
                row[disk] = i
            with self.subTest(layout=layout, stripe=k):
                self.assertEqual(row, expected)

    def test_every_stripe_places_each_block_once(self):
        for layout in striper.RAID6_LAYOUTS:
            for disks in range(4, 9):
                for k in range(3 * disks):
                    p, q, data = striper.raid6_stripe_disks(layout, disks, k, delay=2)
                    with self.subTest(layout=layout, disks=disks, stripe=k):
                        self.assertEqual(sorted([p, q, *data]), list(range(disks)))
                        walk = q_index_walk(disks, p, q)
                        self.assertEqual(striper.q_indexes(disks, q, data), [walk[d] for d in data])

    def test_delay_keeps_p_and_q_for_a_run(self):
        for k in range(48):
            with self.subTest(stripe=k):
                self.assertEqual(striper.raid6_stripe_disks("right-symmetric", 6, k, delay=16)[:2],
                                 (k // 16, k // 16 + 1))

    def test_gf_by_hand(self):
        # g^8 = x^8 = x^4 + x^3 + x^2 + 1 = 0x1d; 0x80 * 2 wraps the same way.
        self.assertEqual([gf_pow2(i) for i in range(10)], [1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80, 0x1D, 0x3A])
        self.assertEqual(gf_pow2(255), 1)  # g generates the whole multiplicative group
        self.assertEqual(len({gf_pow2(i) for i in range(255)}), 255)
        p, q = striper.syndromes([bytes([0x00, 0x01]), bytes([0x80, 0x03])], [0, 1])
        self.assertEqual(p, bytes([0x80, 0x02]))
        self.assertEqual(q, bytes([0x1D, 0x01 ^ 0x06]))

    def test_one_block_not_zero(self):
        # Every data block zero but one, D: P = D and Q = g^i D, i its index in Q.
        block = bytes(range(256)) * 2
        for layout in striper.RAID6_LAYOUTS:
            for disks in (4, 5, 7):
                data_blocks = disks - 2
                for k in range(disks):
                    for j in range(data_blocks):
                        volume = bytearray(disks * data_blocks * len(block))
                        at = (k * data_blocks + j) * len(block)
                        volume[at:at + len(block)] = block
                        with self.subTest(layout=layout, disks=disks, stripe=k, j=j), \
                                tempfile.TemporaryDirectory(prefix="striper-") as d:
                            source = os.path.join(d, "v")
                            with open(source, "wb") as f:
                                f.write(volume)
                            members = [os.path.join(d, f"m{n}") for n in range(disks)]
                            striper.stripe_file(source, members, layout, 1, level=6)
                            p, q, data = striper.raid6_stripe_disks(layout, disks, k)
                            i = q_index_walk(disks, p, q)[data[j]]
                            at = k * len(block)
                            self.assertEqual(read(members[p])[at:at + len(block)], block)
                            self.assertEqual(read(members[q])[at:at + len(block)],
                                             bytes(gf_mul(gf_pow2(i), b) for b in block))


def isal():
    name = ctypes.util.find_library("isal")
    return ctypes.CDLL(name) if name else None


class IsalSyndromesTest(unittest.TestCase):
    """ISA-L's pq_gen (GF(2^8) with 0x11d, Q = sum of 2^i D_i over its sources in order) given
    each stripe's data blocks in Q's index order: the P and Q it makes are the striper's."""

    def pq_gen(self, lib, blocks):
        size = len(blocks[0])
        keep, pointers = [], (ctypes.c_void_p * (len(blocks) + 2))()
        for n, b in enumerate([*blocks, bytes(size), bytes(size)]):
            raw = ctypes.create_string_buffer(size + 64)  # pq_gen wants 32-byte aligned vectors
            address = ctypes.addressof(raw) + (-ctypes.addressof(raw)) % 64
            ctypes.memmove(address, b, size)
            keep.append(raw)
            pointers[n] = address
        self.assertEqual(lib.pq_gen(len(blocks) + 2, size, pointers), 0)
        return ctypes.string_at(pointers[len(blocks)], size), ctypes.string_at(pointers[len(blocks) + 1], size)

    def test_every_layout(self):
        lib = isal()
        if lib is None:
            self.skipTest("no libisal (libisal-dev) here")
        with tempfile.TemporaryDirectory(prefix="striper-") as d:
            source = os.path.join(d, "v")
            for layout in striper.RAID6_LAYOUTS:
                for disks in range(4, 9):
                    with self.subTest(layout=layout, disks=disks):
                        write_volume(source, (disks - 2) * 2 * 512 * 9, disks)
                        members = [os.path.join(d, f"m{n}") for n in range(disks)]
                        stripes = striper.stripe_file(source, members, layout, 2, level=6)
                        contents = [read(m) for m in members]
                        for k in range(stripes):
                            p, q, data = striper.raid6_stripe_disks(layout, disks, k)
                            index = q_index_walk(disks, p, q)
                            ordered = sorted(data, key=lambda disk: index[disk])
                            blocks = [c[k * 1024:(k + 1) * 1024] for c in contents]
                            self.assertEqual(self.pq_gen(lib, [blocks[disk] for disk in ordered]),
                                             (blocks[p], blocks[q]), f"stripe {k}")


class LevelsRoundTripTest(unittest.TestCase):
    """Every level and layout written and read back: the volume whole, zeros after it, each
    member `start` junk sectors + its data area + `tail` junk sectors long."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="striper-")
        self.addCleanup(self.dir.cleanup)
        self.source = os.path.join(self.dir.name, "volume")

    def stripe(self, case, volume_bytes, seed, **options):
        disks, block, starts, tail = case
        volume = write_volume(self.source, volume_bytes, seed)
        members = [os.path.join(self.dir.name, f"m{i}") for i in range(disks)]
        rows = striper.stripe_file(self.source, members, options.pop("layout", None), block,
                                   options.pop("delay", 1), starts, seed, tail, **options)
        return volume, members, rows

    def check_back(self, volume, back):
        self.assertGreaterEqual(len(back), len(volume))
        self.assertEqual(back[:len(volume)], volume)
        self.assertEqual(back[len(volume):], bytes(len(back) - len(volume)))

    def check_sizes(self, members, starts, areas, tail, seed):
        starts = starts if isinstance(starts, list) else [starts] * len(members)
        for i, path in enumerate(members):
            content = read(path)
            self.assertEqual(len(content), (starts[i] + areas[i] + tail) * striper.SECTOR, path)
            self.assertEqual(content[:starts[i] * striper.SECTOR], striper.junk(seed, i, starts[i]))
            self.assertEqual(content[(starts[i] + areas[i]) * striper.SECTOR:],
                             striper.junk(seed, len(members) + i, tail))

    def test_raid0(self):
        for disks in range(2, 7):
            for block, starts, tail in ((1, 0, 0), (4, 3, 2), (2, list(range(disks)), 1)):
                with self.subTest(disks=disks, block=block):
                    size = (disks * block * 11 + 1) * striper.SECTOR - 100  # the last row partial
                    volume, members, rows = self.stripe((disks, block, starts, tail), size, disks, level=0)
                    self.assertEqual(rows, 12)
                    self.check_sizes(members, starts, [rows * block] * disks, tail, disks)
                    self.check_back(volume, striper.destripe(members, rows, None, block, 1, starts, level=0))
                    # Chunk c on disk c mod N, row c // N.
                    for c in (0, 1, disks, 5 * disks + 1):
                        at = (members[c % disks], c // disks)
                        s0 = starts if isinstance(starts, int) else starts[c % disks]
                        got = read(at[0])[(s0 + at[1] * block) * 512:(s0 + at[1] * block + block) * 512]
                        self.assertEqual(got, volume[c * block * 512:(c + 1) * block * 512])

    def test_raid0_zones(self):
        for sizes, block in (([8, 16, 12], 2), ([20, 20, 5, 9], 1), ([6, 9], 3), ([4, 8, 12, 16, 20, 24], 4)):
            with self.subTest(sizes=sizes, block=block):
                capacity = sum(s // block for s in sizes) * block
                volume, members, rows = self.stripe((len(sizes), block, 2, 1), capacity * 512 - 7, 3, level=0,
                                                    sizes=sizes)
                self.check_sizes(members, 2, sizes, 1, 3)
                back = striper.destripe(members, rows, None, block, 1, 2, level=0, sizes=sizes)
                self.assertEqual(len(back), capacity * 512)
                self.check_back(volume, back)
        with self.assertRaises(ValueError):  # does not fit
            self.stripe((2, 1, 0, 0), 13 * 512, 1, level=0, sizes=[6, 6])

    def test_raid1(self):
        for disks in range(2, 5):
            with self.subTest(disks=disks):
                volume, members, rows = self.stripe((disks, 2, [7 * d for d in range(disks)], 3), 9000, disks,
                                                    level=1)
                self.assertEqual(rows, 9)
                self.check_sizes(members, [7 * d for d in range(disks)], [18] * disks, 3, disks)
                self.check_back(volume, striper.destripe(members, rows, None, 2, 1, [7 * d for d in range(disks)],
                                                         level=1))
                with open(members[-1], "r+b") as f:  # the last mirror's block 4 changed
                    f.seek((7 * (disks - 1) + 4 * 2) * 512 + 100)
                    f.write(bytes([volume[4 * 1024 + 100] ^ 1]))
                with self.assertRaises(striper.CopiesDiffer):
                    striper.destripe(members, rows, None, 2, 1, [7 * d for d in range(disks)], level=1)

    def test_raid10(self):
        for arrangement in striper.ARRANGEMENTS:
            for copies in (2, 3):
                for disks in range(copies, 7):
                    with self.subTest(arrangement=arrangement, copies=copies, disks=disks):
                        volume, members, rows = self.stripe((disks, 2, 5, 2), 37 * 1024 + 300, disks, level=10,
                                                            copies=copies, arrangement=arrangement)
                        self.check_sizes(members, 5, [rows * 2] * disks, 2, disks)
                        back = striper.destripe(members, rows, None, 2, 1, 5, level=10, copies=copies,
                                                arrangement=arrangement)
                        self.check_back(volume, back)
                        # md's name for the same layout writes the same bytes.
                        again = [read(m) for m in members]
                        self.stripe((disks, 2, 5, 2), 37 * 1024 + 300, disks, level=10,
                                    layout=f"{arrangement[0]}{copies}")
                        self.assertEqual([read(m) for m in members], again)
                        # Every copy is read: one copy changed is seen.
                        chunk = 17
                        disk, row = striper.raid10_copies(arrangement, disks, copies, chunk, rows // copies)[-1]
                        with open(members[disk], "r+b") as f:
                            f.seek((5 + row * 2) * 512 + 10)
                            f.write(b"\xff")
                        with self.assertRaises(striper.CopiesDiffer):
                            striper.destripe(members, rows, None, 2, 1, 5, level=10, copies=copies,
                                             arrangement=arrangement)

    def test_raid10_refuses_what_md_refuses(self):
        for copies, disks, arrangement in ((3, 2, "near"), (1, 4, "far"), (5, 4, "offset")):
            with self.subTest(copies=copies, disks=disks), self.assertRaises(ValueError):
                self.stripe((disks, 2, 0, 0), 4096, 1, level=10, copies=copies, arrangement=arrangement)

    def test_raid6(self):
        for layout in striper.RAID6_LAYOUTS:
            for disks in range(4, 9):
                delay = 1 if disks % 2 else 3
                block = 1 + disks % 3
                with self.subTest(layout=layout, disks=disks, delay=delay):
                    stripe_sectors = block * (disks - 2)
                    size = (stripe_sectors * 13 + 1) * 512 + 50
                    volume, members, stripes = self.stripe((disks, block, [d * 3 for d in range(disks)], 1), size,
                                                           disks, level=6, layout=layout, delay=delay)
                    self.assertEqual(stripes, 14)
                    self.check_sizes(members, [d * 3 for d in range(disks)], [stripes * block] * disks, 1, disks)
                    self.check_back(volume, striper.destripe(members, stripes, layout, block, delay,
                                                             [d * 3 for d in range(disks)], level=6))
                    self.check_p_and_q(members, layout, disks, block, delay, [d * 3 for d in range(disks)], stripes)

    def check_p_and_q(self, members, layout, disks, block, delay, starts, stripes):
        """On every stripe, byte by byte: P the XOR of the data, Q the sum of g^i D_i."""
        contents = [read(m) for m in members]
        size = block * 512
        for k in range(stripes):
            p, q, data = striper.raid6_stripe_disks(layout, disks, k, delay)
            index = q_index_walk(disks, p, q)
            blocks = {d: contents[d][(starts[d] + k * block) * 512:][:size] for d in range(disks)}
            want_p, want_q = bytearray(size), bytearray(size)
            for d in data:
                g = gf_pow2(index[d])
                for n, b in enumerate(blocks[d]):
                    want_p[n] ^= b
                    want_q[n] ^= gf_mul(g, b)
            self.assertEqual(blocks[p], bytes(want_p), f"P of stripe {k}")
            self.assertEqual(blocks[q], bytes(want_q), f"Q of stripe {k}")

    def test_linear(self):
        for sizes in ([10, 30], [7, 1, 20], [16, 16, 3, 40]):
            with self.subTest(sizes=sizes):
                volume, members, rows = self.stripe((len(sizes), 1, 4, 2), (sum(sizes) - 2) * 512 + 9, 5,
                                                    level="linear", sizes=sizes)
                self.check_sizes(members, 4, sizes, 2, 5)
                back = striper.destripe(members, rows, None, 1, 1, 4, level="linear", sizes=sizes)
                self.assertEqual(len(back), sum(sizes) * 512)
                self.check_back(volume, back)
                # Each member holds its own stretch of the volume.
                first = 0
                for member, size in zip(members, sizes):
                    self.assertEqual(read(member)[4 * 512:][:size * 512].rstrip(b"\0"),
                                     volume[first * 512:(first + size) * 512].rstrip(b"\0"))
                    first += size
        with self.assertRaises(ValueError):
            self.stripe((2, 1, 0, 0), 41 * 512, 1, level="linear", sizes=[20, 20])
        # Without sizes: members of equal size, whole blocks, enough for the volume.
        volume, members, rows = self.stripe((3, 2, 0, 0), 100 * 512, 6, level="linear")
        self.assertEqual(rows, 17)
        self.check_sizes(members, 0, [34] * 3, 0, 6)
        self.check_back(volume, striper.destripe(members, rows, None, 2, 1, 0, level="linear", sizes=[34] * 3))

    def test_options_that_do_not_apply(self):
        # (members, options)
        cases = [(4, {"level": 0, "delay": 2}), (4, {"level": 10, "delay": 16}), (4, {"level": 1, "sizes": [4, 4]}),
                 (4, {"level": 0, "layout": "ls"}), (4, {"level": 6, "layout": "left"}), (4, {"level": 7}),
                 (3, {"level": 6, "layout": "ls"}), (1, {"level": 0}), (1, {"level": 1})]
        for disks, options in cases:
            with self.subTest(disks=disks, options=options), self.assertRaises(ValueError):
                self.stripe((disks, 1, 0, 0), 4096, 1, **options)


class LevelsCommandLineTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="striper-")
        self.addCleanup(self.dir.cleanup)
        self.source = os.path.join(self.dir.name, "volume")
        self.volume = write_volume(self.source, 50 * 512 + 3, 11)
        self.script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "striper.py")

    def members(self, n, name="m"):
        return [os.path.join(self.dir.name, f"{name}{i}") for i in range(n)]

    def test_same_as_the_api(self):
        # (command line options, stripe_file keywords)
        cases = [
            (["--level", "0", "--block", "2", "--sizes", "8,20,24"], {"level": 0, "block": 2, "sizes": [8, 20, 24]}),
            (["--level", "1"], {"level": 1}),
            (["--level", "10", "--layout", "o2", "--block", "4"],
             {"level": 10, "block": 4, "copies": 2, "arrangement": "offset"}),
            (["--level", "10", "--copies", "3", "--arrangement", "far", "--block", "1"],
             {"level": 10, "copies": 3, "arrangement": "far"}),
            (["--level", "6", "--layout", "left-symmetric-6", "--block", "2", "--delay", "3"],
             {"level": 6, "layout": "left-symmetric-6", "block": 2, "delay": 3}),
            (["--level", "linear", "--sizes", "30,40,1"], {"level": "linear", "sizes": [30, 40, 1]}),
        ]
        for argv, options in cases:
            with self.subTest(argv=argv):
                disks = 3 if "--sizes" in argv else 4
                cli, api = self.members(disks, "c"), self.members(disks, "a")
                striper.main([self.source, *cli, *argv, "--start", "1,2,3" if len(cli) == 3 else "9", "--seed", "4",
                              "--tail", "2"])
                layout = options.pop("layout", None)
                striper.stripe_file(self.source, api, layout, options.pop("block", 1), options.pop("delay", 1),
                                    [1, 2, 3] if len(api) == 3 else 9, 4, 2, **options)
                self.assertEqual([read(m) for m in cli], [read(m) for m in api])

    def test_script_says_what_it_wrote_or_why_not(self):
        import subprocess
        ok = subprocess.run([sys.executable, self.script, self.source, *self.members(4), "--level", "10",
                             "--layout", "n2", "--block", "1"], capture_output=True, text=True, timeout=60)
        self.assertEqual((ok.returncode, ok.stdout), (0, "26 rows\n"), ok.stderr)
        for argv, message in ((["--level", "6", "--block", "1"], "needs --layout"),
                              (["--level", "10", "--copies", "5", "--block", "1"], "5 copies on 4 disks"),
                              (["--level", "0"], "needs --block"),
                              (["--level", "linear", "--sizes", "1,1,1,1"], "does not fit")):
            with self.subTest(argv=argv):
                bad = subprocess.run([sys.executable, self.script, self.source, *self.members(4), *argv],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(bad.returncode, 2)
                self.assertIn(message, bad.stderr)
                self.assertNotIn("Traceback", bad.stderr)


if __name__ == "__main__":
    unittest.main()
