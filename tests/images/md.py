"""A test-only writer of Linux md superblocks, as a NAS box leaves them on each member of an
array (RAID 5 by `write`; any level by `write_level`): version 1.2 (4 KiB from the member's start, data from `data_offset`), 1.1 (at
the member's start, data from `data_offset`), 1.0 (at the member's end, data from sector 0)
and 0.90 (in the last whole 64 KiB of the member, data from sector 0). Written from the
public description of the formats (little-endian fields; the checksum is the sum of the
superblock's 32-bit words with the checksum field zeroed, folded from 64 to 32 bits), never
from the product's code. There is no md driver here: the
members are files, and nothing but this writer touches their metadata.

The layout numbers md uses for RAID 5: 0 left-asymmetric, 1 right-asymmetric, 2
left-symmetric, 3 right-symmetric, 4 parity-first, 5 parity-last. RAID 6 takes the same, and
16 to 20 for the "-6" layouts (the RAID 5 layout over all disks but the last, which holds Q:
left-asymmetric-6, right-asymmetric-6, left-symmetric-6, right-symmetric-6, parity-first-6).
RAID 10's number packs its copies: near copies in bits 0-7, far copies in bits 8-15, bit 16
for offset (n2 = 0x102, f2 = 0x201, o2 = 0x10201). md's levels: -1 linear, 0, 1, 4, 5, 6, 10.
RAID 1 has no chunk (0). The array's `size` (byte 80 of 1.x, KiB at word 8 of 0.90) is what
every member gives RAID 1, 4, 5, 6 and 10; RAID 0 and linear use each member's own room for
data (1.x's data_size at byte 136; 0.90's sectors before its superblock), in whole chunks."""

import hashlib
import struct

MAGIC = 0xA92B4EFC
SECTOR = 512
LAYOUT_NUMBERS = {
    "left-asymmetric": 0,
    "right-asymmetric": 1,
    "left-symmetric": 2,
    "right-symmetric": 3,
    "parity-first": 4,
    "parity-last": 5,
}
RAID6_LAYOUT_NUMBERS = dict(LAYOUT_NUMBERS, **{
    "left-asymmetric-6": 16,
    "right-asymmetric-6": 17,
    "left-symmetric-6": 18,
    "right-symmetric-6": 19,
    "parity-first-6": 20,
})
LEVELS = {"linear": -1, "0": 0, "1": 1, "4": 4, "5": 5, "6": 6, "10": 10}
VERSIONS = ("1.2", "1.1", "1.0", "0.90")
CTIME = 1700000000
NOT_RESYNCING = (1 << 64) - 1  # resync_offset of a clean array


def folded_sum(data):
    """The md checksum: 32-bit little-endian words summed in 64 bits (a trailing 16-bit word
    added as it is), the carry folded back in once."""
    total = sum(struct.unpack_from(f"<{len(data) // 4}I", data))
    if len(data) % 4 == 2:
        total += struct.unpack_from("<H", data, len(data) - 2)[0]
    return ((total & 0xFFFFFFFF) + (total >> 32)) & 0xFFFFFFFF


def set_uuid(name):
    return hashlib.sha256(f"md-set/{name}".encode()).digest()[:16]


def superblock_1(name, level, layout, chunk, raid_disks, dev_number, roles, data_offset, data_size,
                 super_offset, room=None):
    """Returns a version-1 superblock: 256 bytes, then one 16-bit role per device number
    (`roles[dev_number]` is the slot of that device in the array), padded to 1 KiB.

    `data_size` is the array's `size` at byte 80, the sectors of every member it uses; the
    member's own `data_size` at byte 136 is the room it has for data (`room`, by default the
    same), larger on a member larger than the array needs, as mdadm writes it."""
    sb = bytearray(256)
    struct.pack_into("<IIII", sb, 0, MAGIC, 1, 0, 0)
    sb[16:32] = set_uuid(name)
    sb[32:64] = f"nas:{name}"[:32].encode().ljust(32, b"\0")
    struct.pack_into("<QiIQII", sb, 64, CTIME, level, layout, data_size, chunk, raid_disks)  # level: -1 linear
    struct.pack_into("<QQQQII", sb, 128, data_offset, data_size if room is None else room, super_offset, 0,
                     dev_number, 0)
    sb[168:184] = hashlib.sha256(f"md-device/{name}/{dev_number}".encode()).digest()[:16]
    struct.pack_into("<QQQII", sb, 192, CTIME + 3600, 42, NOT_RESYNCING, 0, len(roles))
    sb += b"".join(struct.pack("<H", role) for role in roles)
    struct.pack_into("<I", sb, 216, folded_sum(sb))
    return bytes(sb.ljust(1024, b"\0"))


