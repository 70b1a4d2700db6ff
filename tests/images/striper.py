#!/usr/bin/env python3
"""A test-only striper: writes the member images of an array from a volume image, at every
common level (RAID 5 by default; RAID 0, 1, 10, 6 and spans), and reads them back.

Written from the published definitions of the layouts (Linux md's four classic layouts,
RAID 4's parity-first and parity-last, delayed parity; md's RAID 0, 1, 10, 6 and linear),
never from the product's code, so that the product's reading of an array is checked against an
independent writing of it.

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

The other levels, volume chunk c (a block of B sectors), N members:
    RAID 0       chunk c on disk c mod N, row floor(c / N); with members of different sizes
                 (md's multi-zone RAID 0) the rows past the smallest member continue over the
                 larger members alone, zone by zone.
    RAID 1       every member holds the whole volume.
    RAID 10      near n: copy r of chunk c is chunk p = c n + r of a RAID 0 over the N disks;
                 far f: each member cut into f sections, section r holding the RAID 0 rows
                 shifted r disks on; offset o: each RAID 0 row followed by o - 1 copies of
                 itself, each shifted one more disk on.
    RAID 6       P the XOR of the N - 2 data blocks, Q = sum of g^i D_i over GF(2^8)
                 (x^8 + x^4 + x^3 + x^2 + 1, g = 2), i counting the data disks in disk order
                 from the one after Q, wrapping round (j itself in the symmetric layouts):
        layout              P disk p of stripe k    Q disk                  data block j
        left-asymmetric     N - 1 - (k mod N)       p + 1, 0 if p = N - 1   ascending, past P and Q
        right-asymmetric    k mod N                 as above                as above
        left-symmetric      N - 1 - (k mod N)       (p + 1) mod N           (p + 2 + j) mod N
        right-symmetric     k mod N                 (p + 1) mod N           (p + 2 + j) mod N
        parity-first        0                       1                       j + 2
        parity-last         N - 2                   N - 1                   j
        NAME-6              RAID 5's NAME over the first N - 1 disks, Q on disk N - 1
    linear       the members' data areas one after the other (spans, JBOD).
Every level keeps the junk before and after the data areas; delay applies to RAID 5 and 6.

Command line (for scripts that need an array without Python around them):
    striper.py SOURCE [--level 5|0|1|10|6|linear] [--layout NAME] [--block B] [--delay D]
               [--copies N] [--arrangement near|far|offset] [--sizes S0,S1,...]
               [--start S | --start S0,S1,...] [--seed N] [--tail SECTORS] MEMBER0 MEMBER1 ...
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


# RAID 6 -------------------------------------------------------------------------------------

# The "-6" layouts: the RAID 5 layout of that name over the first N - 1 disks, Q on the last.
RAID6_LAYOUTS = LAYOUTS + (
    "left-asymmetric-6",
    "right-asymmetric-6",
    "left-symmetric-6",
    "right-symmetric-6",
    "parity-first-6",
)


def raid6_layout_name(name):
    """Returns the full name of a RAID 6 layout given by its full or its short name."""
    full = ALIASES.get(name, name)
    if full not in RAID6_LAYOUTS:
        raise ValueError(f"unknown RAID 6 layout {name!r}")
    return full


def raid6_stripe_disks(layout, disks, stripe, delay=1):
    """Returns (P disk, Q disk, [disk of data block 0, 1, ...]) for one RAID 6 stripe."""
    if layout.endswith("-6"):
        p, data = stripe_disks(layout[:-2], disks - 1, stripe, delay)
        return p, disks - 1, data
    k = stripe // delay
    if layout == "parity-first":
        return 0, 1, [j + 2 for j in range(disks - 2)]
    if layout == "parity-last":
        return disks - 2, disks - 1, list(range(disks - 2))
    p = disks - 1 - (k % disks) if layout.startswith("left") else k % disks
    q = (p + 1) % disks
    if layout.endswith("-symmetric"):
        return p, q, [(p + 2 + j) % disks for j in range(disks - 2)]
    return p, q, [d for d in range(disks) if d not in (p, q)]


def q_indexes(disks, q, data):
    """Returns the index i of each data block in Q: its data disk's rank counting in disk order
    from the disk after Q and wrapping round."""
    order = sorted(data, key=lambda d: (d - q - 1) % disks)
    return [order.index(d) for d in data]


def _times_g(x, low, high):
    """Multiplies every byte packed in the integer x by g = 2 in GF(2^8) (polynomial 0x11d):
    a left shift within the byte, and 0x1d added where its top bit fell out."""
    return ((x & low) << 1) ^ (((x >> 7) & high) * 0x1D)


def syndromes(blocks, indexes):
    """Returns (P, Q) of data blocks of equal size, block n having index indexes[n] in Q."""
    size = len(blocks[0])
    low = int.from_bytes(b"\x7f" * size, "little")
    high = int.from_bytes(b"\x01" * size, "little")
    by_index = dict(zip(indexes, blocks))
    p = q = 0
    # Horner's rule from the highest index down: Q = (...(D_top g + D_top-1) g + ...) g + D_0.
    for i in range(max(indexes), -1, -1):
        d = int.from_bytes(by_index.get(i, bytes(size)), "little")
        p ^= d
        q = _times_g(q, low, high) ^ d
    return p.to_bytes(size, "little"), q.to_bytes(size, "little")


# RAID 10 ------------------------------------------------------------------------------------

ARRANGEMENTS = ("near", "far", "offset")


def raid10_layout(name):
    """Returns (arrangement, copies) from md's name of a RAID 10 layout: n2, f2, o3..."""
    arrangement = {"n": "near", "f": "far", "o": "offset"}.get(name[:1])
    if arrangement is None or not name[1:].isdigit():
        raise ValueError(f"unknown RAID 10 layout {name!r} (n2, f2, o2, n3...)")
    return arrangement, int(name[1:])


