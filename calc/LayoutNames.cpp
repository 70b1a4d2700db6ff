/*
 * Translates between texts, md's numbers and layout types by scanning three constant tables from
 * the top, so the first row that fits wins. The finders return pointers into those tables, which
 * stay valid for the whole run, or nullptr when no row fits. RAID 10 has no table: its names and
 * numbers are computed from the copy count and the arrangement.
 */
#include "calc/LayoutNames.h"

#include <array>

namespace {

constexpr std::array<LayoutName, 6> kNames = {{
    {"left-asymmetric", "la", ParityPlacement::Left, DataOrder::Asymmetric, 0},
    {"right-asymmetric", "ra", ParityPlacement::Right, DataOrder::Asymmetric, 1},
    {"left-symmetric", "ls", ParityPlacement::Left, DataOrder::Symmetric, 2},
    {"right-symmetric", "rs", ParityPlacement::Right, DataOrder::Symmetric, 3},
    {"parity-first", nullptr, ParityPlacement::First, std::nullopt, 4},
    {"parity-last", nullptr, ParityPlacement::Last, std::nullopt, 5},
}};

// Row order matters: the raid5 and raid4 rows both carry RaidLevel::Raid5, and NameOfLevel takes
// the first, so that level is named "raid5". MdLevel tells them apart by number.
constexpr std::array<LevelName, 7> kLevels = {{
    {"raid0", "0", RaidLevel::Raid0, 0},
    {"raid1", "1", RaidLevel::Raid1, 1},
    {"raid10", "10", RaidLevel::Raid10, 10},
    {"raid5", "5", RaidLevel::Raid5, 5},
    {"raid4", "4", RaidLevel::Raid5, 4},
    {"raid6", "6", RaidLevel::Raid6, 6},
    {"linear", nullptr, RaidLevel::Span, -1},
}};

constexpr std::array<Raid6LayoutName, 11> kRaid6Names = {{
    {"left-asymmetric", "la", ParityPlacement::Left, DataOrder::Asymmetric, false, 0},
    {"right-asymmetric", "ra", ParityPlacement::Right, DataOrder::Asymmetric, false, 1},
    {"left-symmetric", "ls", ParityPlacement::Left, DataOrder::Symmetric, false, 2},
    {"right-symmetric", "rs", ParityPlacement::Right, DataOrder::Symmetric, false, 3},
    {"parity-first", nullptr, ParityPlacement::First, std::nullopt, false, 4},
    {"parity-last", nullptr, ParityPlacement::Last, std::nullopt, false, 5},
    {"left-asymmetric-6", nullptr, ParityPlacement::Left, DataOrder::Asymmetric, true, 16},
    {"right-asymmetric-6", nullptr, ParityPlacement::Right, DataOrder::Asymmetric, true, 17},
    {"left-symmetric-6", nullptr, ParityPlacement::Left, DataOrder::Symmetric, true, 18},
    {"right-symmetric-6", nullptr, ParityPlacement::Right, DataOrder::Symmetric, true, 19},
    {"parity-first-6", nullptr, ParityPlacement::First, std::nullopt, true, 20},
}};

constexpr std::uint32_t kRaid10Offset = 1U << 16;
// The largest count that fits the one byte a layout number has for it; 256 would spill into the
// neighbouring field.
constexpr std::int64_t kMostRaid10Copies = 255;

// Matches whole names, case included. The result points into the array passed in, so that array
// must outlive it.
template <typename Name, std::size_t Size>
const Name* FindIn(const std::array<Name, Size>& names, std::string_view text) {
    for (const Name& name : names) {
        // The null test comes first because comparing text with a null pointer would build a
        // string_view from it, which is undefined.
        if (text == name.name || (name.shortName != nullptr && text == name.shortName)) {
            return &name;
        }
    }
    return nullptr;
}

} // namespace

std::span<const LayoutName> LayoutNames() {
    return kNames;
}

const LayoutName* FindLayoutName(std::string_view text) {
    for (const LayoutName& name : kNames) {
        if (text == name.name || (name.shortName != nullptr && text == name.shortName)) {
            return &name;
        }
    }
    return nullptr;
}

const LayoutName* MdLayout(std::uint32_t number) {
    for (const LayoutName& name : kNames) {
        if (name.mdNumber == number) {
            return &name;
        }
    }
    return nullptr;
}

std::string NameOfLayout(const ArrayLayout& layout) {
    // Rows with fixed parity hold no data order, so the layout's own is ignored for them: parity
    // First with Symmetric data is still "parity-first".
    const bool fixed =
        layout.parity == ParityPlacement::First || layout.parity == ParityPlacement::Last;
    for (const LayoutName& name : kNames) {
        if (name.parity == layout.parity && (fixed || name.data == layout.data)) {
            return name.name;
        }
    }
    return PlacementName(layout.parity);
}

std::string MdLayoutName(std::uint32_t number) {
    const LayoutName* name = MdLayout(number);
    return name != nullptr ? name->name : "number " + std::to_string(number);
}

std::span<const LevelName> LevelNames() {
    return kLevels;
}

