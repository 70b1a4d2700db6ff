/*
 * Turns the md superblocks of a set of member images into one data area and layout, or into a
 * sentence saying why there is none. ReadMdArea fills a table of superblocks per member and
 * version, picks a version common to the present members, checks their fields against the first
 * present member's, and then gives out slots, starts and sizes. Slots must be claimed in one full
 * pass before missing members are given the rest. StripesInMdArea later takes such an area with a
 * layout, whose starts may differ, and counts the whole stripes that fit on each disk.
 */
#include "engine/volumesystems/MdArea.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <vector>

#include "engine/volumesystems/PartitionTable.h"

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kReadBytes = 4096; // a 0.90 superblock; a 1.x one with 1920 slots

// A version paired with its byte offset from the start of the device; the offset is empty when the
// device is too small to hold that version.
struct Place {
    const char* version;
    std::optional<std::uint64_t> offset;
};

// One member's superblock, with the room it has for data: 1.x's own data_size, 0.90's sectors
// before its superblock. RAID 0 and linear use a member's room, not the array's size.
struct Found {
    MdSuperblock md;
    std::uint64_t roomBytes = 0;
};

// Where each version lies on a member of `size` bytes, as md places it.
std::array<Place, 4> Places(std::uint64_t size) {
    const std::uint64_t sectors = size / kSector;
    std::optional<std::uint64_t> end;
    std::optional<std::uint64_t> old;
    if (sectors >= 16) {
        // Counts back 16 sectors and rounds down to a multiple of 8 sectors. A device of 2055
        // sectors gives 2039, rounded to 2032, so byte 1040384. Below 16 sectors the subtraction
        // would wrap, hence the test above.
        end = ((sectors - 16) & ~std::uint64_t{7}) * kSector;
    }
    if (size >= 0x20000) {
        // Rounds down to a whole 64 KiB and steps back one more: 1 MiB (0x100000) gives 0xF0000.
        // The size test keeps the result at 0x10000 or above.
        old = (size & ~std::uint64_t{0xFFFF}) - 0x10000;
    }
    // The order matters: ReadMdArea indexes its table by it and prefers the earlier entry when the
    // members share more than one version.
    return {
        Place{"1.2", size >= 4096 + kReadBytes ? std::optional<std::uint64_t>(4096) : std::nullopt},
        Place{"1.1", size >= kReadBytes ? std::optional<std::uint64_t>(0) : std::nullopt},
        Place{"1.0", end}, Place{"0.90", old}};
}

// The superblock of one version at its place on `member`, when one lies there and says it
// does.
// `base` is where the device that holds it begins on the member: 0, or a partition's start.
std::optional<Found> ReadVersion(const MemberImage& member, std::uint64_t base,
                                 const Place& place) {
    // The base is compared with the size before it is subtracted, since an unsigned difference
    // would wrap for a base past the end and let the offset through.
    if (!place.offset || base > member.Size() || *place.offset >= member.Size() - base) {
        return std::nullopt;
    }
    const std::uint64_t size =
        std::min<std::uint64_t>(kReadBytes, member.Size() - base - *place.offset);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    member.ReadAt(base + *place.offset, reinterpret_cast<std::byte*>(bytes.data()), bytes.size());
    auto md = ParseMdSuperblock(ByteSpan(bytes));
    if (!md) {
        return std::nullopt;
    }
    const std::string version = md->major == 0 ? "0.90" : "1." + std::to_string(md->minor);
    // Guards against a superblock met at another version's place. A 1.x superblock also records
    // its own offset, which must equal the place's; both count from the start of md's device, so
    // `base` stays out of the comparison. The 0.90 parser records no offset, so there the version
    // alone decides.
    if (version != place.version ||
        (md->superblockOffset && *md->superblockOffset != *place.offset)) {
        return std::nullopt;
    }
    // Starts with the 0.90 meaning of room, the bytes in front of the superblock; a 1.x superblock
    // replaces it just below.
    Found found{*md, *place.offset};
    if (md->major == 1) {
        // data_size at byte 136, in sectors; below 2^54 as the other sizes are.
        const std::uint64_t room = Le64(ByteSpan(bytes), 136);
        // The bound keeps the multiplication by 512 from overflowing. A larger value becomes a
        // room of 0, which ReadMdArea refuses for the levels that go by room.
        found.roomBytes = room < (std::uint64_t{1} << 54) ? room * kSector : 0;
    }
    return found;
}

