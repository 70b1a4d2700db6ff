#!/usr/bin/env python3
"""A test-only RAID 5 striper: writes the member images of an array from a volume image.

Written from the published definitions of the layouts (Linux md's four classic layouts,
RAID 4's parity-first and parity-last, delayed parity), never from the product's code, so that
the product's reading of an array is checked against an independent writing of it.

N members, blocks of B sectors, striped area from sector S of each member. Stripe k is the
k-th block of every member; it holds one parity block and N - 1 data blocks; data block j of
stripe k is block k(N - 1) + j of the volume. With a delay of D stripes, the parity disk is
that of stripe floor(k / D).

    layout              parity disk p of stripe k    disk of data block j
    left-asymmetric     N - 1 - (k mod N)            j if j < p, else j + 1
    right-asymmetric    k mod N                      j if j < p, else j + 1
    left-symmetric      N - 1 - (k mod N)            (p + 1 + j) mod N
    right-symmetric     k mod N                      (p + 1 + j) mod N
    parity-first        0                            j + 1
    parity-last         N - 1                        j

Before its striped area each member holds `start` sectors of random bytes (fixed seed): what
a partition table or md's metadata leaves there, which never XORs to zero, so that finding
where agreement begins is a real search. The volume's last stripe is padded with zeros.

Command line (for scripts that need an array without Python around them):
    striper.py SOURCE --layout NAME --block B [--delay D] [--start S | --start S0,S1,...]
               [--seed N] [--tail SECTORS] MEMBER0 MEMBER1 ...
"""

import argparse
import random
import sys

SECTOR = 512

LAYOUTS = (
    "left-asymmetric",
    "right-asymmetric",
    "left-symmetric",
    "right-symmetric",
    "parity-first",
    "parity-last",
)
ALIASES = {"la": "left-asymmetric", "ra": "right-asymmetric", "ls": "left-symmetric", "rs": "right-symmetric"}


def layout_name(name):
    """Returns the full name of a layout given by its full or its short name."""
    full = ALIASES.get(name, name)
    if full not in LAYOUTS:
        raise ValueError(f"unknown layout {name!r}")
    return full


def parity_disk(layout, disks, stripe, delay=1):
    """Returns the disk that holds the parity block of a stripe."""
    k = stripe // delay
    if layout in ("left-asymmetric", "left-symmetric"):
        return disks - 1 - (k % disks)
    if layout in ("right-asymmetric", "right-symmetric"):
        return k % disks
    if layout == "parity-first":
        return 0
    if layout == "parity-last":
        return disks - 1
    raise ValueError(f"unknown layout {layout!r}")


def data_disk(layout, disks, parity, j):
    """Returns the disk of data block j of a stripe whose parity is on disk `parity`."""
    if layout in ("left-symmetric", "right-symmetric"):
        return (parity + 1 + j) % disks
    if layout == "parity-first":
        return j + 1
    if layout == "parity-last":
        return j
    return j if j < parity else j + 1


def stripe_disks(layout, disks, stripe, delay=1):
    """Returns (parity disk, [disk of data block 0, 1, ...]) for one stripe."""
    p = parity_disk(layout, disks, stripe, delay)
    return p, [data_disk(layout, disks, p, j) for j in range(disks - 1)]


def junk(seed, member, sectors):
    """Returns the random bytes that stand before (or after) a member's striped area."""
    return random.Random(f"{seed}/{member}").randbytes(sectors * SECTOR)


def stripe_file(source, members, layout, block, delay=1, starts=0, seed=0, tail=0):
    """Writes the members of an array holding the volume `source` (a path).

    `members` are the output paths in disk order, `starts` one start sector for all or one
    per member, `tail` sectors of random bytes written after each member's striped area.
    Returns the number of stripes written."""
    layout = layout_name(layout)
    disks = len(members)
    if disks < 3:
        raise ValueError("a RAID 5 array has at least three members")
    if isinstance(starts, int):
        starts = [starts] * disks
    if len(starts) != disks:
        raise ValueError(f"{len(starts)} starts for {disks} members")
    block_bytes = block * SECTOR
    stripe_bytes = block_bytes * (disks - 1)
    outputs = [open(path, "wb") for path in members]
    try:
        for i, out in enumerate(outputs):
            out.write(junk(seed, i, starts[i]))
        stripes = 0
        with open(source, "rb") as volume:
            while True:
                data = volume.read(stripe_bytes)
                if not data:
                    break
                data = data.ljust(stripe_bytes, b"\0")
                blocks = [data[j * block_bytes:(j + 1) * block_bytes] for j in range(disks - 1)]
                parity = 0
                for b in blocks:
                    parity ^= int.from_bytes(b, "little")
                p, where = stripe_disks(layout, disks, stripes, delay)
                row = [b""] * disks
                row[p] = parity.to_bytes(block_bytes, "little")
                for j, disk in enumerate(where):
                    row[disk] = blocks[j]
                for out, b in zip(outputs, row):
                    out.write(b)
                stripes += 1
        for i, out in enumerate(outputs):
            out.write(junk(seed, disks + i, tail))
    finally:
        for out in outputs:
            out.close()
    return stripes


def main(argv):
    parser = argparse.ArgumentParser(description="Stripes a volume image into RAID 5 members.")
    parser.add_argument("source")
    parser.add_argument("members", nargs="+")
    parser.add_argument("--layout", required=True)
    parser.add_argument("--block", type=int, required=True, help="sectors of 512 bytes")
    parser.add_argument("--delay", type=int, default=1)
    parser.add_argument("--start", default="0", help="S, or S0,S1,... one per member")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--tail", type=int, default=0, help="sectors of junk after the stripes")
    args = parser.parse_args(argv)
    starts = [int(s) for s in args.start.split(",")]
    stripes = stripe_file(args.source, args.members, args.layout, args.block, args.delay,
                          starts[0] if len(starts) == 1 else starts, args.seed, args.tail)
    return stripes


if __name__ == "__main__":
    print(f"{main(sys.argv[1:])} stripes")
