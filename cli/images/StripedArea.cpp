/*
 * Settles how many stripes an array's members can supply and reads members that may end early. The
 * count fixes the volume's size. When short members are accepted, that size follows the longest
 * one, and reads past a shorter member's end are filled with zeros to match.
 */
#include "cli/images/StripedArea.h"

#include <algorithm>
#include <cstring>
#include <string>

// With members of 100, 98 and 100 stripes, the call throws unless shortAsZeros is set, and then
// returns 100. Missing members (null) are skipped and do not count as short.
std::int64_t CountStripes(const ArrayLayout& layout, const MemberSet& members, bool shortAsZeros) {
    std::int64_t fewest = -1;
    std::int64_t most = -1;
    const MemberImage* shortest = nullptr;
    const MemberImage* longest = nullptr;
    for (std::size_t d = 0; d < members.size(); ++d) {
        const MemberImage* member = members[d];
        if (member == nullptr) {
            continue;
        }
        const std::int64_t stripes = StripesOnMember(
            member->Size(), layout.Start(static_cast<std::int64_t>(d)), layout.block);
        if (fewest < 0 || stripes < fewest) {
            fewest = stripes;
            shortest = member;
        }
        if (stripes > most) {
            most = stripes;
            longest = member;
        }
    }
    // Still null only when no member was present, since the first one present sets both.
    if (shortest == nullptr || longest == nullptr) {
        throw ImageError{"no member is present"};
    }
    if (fewest != most && !shortAsZeros) {
        throw ImageError{"'" + shortest->Name() + "' is shorter than the others: it holds " +
                         std::to_string(fewest) + " whole stripes of the striped area, '" +
                         longest->Name() + "' holds " + std::to_string(most) +
                         " (--short-as-zeros reads what it lacks as zeros)"};
    }
    const std::int64_t stripes = shortAsZeros ? most : fewest;
    if (stripes == 0) {
        throw ImageError{"the members hold no whole stripe after the start sector: the "
                         "layout does not fit them"};
    }
    return stripes;
}

void ReadOrZeros(const MemberImage& member, std::uint64_t offset, std::byte* buffer,
                 std::size_t size) {
    const std::uint64_t end = member.Size();
    std::size_t present = 0;
    // Keeps end - offset from wrapping when the range starts past the end. A range of 512 bytes at
    // 1000 on a member of 1200 bytes reads 200 and zeroes 312.
    if (offset < end) {
        present = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - offset));
        member.ReadAt(offset, buffer, present);
    }
    if (present < size) {
        std::memset(buffer + present, 0, size - present);
    }
}

std::uint64_t AreaOffset(const ArrayLayout& layout, std::int64_t disk) {
    // Widened before multiplying; start sector 2048 gives byte 1048576.
    return static_cast<std::uint64_t>(layout.Start(disk)) * 512;
}