std::string Quoted(const MemberImage& member) {
    return "'" + member.Name() + "'";
}

// What makes `md` a different set from `first`, or nothing.
std::optional<std::string> Differs(const MdSuperblock& first, const MdSuperblock& md) {
    if (md.arrayId != first.arrayId) {
        return "another array id";
    }
    if (md.level != first.level) {
        return "RAID level " + std::to_string(md.level);
    }
    if (md.layout != first.layout) {
        return "layout " + MdLayoutName(md.layout);
    }
    if (md.chunkBytes != first.chunkBytes) {
        return "a chunk of " + std::to_string(md.chunkBytes) + " bytes";
    }
    if (md.raidDisks != first.raidDisks) {
        return std::to_string(md.raidDisks) + " disks";
    }
    if (md.dataSize != first.dataSize) {
        return "a used size of " + std::to_string(md.dataSize / kSector) + " sectors";
    }
    return std::nullopt;
}

std::string SectorList(const std::vector<std::uint64_t>& bytes) {
    std::string text;
    for (const std::uint64_t b : bytes) {
        text += (text.empty() ? "" : ", ") + std::to_string(b / kSector);
    }
    return text;
}

// The level and layout in words ("RAID 6 left-symmetric-6", "RAID 10 f2", "linear"), or
// nothing for a layout number the level does not have.
std::string Described(const MdSuperblock& md, const LevelName* level) {
    switch (level->level) {
    case RaidLevel::Raid5:
        // md's level 4 shares RaidLevel::Raid5 here, so the md number has to tell them apart; the
        // layout number is not consulted for it.
        if (md.level == 4) {
            return "RAID 4 (parity on the last disk)";
        }
        return MdLayout(md.layout) == nullptr ? "" : "RAID 5 " + MdLayoutName(md.layout);
    case RaidLevel::Raid6: {
        const Raid6LayoutName* named = MdRaid6Layout(md.layout);
        return named == nullptr ? "" : std::string("RAID 6 ") + named->name;
    }
    case RaidLevel::Raid10: {
        const auto copies = Raid10OfMdNumber(md.layout);
        return copies ? "RAID 10 " + Raid10Name(*copies) : "";
    }
    case RaidLevel::Raid1:
        return "RAID 1";
    case RaidLevel::Raid0:
        return "RAID 0";
    case RaidLevel::Span:
        return "linear (a span)";
    }
    return "";
}

} // namespace