def superblock_090(name, level, layout, chunk, raid_disks, number, data_sectors, slots):
    """Returns a version-0.90 superblock, 4 KiB of 32-bit words: the set's constants, its
    state, the personality (layout, chunk in bytes), one descriptor per disk and this disk's
    own. `slots[i]` is the slot of device number i; `number` is this member's."""
    words = [0] * 1024
    uuid = struct.unpack("<4I", set_uuid(name))
    words[0:16] = [MAGIC, 0, 90, 0, 0, uuid[0], CTIME, level & 0xFFFFFFFF, data_sectors // 2, raid_disks, raid_disks, 0, 0,
                   uuid[1], uuid[2], uuid[3]]
    # utime, state (clean), active, working, failed, spare, checksum, events (low, high)
    words[32:41] = [CTIME + 3600, 1, raid_disks, raid_disks, 0, 0, 0, 42, 0]
    words[64:66] = [layout, chunk * SECTOR]
    active_in_sync = 6
    for other, disk_slot in enumerate(slots):
        words[128 + 32 * other:128 + 32 * other + 5] = [other, 9, other, disk_slot, active_in_sync]
    words[992:997] = [number, 9, number, slots[number], active_in_sync]
    data = struct.pack("<1024I", *words)
    return data[:38 * 4] + struct.pack("<I", folded_sum(data)) + data[39 * 4:]


def raid10_number(name):
    """md's RAID 10 layout number of "n2", "f3", "o2"..."""
    copies = int(name[1:])
    return {"n": 0x100 | copies, "f": copies << 8 | 1, "o": 0x10000 | copies << 8 | 1}[name[0]]


def layout_number(level, layout):
    """md's layout number of `layout` at `level` ("5", "6", "10"; 0 for the others)."""
    if level in ("5", "4"):
        return LAYOUT_NUMBERS[layout]
    if level == "6":
        return RAID6_LAYOUT_NUMBERS[layout]
    if level == "10":
        return raid10_number(layout)
    return 0


def place(version, member_bytes):
    """Returns (byte offset of the superblock, first sector of data) on a member of this size."""
    if version == "1.2":
        return 4096, None
    if version == "1.1":
        return 0, None
    if version == "1.0":
        return ((member_bytes // SECTOR - 16) & ~7) * SECTOR, 0
    if version == "0.90":
        return (member_bytes & ~0xFFFF) - 0x10000, 0
    raise ValueError(f"unknown md version {version!r}")


def write(members, version, name, layout, block, start, stripes, dev_numbers=None, lie=None):
    """Writes a superblock on each member (paths in slot order) of a RAID 5 array whose
    striped area holds `stripes` stripes of `block` sectors from sector `start`.
    `dev_numbers[slot]` is the device number of that slot's member (by default its slot).
    `lie`: fields written wrong, {"layout": md number} or {"roles": [slot, ...] in place of
    the true slots}. A member longer than the array needs keeps what follows the array (a 1.x
    superblock counts it as room).

    Raises when the superblock would overlap the striped area."""
    lie = lie or {}
    write_level(members, version, name, "5", lie.get("layout", LAYOUT_NUMBERS[layout]), block, start,
                stripes * block, dev_numbers, lie.get("roles"))


def write_level(members, version, name, level, number, chunk, start, used, dev_numbers=None, roles=None,
                areas=None):
    """Writes a superblock of md level `level` ("linear", "0", "1", "4", "5", "6", "10") and
    layout number `number` on each member (paths in slot order), the chunk `chunk` sectors
    (0 for RAID 1), the data from sector `start` (1.1, 1.2; 0 for 1.0 and 0.90), `used` the
    array's size in sectors on every member (RAID 0 and linear: 0, as md reads each member's
    room there). `roles`: the slots written in place of the true ones. `areas`: the sectors
    of each member the array's data takes (by default `used`), which no superblock may
    overlap.

    Raises when a superblock would overlap the data."""
    disks = len(members)
    dev_numbers = list(dev_numbers or range(disks))
    true_slots = [dev_numbers.index(number_) for number_ in range(disks)]  # slot of device number i
    slots = roles or true_slots
    areas = areas or [used] * disks
    md_level = LEVELS[level]
    for slot, path in enumerate(members):
        with open(path, "r+b") as f:
            size = f.seek(0, 2)
            at, data_offset = place(version, size)
            data_offset = start if data_offset is None else data_offset
            if data_offset != start:
                raise ValueError(f"md {version} keeps its data from sector {data_offset}, the array from {start}")
            data_end = (start + areas[slot]) * SECTOR
            if version in ("1.1", "1.2") and at + 1024 > start * SECTOR:
                raise ValueError(f"md {version}'s superblock needs the data to start after it")
            if version not in ("1.1", "1.2") and at < data_end:
                raise ValueError(f"md {version}: superblock at byte {at}, data up to {data_end}: "
                                 "the member needs a longer tail")
            if version == "0.90":
                sb = superblock_090(name, md_level, number, chunk, disks, dev_numbers[slot], used, slots)
            else:
                # The room for data: to the member's end (1.1, 1.2), or to the superblock (1.0).
                room = (size // SECTOR if version in ("1.1", "1.2") else at // SECTOR) - data_offset
                sb = superblock_1(name, md_level, number, chunk, disks, dev_numbers[slot], slots, data_offset,
                                  used, at // SECTOR, room)
            f.seek(at)
            f.write(sb)
