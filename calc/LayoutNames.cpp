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
