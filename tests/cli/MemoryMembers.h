// What the image tests share: a member in memory that counts what is read from it, and the
// layout description of an array striped from the table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "calc/ArrayLayout.h"
#include "engine/media/MemberImage.h"
#include "tests/cli/TableStriper.h"

/// Bytes in memory that count what is asked of them and remember the furthest byte asked.
class CountingMember final : public MemberImage {
public:
    explicit CountingMember(std::vector<std::byte> bytes, std::string name = "member.img")
        : name_(std::move(name)), bytes_(std::move(bytes)) {}
    const std::string& Name() const override { return name_; }
    std::uint64_t Size() const override { return bytes_.size(); }
    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        if (offset > bytes_.size() || size > bytes_.size() - offset) {
            throw ImageError{"read past the end of " + name_};
        }
        std::memcpy(buffer, bytes_.data() + offset, size);
        asked += size;
        furthest = std::max<std::uint64_t>(furthest, offset + size);
    }
    mutable std::uint64_t asked = 0;
    mutable std::uint64_t furthest = 0;

private:
    std::string name_;
    std::vector<std::byte> bytes_;
};

/// The product's description of an array that the table striped.
inline ArrayLayout LayoutOf(const table::Array& a) {
    ArrayLayout layout;
    layout.block = a.block;
    layout.disks = a.disks;
    layout.delay = a.delay;
    layout.starts = a.starts;
    switch (a.name) {
    case table::Name::LeftAsymmetric:
    case table::Name::LeftSymmetric:
        layout.parity = ParityPlacement::Left;
        break;
    case table::Name::RightAsymmetric:
    case table::Name::RightSymmetric:
        layout.parity = ParityPlacement::Right;
        break;
    case table::Name::ParityFirst:
        layout.parity = ParityPlacement::First;
        break;
    case table::Name::ParityLast:
        layout.parity = ParityPlacement::Last;
        break;
    }
    if (a.name == table::Name::LeftSymmetric || a.name == table::Name::RightSymmetric) {
        layout.data = DataOrder::Symmetric;
    } else if (a.name != table::Name::ParityFirst && a.name != table::Name::ParityLast) {
        layout.data = DataOrder::Asymmetric;
    }
    return layout;
}