MdReading ReadMdArea(const MemberSet& members) {
    // Per member, the superblock of each version found at its place.
    std::vector<std::array<std::optional<Found>, 4>> found(members.size());
    // Per member, where md's device begins on it: 0, or the partition that holds it.
    std::vector<std::uint64_t> bases(members.size(), 0);
    bool any = false;
    for (std::size_t m = 0; m < members.size(); ++m) {
        if (members[m] == nullptr) {
            continue;
        }
        const MemberImage& member = *members[m];
        bool here = false;
        const auto places = Places(member.Size());
        // Goes on after a hit, because a member can hold superblocks of several versions and the
        // choice between them needs the whole row.
        for (std::size_t v = 0; v < places.size(); ++v) {
            found[m][v] = ReadVersion(member, 0, places[v]);
            here = here || found[m][v].has_value();
        }
        // A partitioned disk: md's device is a partition of it, the first that holds one.
        if (!here) {
            // Gives the partition reader a view of the member that shortens a read crossing its
            // end and returns 0 bytes from the end on.
            const ByteReader read = [&member](std::uint64_t offset, std::span<std::uint8_t> into) {
                if (offset >= member.Size()) {
                    return std::size_t{0};
                }
                const auto length = static_cast<std::size_t>(
                    std::min<std::uint64_t>(into.size(), member.Size() - offset));
                member.ReadAt(offset, reinterpret_cast<std::byte*>(into.data()), length);
                return length;
            };
            for (const Partition& partition : ReadPartitions(read, member.Size())) {
                // Cuts the partition to what the image holds, since the 1.0 and 0.90 places are
                // counted back from the device's end. For a start past the image the difference
                // wraps, but ReadVersion then rejects the base.
                const std::uint64_t size =
                    std::min(partition.size, member.Size() - partition.start);
                const auto inside = Places(size);
                for (std::size_t v = 0; v < inside.size(); ++v) {
                    // Overwrites entries that are still empty: this branch runs only if the whole
                    // disk gave none, and the loop stops at the first partition that gives one.
                    found[m][v] = ReadVersion(member, partition.start, inside[v]);
                    here = here || found[m][v].has_value();
                }
                if (here) {
                    bases[m] = partition.start;
                    break;
                }
            }
        }
        any = any || here;
    }
    MdReading reading;
    if (!any) {
        return reading;
    }
    // Called for the version names and their order alone; a size of 0 leaves the offsets empty.
    const auto places = Places(0);
    const std::string unused = ": md's data area is not used; the start and end are the ones given";
    // The version every present member carries; a member re-created under another version
    // may carry an old superblock too.
    std::optional<std::size_t> version;
    for (std::size_t v = 0; v < places.size() && !version; ++v) {
        bool all = true;
        for (std::size_t m = 0; m < members.size(); ++m) {
            // A missing member does not stand in the way of a version. The result cannot be true
            // for want of members, because `any` has shown that at least one is present.
            all = all && (members[m] == nullptr || found[m][v].has_value());
        }
        if (all) {
            version = v;
        }
    }
    // Two cases end here: some present member has no superblock, or each has one but no version is
    // common to them, as with one member on 1.2 and another on 0.90.
    if (!version) {
        std::vector<std::string> without;
        for (std::size_t m = 0; m < members.size(); ++m) {
            const bool has = std::any_of(found[m].begin(), found[m].end(),
                                         [](const auto& md) { return md.has_value(); });
            if (members[m] != nullptr && !has) {
                without.push_back(Quoted(*members[m]));
            }
        }
        std::string names;
        for (const std::string& name : without) {
            names += (names.empty() ? "" : ", ") + name;
        }
        reading.sentence =
            without.empty()
                ? "The members carry md superblocks of different versions" + unused + "."
                : "Some members carry md superblocks, " + names + " none" + unused + ".";
        return reading;
    }
    const std::size_t v = *version;
    const std::string name = std::string("md ") + places[v].version + " superblocks";
    const MemberImage* firstMember = nullptr;
    // Points into `found`, which is not changed from here on, so the pointer holds until the
    // function returns.
    const MdSuperblock* first = nullptr;
    for (std::size_t m = 0; m < members.size() && first == nullptr; ++m) {
        if (members[m] != nullptr) {
            firstMember = members[m];
            first = &found[m][v]->md;
        }
    }
    // Returns a copy of `reading` whose area is still empty, since the area is moved in only at
    // the very end. A refusal at any step therefore never hands out a half-filled area.
    const auto refuse = [&](const std::string& why) {
        reading.sentence = "The members' " + name + " do not describe one set of " +
                           std::to_string(members.size()) + " disks that can be read: " + why +
                           unused + ".";
        return reading;
    };
    const std::string says = Quoted(*firstMember) + " says ";
    const LevelName* levelName = MdLevel(first->level);
    if (levelName == nullptr) {
        return refuse(says + "RAID level " + std::to_string(first->level) +
                      ", which this program does not map");
    }
    const RaidLevel level = levelName->level;
    // RAID 0 and linear use each member's room (rounded down to whole chunks); the others the
    // size the superblock gives the whole array.
    const bool byRoom = level == RaidLevel::Raid0 || level == RaidLevel::Span;
    const std::string described = Described(*first, levelName);
    if (described.empty()) {
        return refuse(says + "RAID level " + std::to_string(first->level) + " with layout " +
                      std::to_string(first->layout) + ", which this program does not map");
    }
    // Missing members count, as null entries: a set of 4 with one disk absent must be passed as 4
    // entries. This equality also bounds the slots used as indexes below.
    if (first->raidDisks != members.size()) {
        return refuse(says + std::to_string(first->raidDisks) + " disks");
    }
    const bool chunked = level != RaidLevel::Raid1 && level != RaidLevel::Span;
    // A chunk of 0 passes for RAID 1 and a span, which can do without one. The used size is not
    // tested for levels that go by room; their bytes are checked for 0 per member later.
    if ((chunked && first->chunkBytes == 0) || first->chunkBytes % kSector != 0 ||
        first->dataOffset % kSector != 0 ||
        (!byRoom && (first->dataSize == 0 || first->dataSize < first->chunkBytes))) {
        return refuse(Quoted(*firstMember) + ": its chunk or data area is not whole sectors");
    }
    MdArea area;
    area.version = places[v].version;
    area.superblock = *first;
    std::vector<bool> taken(members.size(), false);
    // Whether every member's data begins at the first's offset (a missing member's then too),
    // counted from the member's start: its data offset, past the partition that holds md's
    // device when the member is a partitioned disk.
    std::size_t firstIndex = 0;
    // Ends because a present member was found above.
    while (members[firstIndex] == nullptr) {
        ++firstIndex;
    }
    // For a partition at sector 2048 with md's data 2048 sectors into it, the shared start is
    // sector 4096 of the member.
    const std::uint64_t sharedOffset = bases[firstIndex] + first->dataOffset;
    bool offsetShared = true;
    for (std::size_t m = 0; m < members.size(); ++m) {
        if (members[m] == nullptr) {
            continue;
        }
        const MdSuperblock& md = found[m][v]->md;
        if (const auto why = Differs(*first, md)) {
            return refuse(Quoted(*members[m]) + " says " + *why + ", " + Quoted(*firstMember) +
                          " otherwise");
        }
        if (!md.role) {
            return refuse(Quoted(*members[m]) + " holds no slot in the set (a spare or failed "
                                                "member)");
        }
        // The index is in range: the parsers set a role only below raidDisks, and Differs and the
        // earlier count check tie raidDisks to members.size().
        if (taken[*md.role]) {
            return refuse(Quoted(*members[m]) + " claims slot " + std::to_string(*md.role) +
                          ", which another member holds too");
        }
        if (md.dataOffset % kSector != 0) {
            return refuse(Quoted(*members[m]) + ": its data offset is not whole sectors");
        }
        taken[*md.role] = true;
        if (bases[m] + md.dataOffset != sharedOffset) {
            offsetShared = false;
        }
    }
    // The bytes each member gives the array: RAID 0 and linear round each member's room
    // down to whole chunks, as md does.
    const auto used = [&](std::size_t m) {
        if (!byRoom) {
            return first->dataSize;
        }
        const std::uint64_t room = found[m][v]->roomBytes;
        return first->chunkBytes == 0 ? room / kSector * kSector
                                      : room / first->chunkBytes * first->chunkBytes;
    };
    // Needs `taken` complete from the loop before, or a missing member could be given a slot that
    // a later present member claims.
    for (std::size_t m = 0; m < members.size(); ++m) {
        if (members[m] == nullptr) {
            if (!offsetShared) {
                return refuse("the members' data offsets differ, so the missing member's is "
                              "not known");
            }
            if (level == RaidLevel::Span) {
                return refuse("a span's member holds its own size, so the missing member's is "
                              "not known");
            }
            // Takes the lowest free slot: if the present members hold 0, 3 and 1, the missing one
            // gets 2. One is always left, as present members hold distinct slots and there are as
            // many slots as members. Several missing members get the free slots in ascending
            // order.
            const auto left = std::find(taken.begin(), taken.end(), false);
            area.roles.push_back(static_cast<std::uint32_t>(left - taken.begin()));
            *left = true;
            area.starts.push_back(static_cast<std::int64_t>(sharedOffset / kSector));
            area.bytes.push_back(used(firstIndex));
        } else {
            const MdSuperblock& md = found[m][v]->md;
            area.roles.push_back(*md.role);
            area.starts.push_back(static_cast<std::int64_t>((bases[m] + md.dataOffset) / kSector));
            area.bytes.push_back(used(m));
            if (area.bytes.back() == 0) {
                return refuse(Quoted(*members[m]) + " gives the array no whole chunk");
            }
        }
    }
    // Can be false only for RAID 0 and a span; the other levels give the same used size for each
    // member.
    const bool equal = std::all_of(area.bytes.begin(), area.bytes.end(),
                                   [&](std::uint64_t b) { return b == area.bytes.front(); });
    if (level == RaidLevel::Raid0 && !equal) {
        return refuse("the members give RAID 0 " + SectorList(area.bytes) +
                      " sectors: md's multi-zone RAID 0 over members of different sizes, "
                      "which this program's layouts cannot map");
    }
    // The layout the superblocks describe, in the order of md's slots.
    ArrayLayout& layout = area.layout;
    layout.level = level;
    layout.disks = static_cast<std::int64_t>(first->raidDisks);
    layout.block = static_cast<std::int64_t>(first->chunkBytes / kSector);
    if (offsetShared) {
        layout.starts = {static_cast<std::int64_t>(sharedOffset / kSector)};
    } else {
        layout.starts.assign(members.size(), 0);
        for (std::size_t m = 0; m < members.size(); ++m) {
            // Moves from the order given to slot order. The roles form a permutation of the slots,
            // so each entry is written once.
            layout.starts[area.roles[m]] = area.starts[m];
        }
    }
    if (level == RaidLevel::Span) {
        layout.sizes.assign(members.size(), 0);
        for (std::size_t m = 0; m < members.size(); ++m) {
            layout.sizes[area.roles[m]] = static_cast<std::int64_t>(area.bytes[m] / kSector);
        }
        // Without a chunk, any block that divides every member's size maps a span alike.
        if (layout.block == 0) {
            // Members of 1000 and 1536 sectors give a block of 8. Starting from 0 is neutral,
            // since gcd(0, a) is a.
            layout.block =
                std::accumulate(layout.sizes.begin(), layout.sizes.end(), std::int64_t{0},
                                [](std::int64_t a, std::int64_t b) { return std::gcd(a, b); });
        }
    } else if (level != RaidLevel::Raid1) {
        layout.sizes = {static_cast<std::int64_t>(area.bytes.front() / kSector)};
    }
    if (level == RaidLevel::Raid5) {
        // md's RAID 4 keeps parity on the last disk, whatever its layout number.
        const LayoutName* named = MdLayout(first->level == 4 ? 5 : first->layout);
        layout.parity = named->parity;
        layout.data = named->data;
    } else if (level == RaidLevel::Raid6) {
        const Raid6LayoutName* named = MdRaid6Layout(first->layout);
        layout.parity = named->parity;
        layout.data = named->data;
        layout.qOnLastDisk = named->qOnLastDisk;
    } else if (level == RaidLevel::Raid10) {
        const Raid10Copies copies = *Raid10OfMdNumber(first->layout);
        layout.copies = copies.copies;
        layout.arrangement = copies.arrangement;
    }
    if (level == RaidLevel::Raid1) {
        layout.block = 1; // no chunk: any block compares the copies alike
    }
    // Runs before the area is stored, so a layout with a problem is reported in words and not
    // returned. RAID 1's block of 1 serves this check and goes back to 0 after it.
    if (const auto problem = LayoutProblem(layout, true)) {
        return refuse(says + described + ": " + *problem);
    }
    if (level == RaidLevel::Raid1) {
        layout.block = 0;
    }
    std::string starts;
    if (offsetShared) {
        starts = "sector " + std::to_string(sharedOffset / kSector);
    } else {
        starts = "sectors ";
        for (std::size_t m = 0; m < area.starts.size(); ++m) {
            starts += (m == 0 ? "" : ", ") + std::to_string(area.starts[m]);
        }
        starts += " (the members in the order given)";
    }
    const std::string chunk =
        first->chunkBytes == 0
            ? ""
            : ", chunk " + std::to_string(first->chunkBytes / kSector) + " sectors";
    const std::string size =
        equal ? std::to_string(area.bytes.front() / kSector) + " sectors on each member"
              : SectorList(area.bytes) + " sectors on the members in the "
                                         "order given";
    reading.sentence = "The members' " + name + " agree (array '" +
                       (first->name.empty() ? std::string("unnamed") : first->name) + "', " +
                       described + ", " + std::to_string(first->raidDisks) + " disks" + chunk +
                       "): its data lies from " + starts + " for " + size +
                       (std::any_of(bases.begin(), bases.end(), [](auto b) { return b != 0; })
                            ? " (md's devices are partitions of the members)."
                            : ".");
    // Comes last because the sentence above still reads the area's starts and bytes.
    reading.area = std::move(area);
    return reading;
}

