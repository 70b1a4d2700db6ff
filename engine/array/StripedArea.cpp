/*
 * Works out how many whole stripes an array has from the sizes of its present members, and words
 * the complaint when those sizes do not match. CountStripes takes the largest count from
 * MostStripes and returns it as it is when short members are to be read as zeros. Otherwise it
 * throws ImageError if a span's member falls short of its given size, or, at the other levels, if
 * SizeDifference finds more than one count. A null entry in the member set stands for an absent
 * member and is passed over.
 */
#include "engine/array/StripedArea.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

// Dereferences the member, so callers test for null first.
std::int64_t StripesOf(const ArrayLayout& layout, const MemberSet& members, std::size_t disk) {
    return StripesOnMember(members[disk]->Size(), layout.Start(static_cast<std::int64_t>(disk)),
                           layout.block);
}

// "'a'", "'a' and 'b'", "'a', 'b' and 'c'".
std::string NameList(const std::vector<const MemberImage*>& members) {
    std::string text;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) {
            text += i + 1 == members.size() ? " and " : ", ";
        }
        text += "'" + members[i]->Name() + "'";
    }
    return text;
}

} // namespace

std::optional<std::string> SizeDifference(const ArrayLayout& layout, const MemberSet& members) {
    // Members by the whole stripes they hold, in disk order within each count.
    std::map<std::int64_t, std::vector<const MemberImage*>> byCount;
    // The map sorts by count, so the messages list members from the smallest count to the largest.
    for (std::size_t d = 0; d < members.size(); ++d) {
        if (members[d] != nullptr) {
            byCount[StripesOf(layout, members, d)].push_back(members[d]);
        }
    }
    // One count means all present members match; none at all means there is nothing to compare.
    if (byCount.size() < 2) {
        return std::nullopt;
    }
    std::size_t most = 0;
    std::size_t holdingMost = 0; // how many counts are held by `most` members
    std::int64_t common = 0;
    for (const auto& [count, group] : byCount) {
        if (group.size() > most) {
            most = group.size();
            // A larger group cancels any earlier tie. Counts of 98, 100 and 100 end with most = 2,
            // holdingMost = 1 and common = 100; counts of 98 and 100 end with holdingMost = 2.
            holdingMost = 1;
            common = count;
        } else if (group.size() == most) {
            ++holdingMost;
        }
    }
    std::string text;
    // With a tie there is no usual size to measure against, so the text lists every group and
    // calls no member short or long.
    if (holdingMost > 1) {
        text = "the members differ in size and no size is held by more of them than another: ";
        bool first = true;
        for (const auto& [count, group] : byCount) {
            text += (first ? "" : ", ") + NameList(group) +
                    (group.size() == 1 ? " holds " : " hold ") + std::to_string(count);
            first = false;
        }
        return text + " whole stripes of the striped area";
    }
    const std::vector<const MemberImage*>& usual = byCount.at(common);
    std::vector<std::pair<std::int64_t, const MemberImage*>> odd;
    for (const auto& [count, group] : byCount) {
        if (count != common) {
            for (const MemberImage* member : group) {
                odd.emplace_back(count, member);
            }
        }
    }
    // Both messages below end with this clause, so it is built once before they part.
    const std::string others = (usual.size() == 1 ? "the other (" : "the others (") +
                               NameList(usual) + (usual.size() == 1 ? ") holds " : ") hold ") +
                               std::to_string(common);
    if (odd.size() == 1) {
        const auto& [count, member] = odd.front();
        return "'" + member->Name() + "' is " + (count < common ? "shorter" : "longer") +
               " than the others: it holds " + std::to_string(count) +
               " whole stripes of the striped area, " + others;
    }
    text = "members differ in size from the others: ";
    for (std::size_t i = 0; i < odd.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::string("'") + odd[i].second->Name() + "' is " +
                (odd[i].first < common ? "shorter" : "longer") + " (" +
                std::to_string(odd[i].first) + ")";
    }
    return text + " in whole stripes of the striped area; " + others;
}

std::int64_t MostStripes(const ArrayLayout& layout, const MemberSet& members) {
    // Stays at -1 if no member is present, which keeps that case apart from members too small for
    // even one stripe. Past both tests the result is at least 1.
    std::int64_t most = -1;
    for (std::size_t d = 0; d < members.size(); ++d) {
        if (members[d] != nullptr) {
            most = std::max(most, StripesOf(layout, members, d));
        }
    }
    if (most < 0) {
        throw ImageError{"no member is present"};
    }
    if (most == 0) {
        throw ImageError{"the members hold no whole stripe after the start sector: the "
                         "layout does not fit them"};
    }
    return most;
}

std::int64_t CountStripes(const ArrayLayout& layout, const MemberSet& members, bool shortAsZeros) {
    // Runs before the flag is looked at, so an array without members or without a whole stripe is
    // refused even with shortAsZeros.
    const std::int64_t most = MostStripes(layout, members);
    if (shortAsZeros) {
        return most;
    }
    if (layout.level == RaidLevel::Span) {
        // A span's members differ in size by nature: only one shorter than its given size
        // lacks data.
        for (std::size_t d = 0; d < members.size() && layout.sizes.size() == members.size(); ++d) {
            // The division drops a partial block: a size of 1000 with blocks of 64 asks for 15. A
            // member that holds more than this is accepted.
            const std::int64_t blocks = layout.sizes[d] / layout.block;
            if (members[d] != nullptr && StripesOf(layout, members, d) < blocks) {
                throw ImageError{"'" + members[d]->Name() + "' is shorter than its size in the " +
                                 "span: it holds " + std::to_string(StripesOf(layout, members, d)) +
                                 " whole blocks of " + std::to_string(blocks) +
                                 " (--short-as-zeros reads what a member lacks as zeros)"};
            }
        }
        return most;
    }
    if (const std::optional<std::string> difference = SizeDifference(layout, members)) {
        throw ImageError{*difference + " (--short-as-zeros reads what a member lacks as zeros)"};
    }
    return most;
}

std::uint64_t AreaOffset(const ArrayLayout& layout, std::int64_t disk) {
    // Converts to 64 bits before multiplying sectors into bytes; a start of 2048 gives 1048576.
    return static_cast<std::uint64_t>(layout.Start(disk)) * 512;
}
