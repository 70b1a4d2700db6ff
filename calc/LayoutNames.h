// The names of the levels and layouts, once: the name each command prints and reads, its
// short form, what it means as an ArrayLayout, and the number md's superblocks give it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "calc/ArrayLayout.h"

struct LayoutName {
    const char* name;      ///< md's name where md has one: "left-symmetric", "parity-first"
    const char* shortName; ///< "ls"; nullptr where there is none
    ParityPlacement parity;
    std::optional<DataOrder> data; ///< nothing where both orders place the data alike
    std::uint32_t mdNumber;        ///< md's layout number for RAID 5
};

/// Every layout name, in md's order of layout numbers.
std::span<const LayoutName> LayoutNames();

/// The layout named `text` (a name or its short form), or nullptr.
const LayoutName* FindLayoutName(std::string_view text);

/// The layout md's superblocks number `number`, or nullptr for a number md does not give
/// RAID 5.
const LayoutName* MdLayout(std::uint32_t number);

/// The name of `layout`'s parity placement and data order ("left-symmetric"). An unknown data
/// order with a rotating parity names the placement alone ("left").
std::string NameOfLayout(const ArrayLayout& layout);

/// md's name for layout number `number`, or "number N" for one it does not give RAID 5.
std::string MdLayoutName(std::uint32_t number);

/// One level as md names and numbers it ("raid6", 6; "linear", −1). RAID 4 is RAID 5 here,
/// with parity fixed on the first or the last disk.
struct LevelName {
    const char* name;      ///< md's name: "raid0" .. "raid10", "linear"
    const char* shortName; ///< "6"; nullptr where there is none
    RaidLevel level;
    std::int32_t mdLevel; ///< md's level number
};

/// Every level name.
std::span<const LevelName> LevelNames();

/// The level named `text` (a name or its short form), or nullptr.
const LevelName* FindLevelName(std::string_view text);

/// The level md's superblocks number `number`, or nullptr for one this program does not map.
const LevelName* MdLevel(std::int32_t number);

/// md's name of `level`: "raid6".
const char* NameOfLevel(RaidLevel level);

/// One of RAID 6's layouts: the RAID 5 names (Q on the disk after P) and md's "-6" ones (the
/// RAID 5 layout over all disks but the last, which holds Q). md numbers them as for RAID 5,
/// the "-6" ones from 16.
struct Raid6LayoutName {
    const char* name;      ///< "left-symmetric", "left-symmetric-6"
    const char* shortName; ///< "ls"; nullptr where there is none
    ParityPlacement parity;
    std::optional<DataOrder> data; ///< nothing where both orders place the data alike
    bool qOnLastDisk;
    std::uint32_t mdNumber; ///< md's layout number for RAID 6
};

/// Every RAID 6 layout name, in md's order of layout numbers.
std::span<const Raid6LayoutName> Raid6LayoutNames();

/// The RAID 6 layout named `text` (a name or its short form), or nullptr.
const Raid6LayoutName* FindRaid6LayoutName(std::string_view text);

/// The RAID 6 layout md numbers `number`, or nullptr.
const Raid6LayoutName* MdRaid6Layout(std::uint32_t number);

/// The name of a RAID 6 `layout`'s placement ("left-symmetric-6"); the placement alone when
/// a rotating layout's data order is unknown ("left", "left-6").
std::string NameOfRaid6Layout(const ArrayLayout& layout);

/// RAID 10's copies as md writes them: n2, f2, o3.
struct Raid10Copies {
    std::int64_t copies = 2;
    CopyArrangement arrangement = CopyArrangement::Near;
    bool operator==(const Raid10Copies&) const = default;
};

/// Reads md's short name of RAID 10's copies ("n2", "f3", "o2"; 2 to 255 copies), or nothing.
std::optional<Raid10Copies> ReadRaid10Name(std::string_view text);

/// md's short name of RAID 10's copies: "n2".
std::string Raid10Name(const Raid10Copies& copies);

/// md's RAID 10 layout number: near copies in the low byte, far copies in the next, and bit
/// 16 set for offset (far copies in the rows just after). Nothing beyond 255 copies.
std::optional<std::uint32_t> MdRaid10Number(const Raid10Copies& copies);

/// The copies md's RAID 10 layout number `number` gives, or nothing for a number that mixes
/// near and far copies or sets bits this program does not know.
std::optional<Raid10Copies> Raid10OfMdNumber(std::uint32_t number);