// One index addresses `area`, `layout` and `members`, so all three must list the disks in the same
// order. `layout.block` must be above 0, as it divides; the block ReadMdArea stores for RAID 1 is
// 0.
std::int64_t StripesInMdArea(const ArrayLayout& layout, const MdArea& area,
                             const MemberSet& members, bool shortAsZeros) {
    // -1 marks that no disk has been counted yet; with no members it stays and ends in the error
    // below.
    std::int64_t stripes = -1;
    for (std::size_t d = 0; d < members.size(); ++d) {
        // The end is fixed by md, while the start comes from the layout. With md's start at 2048,
        // 1024 sectors of data and a block of 128, a layout start of 2112 leaves 960 sectors, so 7
        // whole stripes. A start at or past the end gives 0.
        const std::int64_t end =
            area.starts[d] + static_cast<std::int64_t>(area.bytes[d] / kSector);
        const std::int64_t start = layout.Start(static_cast<std::int64_t>(d));
        const std::int64_t here = end > start ? (end - start) / layout.block : 0;
        stripes = stripes < 0 ? here : std::min(stripes, here);
    }
    if (stripes <= 0) {
        throw ImageError{"md's data area holds no whole block of " + std::to_string(layout.block) +
                         " sectors after the start sector"};
    }
    // A second pass, because a member is measured against the smallest count over all disks, known
    // only now. In the example above a present member must reach sector 2112 + 7 * 128 = 3008.
    for (std::size_t d = 0; d < members.size(); ++d) {
        const std::int64_t start = layout.Start(static_cast<std::int64_t>(d));
        if (members[d] != nullptr && !shortAsZeros &&
            StripesOnMember(members[d]->Size(), start, layout.block) < stripes) {
            throw ImageError{"'" + members[d]->Name() + "' ends at sector " +
                             std::to_string(members[d]->Size() / kSector) +
                             ", before md's data area does (sector " +
                             std::to_string(start + stripes * layout.block) +
                             "): it is shorter than its md superblock says (--short-as-zeros "
                             "reads what it lacks as zeros)"};
        }
    }
    return stripes;
}