const LevelName* FindLevelName(std::string_view text) {
    return FindIn(kLevels, text);
}

const LevelName* MdLevel(std::int32_t number) {
    for (const LevelName& name : kLevels) {
        if (name.mdLevel == number) {
            return &name;
        }
    }
    return nullptr;
}

const char* NameOfLevel(RaidLevel level) {
    for (const LevelName& name : kLevels) {
        if (name.level == level) {
            return name.name;
        }
    }
    return "unknown";
}

std::span<const Raid6LayoutName> Raid6LayoutNames() {
    return kRaid6Names;
}

const Raid6LayoutName* FindRaid6LayoutName(std::string_view text) {
    return FindIn(kRaid6Names, text);
}

const Raid6LayoutName* MdRaid6Layout(std::uint32_t number) {
    for (const Raid6LayoutName& name : kRaid6Names) {
        if (name.mdNumber == number) {
            return &name;
        }
    }
    return nullptr;
}

std::string NameOfRaid6Layout(const ArrayLayout& layout) {
    const bool fixed =
        layout.parity == ParityPlacement::First || layout.parity == ParityPlacement::Last;
    for (const Raid6LayoutName& name : kRaid6Names) {
        // The first six rows share placement and data order with the "-6" rows, so Q's position
        // has to match too.
        if (name.parity == layout.parity && name.qOnLastDisk == layout.qOnLastDisk &&
            (fixed || name.data == layout.data)) {
            return name.name;
        }
    }
    // Also reached for parity on the last disk with qOnLastDisk set, a combination that has no
    // row.
    return std::string(PlacementName(layout.parity)) + (layout.qOnLastDisk ? "-6" : "");
}

std::optional<Raid10Copies> ReadRaid10Name(std::string_view text) {
    // Admits a letter and one to three digits. This keeps front() off an empty text and the count
    // at 999 or less, so the sum below cannot overflow.
    if (text.size() < 2 || text.size() > 4) {
        return std::nullopt;
    }
    Raid10Copies result;
    switch (text.front()) {
    case 'n':
        result.arrangement = CopyArrangement::Near;
        break;
    case 'f':
        result.arrangement = CopyArrangement::Far;
        break;
    case 'o':
        result.arrangement = CopyArrangement::Offset;
        break;
    default:
        return std::nullopt;
    }
    std::int64_t copies = 0;
    for (const char digit : text.substr(1)) {
        // A zero is refused only while the count is still 0, that is, as a leading digit: "n02"
        // fails, "n10" passes.
        if (digit < '0' || digit > '9' || (copies == 0 && digit == '0')) {
            return std::nullopt;
        }
        copies = copies * 10 + (digit - '0');
    }
    // Three digits can still say too much, and one copy is no redundancy: "n1" and "n256" both end
    // here.
    if (copies < 2 || copies > kMostRaid10Copies) {
        return std::nullopt;
    }
    result.copies = copies;
    return result;
}

std::string Raid10Name(const Raid10Copies& copies) {
    const char letter = copies.arrangement == CopyArrangement::Near  ? 'n'
                        : copies.arrangement == CopyArrangement::Far ? 'f'
                                                                     : 'o';
    // The letter joins a std::string, so this is concatenation and not character arithmetic. The
    // count is written as it stands, without a range check.
    return letter + std::to_string(copies.copies);
}

std::optional<std::uint32_t> MdRaid10Number(const Raid10Copies& copies) {
    // Has to precede the cast below, which would turn a negative or very large count into an
    // unrelated number.
    if (copies.copies < 1 || copies.copies > kMostRaid10Copies) {
        return std::nullopt;
    }
    const auto n = static_cast<std::uint32_t>(copies.copies);
    switch (copies.arrangement) {
    case CopyArrangement::Near:
        // The unused kind of copy is stored as 1, not 0: n2 is 256 + 2 = 258, f2 is 512 + 1 = 513,
        // and o3 is 65536 + 768 + 1 = 66305.
        return (1U << 8) | n;
    case CopyArrangement::Far:
        return (n << 8) | 1U;
    case CopyArrangement::Offset:
        break;
    }
    return kRaid10Offset | (n << 8) | 1U;
}

std::optional<Raid10Copies> Raid10OfMdNumber(std::uint32_t number) {
    // Refuses a number with a bit above 16 set, rather than dropping the bit and reading the rest
    // as a valid layout.
    if ((number & ~(kRaid10Offset | 0xFFFFU)) != 0) {
        return std::nullopt;
    }
    const std::uint32_t near = number & 0xFFU;
    const std::uint32_t far = (number >> 8) & 0xFFU;
    const bool offset = (number & kRaid10Offset) != 0;
    // One byte must be exactly 1 and the other at least 2. So 258 reads as n2, while 514 (2 near,
    // 2 far) and 257 (1 and 1) give nothing, as does the offset bit together with near copies.
    if (near >= 2 && far == 1 && !offset) {
        return Raid10Copies{near, CopyArrangement::Near};
    }
    if (near == 1 && far >= 2) {
        return Raid10Copies{far, offset ? CopyArrangement::Offset : CopyArrangement::Far};
    }
    return std::nullopt;
}
