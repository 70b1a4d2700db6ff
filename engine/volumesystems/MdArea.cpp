#include "engine/volumesystems/MdArea.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "engine/volumesystems/PartitionTable.h"

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kReadBytes = 4096; // a 0.90 superblock; a 1.x one with 1920 slots

struct Place {
    const char* version;
    std::optional<std::uint64_t> offset;
};

// Where each version lies on a member of `size` bytes, as md places it.
std::array<Place, 4> Places(std::uint64_t size) {
    const std::uint64_t sectors = size / kSector;
    std::optional<std::uint64_t> end;
    std::optional<std::uint64_t> old;
    if (sectors >= 16) {
        end = ((sectors - 16) & ~std::uint64_t{7}) * kSector;
    }
    if (size >= 0x20000) {
        old = (size & ~std::uint64_t{0xFFFF}) - 0x10000;
    }
    return {
        Place{"1.2", size >= 4096 + kReadBytes ? std::optional<std::uint64_t>(4096) : std::nullopt},
        Place{"1.1", size >= kReadBytes ? std::optional<std::uint64_t>(0) : std::nullopt},
        Place{"1.0", end}, Place{"0.90", old}};
}

// The superblock of one version at its place on `member`, when one lies there and says it
// does.
// `base` is where the device that holds it begins on the member: 0, or a partition's start.
std::optional<MdSuperblock> ReadVersion(const MemberImage& member, std::uint64_t base,
                                        const Place& place) {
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
    if (version != place.version ||
        (md->superblockOffset && *md->superblockOffset != *place.offset)) {
        return std::nullopt;
    }
    return md;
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

} // namespace

MdReading ReadMdArea(const MemberSet& members) {
    // Per member, the superblock of each version found at its place.
    std::vector<std::array<std::optional<MdSuperblock>, 4>> found(members.size());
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
        for (std::size_t v = 0; v < places.size(); ++v) {
            found[m][v] = ReadVersion(member, 0, places[v]);
            here = here || found[m][v].has_value();
        }
        // A partitioned disk: md's device is a partition of it, the first that holds one.
        if (!here) {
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
                const std::uint64_t size =
                    std::min(partition.size, member.Size() - partition.start);
                const auto inside = Places(size);
                for (std::size_t v = 0; v < inside.size(); ++v) {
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
    const auto places = Places(0);
    const std::string unused = ": md's data area is not used; the start and end are the ones given";
    // The version every present member carries; a member re-created under another version
    // may carry an old superblock too.
    std::optional<std::size_t> version;
    for (std::size_t v = 0; v < places.size() && !version; ++v) {
        bool all = true;
        for (std::size_t m = 0; m < members.size(); ++m) {
            all = all && (members[m] == nullptr || found[m][v].has_value());
        }
        if (all) {
            version = v;
        }
    }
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
    const MdSuperblock* first = nullptr;
    for (std::size_t m = 0; m < members.size() && first == nullptr; ++m) {
        if (members[m] != nullptr) {
            firstMember = members[m];
            first = &*found[m][v];
        }
    }
    const auto refuse = [&](const std::string& why) {
        reading.sentence = "The members' " + name + " do not describe one RAID 5 set of " +
                           std::to_string(members.size()) + " disks: " + why + unused + ".";
        return reading;
    };
    if (first->level != 5) {
        return refuse(Quoted(*firstMember) + " says RAID level " + std::to_string(first->level));
    }
    if (first->layout >= 6) {
        return refuse(Quoted(*firstMember) + " names no RAID 5 layout (" +
                      MdLayoutName(first->layout) + ")");
    }
    if (first->raidDisks != members.size()) {
        return refuse(Quoted(*firstMember) + " says " + std::to_string(first->raidDisks) +
                      " disks");
    }
    if (first->chunkBytes == 0 || first->chunkBytes % kSector != 0 ||
        first->dataOffset % kSector != 0 || first->dataSize < first->chunkBytes) {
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
    while (members[firstIndex] == nullptr) {
        ++firstIndex;
    }
    const std::uint64_t sharedOffset = bases[firstIndex] + first->dataOffset;
    bool offsetShared = true;
    for (std::size_t m = 0; m < members.size(); ++m) {
        if (members[m] == nullptr) {
            continue;
        }
        const MdSuperblock& md = *found[m][v];
        if (const auto why = Differs(*first, md)) {
            return refuse(Quoted(*members[m]) + " says " + *why + ", " + Quoted(*firstMember) +
                          " otherwise");
        }
        if (!md.role) {
            return refuse(Quoted(*members[m]) + " holds no slot in the set (a spare or failed "
                                                "member)");
        }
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
    for (std::size_t m = 0; m < members.size(); ++m) {
        if (members[m] == nullptr) {
            if (!offsetShared) {
                return refuse("the members' data offsets differ, so the missing member's is "
                              "not known");
            }
            const auto left = std::find(taken.begin(), taken.end(), false);
            area.roles.push_back(static_cast<std::uint32_t>(left - taken.begin()));
            *left = true;
            area.starts.push_back(static_cast<std::int64_t>(sharedOffset / kSector));
        } else {
            const MdSuperblock& md = *found[m][v];
            area.roles.push_back(*md.role);
            area.starts.push_back(static_cast<std::int64_t>((bases[m] + md.dataOffset) / kSector));
        }
        area.bytes.push_back(first->dataSize);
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
    reading.sentence = "The members' " + name + " agree (array '" +
                       (first->name.empty() ? std::string("unnamed") : first->name) + "', RAID 5 " +
                       MdLayoutName(first->layout) + ", " + std::to_string(first->raidDisks) +
                       " disks, chunk " + std::to_string(first->chunkBytes / kSector) +
                       " sectors): its data lies from " + starts + " for " +
                       std::to_string(first->dataSize / kSector) + " sectors on each member" +
                       (std::any_of(bases.begin(), bases.end(), [](auto b) { return b != 0; })
                            ? " (md's devices are partitions of the members)."
                            : ".");
    reading.area = std::move(area);
    return reading;
}

std::int64_t StripesInMdArea(const ArrayLayout& layout, const MdArea& area,
                             const MemberSet& members, bool shortAsZeros) {
    std::int64_t stripes = -1;
    for (std::size_t d = 0; d < members.size(); ++d) {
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