def raid10_copies(arrangement, disks, copies, chunk, section_rows):
    """Returns [(disk, row of the member's data area)] of every copy of a chunk, copy 0 first.
    `section_rows` is the rows of one far section (unused by the other arrangements)."""
    if arrangement == "near":
        return [((chunk * copies + r) % disks, (chunk * copies + r) // disks) for r in range(copies)]
    if arrangement == "far":
        return [((chunk + r) % disks, r * section_rows + chunk // disks) for r in range(copies)]
    if arrangement == "offset":
        return [((chunk + r) % disks, (chunk // disks) * copies + r) for r in range(copies)]
    raise ValueError(f"unknown RAID 10 arrangement {arrangement!r}")


# RAID 0 of members of different sizes -------------------------------------------------------


def zones(rows_of_member):
    """md's multi-zone RAID 0: returns [(first chunk, first row, rows, [disks])], one zone per
    distinct member size, each zone striped over the members that reach into it."""
    result = []
    chunk = row = 0
    for end in sorted(set(rows_of_member)):
        if end <= row:
            continue
        disks = [d for d, rows in enumerate(rows_of_member) if rows >= end]
        result.append((chunk, row, end - row, disks))
        chunk += (end - row) * len(disks)
        row = end
    return result


def zone_place(zone_list, chunk):
    """Returns (disk, row) of a chunk of a multi-zone RAID 0."""
    for first, row, rows, disks in zone_list:
        if chunk < first + rows * len(disks):
            at = chunk - first
            return disks[at % len(disks)], row + at // len(disks)
    raise ValueError(f"chunk {chunk} is past the array's end")


# Writing ------------------------------------------------------------------------------------

LEVELS = ("5", "0", "1", "10", "6", "linear")


def _level(level):
    level = str(level)
    if level not in LEVELS:
        raise ValueError(f"unknown level {level!r} ({', '.join(LEVELS)})")
    return level


def _per_member(starts, disks):
    if isinstance(starts, int):
        starts = [starts] * disks
    if len(starts) != disks:
        raise ValueError(f"{len(starts)} starts for {disks} members")
    return list(starts)


def stripe_file(source, members, layout=None, block=1, delay=1, starts=0, seed=0, tail=0, *, level=5,
                copies=2, arrangement="near", sizes=None):
    """Writes the members of an array holding the volume `source` (a path).

    `members` are the output paths in disk order, `starts` one start sector for all or one
    per member, `tail` sectors of random bytes written after each member's data area.
    `level` is 5 (the default), 0, 1, 10, 6 or "linear"; `layout` names RAID 5's and 6's layout
    (for RAID 10, md's n2, f2, o2... in place of `copies` and `arrangement`); `sizes` gives each
    member's data area in sectors for a RAID 0 of members of different sizes and for spans.
    Returns the number of stripes (RAID 5 and 6) or rows of `block` sectors in the longest
    member's data area (the other levels)."""
    level = _level(level)
    disks = len(members)
    starts = _per_member(starts, disks)
    if delay != 1 and level not in ("5", "6"):
        raise ValueError("a delay applies to RAID 5 and 6 only")
    if sizes is not None and level not in ("0", "linear"):
        raise ValueError("member sizes apply to RAID 0 and spans only")
    if layout is not None and level not in ("5", "6", "10"):
        raise ValueError("a layout applies to RAID 5, 6 and 10 only")
    if block < 1 or delay < 1:
        raise ValueError("the block and the delay are at least 1")
    if level in ("5", "6"):
        return _stripe_parity(source, members, level, layout, block, delay, starts, seed, tail)
    with open(source, "rb") as f:
        volume = f.read()
    areas, places = _placements(level, disks, block, len(volume), layout, copies, arrangement, sizes)
    unit = SECTOR if level == "linear" else block * SECTOR
    outputs = [open(path, "wb") for path in members]
    try:
        for i, out in enumerate(outputs):
            out.write(junk(seed, i, starts[i]))
            out.truncate((starts[i] + areas[i]) * SECTOR)  # the data area, zero until written
        for chunk, where in places:
            data = volume[chunk * unit:(chunk + 1) * unit]
            for disk, sector in where:
                outputs[disk].seek((starts[disk] + sector) * SECTOR)
                outputs[disk].write(data)
        for i, out in enumerate(outputs):
            out.seek((starts[i] + areas[i]) * SECTOR)
            out.write(junk(seed, disks + i, tail))
    finally:
        for out in outputs:
            out.close()
    return -(-max(areas) // block)


def _placements(level, disks, block, volume_bytes, layout, copies, arrangement, sizes):
    """Returns (sectors of each member's data area, [(chunk, [(disk, sector in the data area)])])
    for the levels without parity; for spans a "chunk" is one sector."""
    chunks = -(-volume_bytes // (block * SECTOR))
    if level == "linear":
        sectors = -(-volume_bytes // SECTOR)
        if sizes is None:
            each = -(-sectors // disks)
            sizes = [-(-each // block) * block] * disks
        if len(sizes) != disks:
            raise ValueError(f"{len(sizes)} sizes for {disks} members")
        if sectors > sum(sizes):
            raise ValueError(f"a volume of {sectors} sectors does not fit in spans of {sum(sizes)}")
        places = []
        first = 0
        for disk, size in enumerate(sizes):
            places += [(first + s, [(disk, s)]) for s in range(min(size, max(0, sectors - first)))]
            first += size
        return list(sizes), places
    if level == "0" and sizes is not None:
        if len(sizes) != disks:
            raise ValueError(f"{len(sizes)} sizes for {disks} members")
        if disks < 2:
            raise ValueError("a RAID 0 array has at least two members")
        zone_list = zones([size // block for size in sizes])
        capacity = sum(rows * len(ds) for _, _, rows, ds in zone_list)
        if chunks > capacity:
            raise ValueError(f"a volume of {chunks} blocks does not fit in {capacity}")
        places = []
        for c in range(chunks):
            disk, row = zone_place(zone_list, c)
            places.append((c, [(disk, row * block)]))
        return list(sizes), places
    if level == "0":
        if disks < 2:
            raise ValueError("a RAID 0 array has at least two members")
        rows = -(-chunks // disks)
        return [rows * block] * disks, [(c, [(c % disks, (c // disks) * block)]) for c in range(chunks)]
    if level == "1":
        if disks < 2:
            raise ValueError("a RAID 1 array has at least two members")
        return [chunks * block] * disks, [(c, [(d, c * block) for d in range(disks)]) for c in range(chunks)]
    # RAID 10
    if layout is not None:
        arrangement, copies = raid10_layout(layout)
    if arrangement not in ARRANGEMENTS:
        raise ValueError(f"unknown RAID 10 arrangement {arrangement!r}")
    if not 2 <= copies <= disks:
        raise ValueError(f"{copies} copies on {disks} disks: md keeps 2 or more copies, each on its own disk")
    section_rows = -(-chunks // disks)
    rows = {"near": -(-chunks * copies // disks), "far": section_rows * copies,
            "offset": section_rows * copies}[arrangement]
    places = [(c, [(d, r * block) for d, r in raid10_copies(arrangement, disks, copies, c, section_rows)])
              for c in range(chunks)]
    return [rows * block] * disks, places


def _stripe_parity(source, members, level, layout, block, delay, starts, seed, tail):
    """RAID 5 and 6: stripe by stripe, parity (and Q) computed from the stripe's data."""
    disks = len(members)
    if level == "5":
        layout = layout_name(layout)
        if disks < 3:
            raise ValueError("a RAID 5 array has at least three members")
        data_blocks = disks - 1
    else:
        layout = raid6_layout_name(layout)
        if disks < 4:
            raise ValueError("a RAID 6 array has at least four members")
        data_blocks = disks - 2
    block_bytes = block * SECTOR
    stripe_bytes = block_bytes * data_blocks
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
                blocks = [data[j * block_bytes:(j + 1) * block_bytes] for j in range(data_blocks)]
                row = [b""] * disks
                if level == "5":
                    parity = 0
                    for b in blocks:
                        parity ^= int.from_bytes(b, "little")
                    p, where = stripe_disks(layout, disks, stripes, delay)
                    row[p] = parity.to_bytes(block_bytes, "little")
                else:
                    p, q, where = raid6_stripe_disks(layout, disks, stripes, delay)
                    row[p], row[q] = syndromes(blocks, q_indexes(disks, q, where))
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


# Reading ------------------------------------------------------------------------------------


class CopiesDiffer(ValueError):
    """Two copies of one block of a mirrored array hold different bytes."""


def destripe(members, rows, layout=None, block=1, delay=1, starts=0, *, level=5, copies=2,
             arrangement="near", sizes=None):
    """Reads the volume back from member files: `rows` stripes or rows of `block` sectors of each
    member's data area (as stripe_file returned; `sizes` in place of it for spans and a RAID 0
    of members of different sizes). For the mirrored and striped levels it walks each member's
    data area slot by slot and names the volume's block each slot holds, the other way round
    from stripe_file; RAID 5 and 6 are read stripe by stripe by their tables. Every copy of a
    mirrored block is read and compared (CopiesDiffer when they differ). Returns the volume's
    whole capacity, padding included; bytes past a member's end read as zeros."""
    level = _level(level)
    disks = len(members)
    starts = _per_member(starts, disks)
    contents = []
    for path in members:
        with open(path, "rb") as f:
            contents.append(f.read())
    size = block * SECTOR

    def slot(disk, row):
        at = (starts[disk] + row * block) * SECTOR
        return contents[disk][at:at + size].ljust(size, b"\0")

    if level == "linear":
        out = bytearray()
        for disk, sectors in enumerate(sizes):
            at = starts[disk] * SECTOR
            out += contents[disk][at:at + sectors * SECTOR].ljust(sectors * SECTOR, b"\0")
        return bytes(out)
    if level in ("5", "6"):
        out = bytearray()
        for k in range(rows):
            if level == "5":
                _, where = stripe_disks(layout_name(layout), disks, k, delay)
            else:
                _, _, where = raid6_stripe_disks(raid6_layout_name(layout), disks, k, delay)
            for disk in where:
                out += slot(disk, k)
        return bytes(out)
    found = {}

    def put(chunk, data, disk, row):
        if chunk in found and found[chunk] != data:
            raise CopiesDiffer(f"block {chunk}: the copy on disk {disk} row {row} differs")
        found.setdefault(chunk, data)

    if level == "0" and sizes is not None:
        for first, row0, zone_rows, ds in zones([s // block for s in sizes]):
            for r in range(zone_rows):
                for n, disk in enumerate(ds):
                    put(first + r * len(ds) + n, slot(disk, row0 + r), disk, row0 + r)
        total = len(found)
    elif level == "0":
        for r in range(rows):
            for disk in range(disks):
                put(r * disks + disk, slot(disk, r), disk, r)
        total = rows * disks
    elif level == "1":
        for r in range(rows):
            for disk in range(disks):
                put(r, slot(disk, r), disk, r)
        total = rows
    else:
        if layout is not None:
            arrangement, copies = raid10_layout(layout)
        for r in range(rows):
            for disk in range(disks):
                if arrangement == "near":
                    chunk, total = (r * disks + disk) // copies, rows * disks // copies
                    if chunk >= total:
                        continue  # the last chunk's copies did not all fit: never written
                elif arrangement == "far":
                    total = rows // copies * disks
                    section, within = divmod(r, rows // copies)
                    chunk = within * disks + (disk - section) % disks
                else:
                    total = rows // copies * disks
                    chunk = r // copies * disks + (disk - r % copies) % disks
                put(chunk, slot(disk, r), disk, r)
    return b"".join(found[c] for c in range(total))


def _parser():
    parser = argparse.ArgumentParser(description="Stripes a volume image into the members of an array.")
    parser.add_argument("source")
    parser.add_argument("members", nargs="+")
    parser.add_argument("--level", default="5", choices=LEVELS)
    parser.add_argument("--layout", help="RAID 5 and 6: the layout; RAID 10: md's n2, f2, o2, n3...")
    parser.add_argument("--block", type=int, help="sectors of 512 bytes (1 for RAID 1 and spans if not given)")
    parser.add_argument("--delay", type=int, default=1)
    parser.add_argument("--copies", type=int, default=2, help="RAID 10's copies of each block")
    parser.add_argument("--arrangement", choices=ARRANGEMENTS, default="near", help="RAID 10's copies")
    parser.add_argument("--sizes", help="S0,S1,... sectors of each member's data area (RAID 0, spans)")
    parser.add_argument("--start", default="0", help="S, or S0,S1,... one per member")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--tail", type=int, default=0, help="sectors of junk after the stripes")
    return parser


def main(argv):
    """Stripes as the command line says; returns the stripes (RAID 5 and 6) or rows written."""
    parser = _parser()
    args = parser.parse_args(argv)
    if args.level in ("5", "6") and args.layout is None:
        parser.error(f"RAID {args.level} needs --layout")
    if args.block is None and args.level not in ("1", "linear"):
        parser.error(f"level {args.level} needs --block")
    starts = [int(s) for s in args.start.split(",")]
    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else None
    try:
        rows = stripe_file(args.source, args.members, args.layout, args.block or 1, args.delay,
                           starts[0] if len(starts) == 1 else starts, args.seed, args.tail, level=args.level,
                           copies=args.copies, arrangement=args.arrangement, sizes=sizes)
    except ValueError as e:
        parser.error(str(e))
    return rows


if __name__ == "__main__":
    count = main(sys.argv[1:])
    print(f"{count} {'stripes' if _parser().parse_args(sys.argv[1:]).level in ('5', '6') else 'rows'}")
