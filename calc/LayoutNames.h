// The names of the RAID 5 layouts, once: the name each command prints and reads, its short
// form, what it means as an ArrayLayout, and the number md's superblocks give it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
