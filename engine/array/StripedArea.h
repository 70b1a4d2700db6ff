// The part of the members that the array stripes over, and reading it: how many whole stripes
// the members hold, and a member's bytes with zeros past its end where that is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/ArrayLayout.h"
#include "engine/media/MemberImage.h"

/// The members of an array in disk order; a missing member is nullptr.
using MemberSet = std::vector<const MemberImage*>;

/// Returns the number of whole stripes (block rows of a member) in the striped area, at every
/// level. Members hold different numbers of stripes: with `shortAsZeros` the longest counts
/// (the others read as zeros past their end, or are rebuilt), else a ImageError says which
/// members differ (SizeDifference). A span's members differ by nature: there only a member
/// shorter than its size in the layout is refused. Throws ImageError when no stripe fits, or
/// when no member is present.
std::int64_t CountStripes(const ArrayLayout& layout, const MemberSet& members, bool shortAsZeros);

/// Returns the whole stripes of the member that holds the most. Throws ImageError when no
/// stripe fits, or when no member is present.
std::int64_t MostStripes(const ArrayLayout& layout, const MemberSet& members);

/// Says which members hold another number of whole stripes than most members do (the odd
/// ones, shorter or longer), or that no number is held by more members than any other; nothing
/// when every member present holds as many.
std::optional<std::string> SizeDifference(const ArrayLayout& layout, const MemberSet& members);

/// Returns the byte where the striped area begins on `disk`.
std::uint64_t AreaOffset(const ArrayLayout& layout, std::int64_t disk);
