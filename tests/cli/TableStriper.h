// A striper for tests, written from the published table of RAID 5 layouts (Linux md's names)
// and the definition of delayed parity, apart from the product's own formulas: where the
// parity of a stripe sits, where its data blocks go, and whole member images built from a
// volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace table {

/// A layout as the table names it.
enum class Name {
    LeftAsymmetric,
    RightAsymmetric,
    LeftSymmetric,
    RightSymmetric,
    ParityFirst,
    ParityLast
};

inline const char* NameText(Name name) {
    switch (name) {
    case Name::LeftAsymmetric:
        return "left-asymmetric";
    case Name::RightAsymmetric:
        return "right-asymmetric";
    case Name::LeftSymmetric:
        return "left-symmetric";
    case Name::RightSymmetric:
        return "right-symmetric";
    case Name::ParityFirst:
        return "parity-first";
    case Name::ParityLast:
        break;
    }
    return "parity-last";
}

inline const std::vector<Name> kAllNames = {Name::LeftAsymmetric, Name::RightAsymmetric,
                                            Name::LeftSymmetric,  Name::RightSymmetric,
                                            Name::ParityFirst,    Name::ParityLast};

/// The table's parity disk p of stripe k, with a parity run of `delay` stripes (k becomes
/// floor(k / delay)).
inline std::int64_t ParityDisk(Name name, std::int64_t n, std::int64_t delay, std::int64_t k) {
    const std::int64_t unit = k / delay;
    switch (name) {
    case Name::LeftAsymmetric:
    case Name::LeftSymmetric:
        return n - 1 - unit % n;
    case Name::RightAsymmetric:
    case Name::RightSymmetric:
        return unit % n;
    case Name::ParityFirst:
        return 0;
    case Name::ParityLast:
        break;
    }
    return n - 1;
}

/// The table's disk of data block j, around parity disk p.
inline std::int64_t DataDisk(Name name, std::int64_t n, std::int64_t p, std::int64_t j) {
    switch (name) {
    case Name::LeftAsymmetric:
    case Name::RightAsymmetric:
        return j < p ? j : j + 1;
    case Name::LeftSymmetric:
    case Name::RightSymmetric:
        return (p + 1 + j) % n;
    case Name::ParityFirst:
        return j + 1;
    case Name::ParityLast:
        break;
    }
    return j;
}

/// An array of whole member images striped from a volume.
struct Array {
    Name name = Name::LeftSymmetric;
    std::int64_t disks = 4;
    std::int64_t block = 8; // sectors
    std::int64_t delay = 1;
    std::vector<std::int64_t> starts; // per disk, sectors
    std::int64_t stripes = 0;
    std::vector<std::byte> volume;
    std::vector<std::vector<std::byte>> members;
};

/// Stripes `volume` (a whole number of stripes' data) onto members. Before each member's
/// start go bytes of its own (random), so nothing there agrees by parity.
inline Array Stripe(Name name, std::int64_t disks, std::int64_t block, std::int64_t delay,
                    std::vector<std::int64_t> starts, std::vector<std::byte> volume,
                    std::uint64_t seed) {
    Array a;
    a.name = name;
    a.disks = disks;
    a.block = block;
    a.delay = delay;
    a.starts = std::move(starts);
    a.volume = std::move(volume);
    const std::size_t blockBytes = static_cast<std::size_t>(block) * 512;
    a.stripes = static_cast<std::int64_t>(a.volume.size() / blockBytes) / (disks - 1);
    std::mt19937_64 random(seed);
    for (std::int64_t d = 0; d < disks; ++d) {
        std::vector<std::byte> member(
            static_cast<std::size_t>(a.starts[static_cast<std::size_t>(d)]) * 512);
        for (std::byte& b : member) {
            b = static_cast<std::byte>(random());
        }
        member.resize(member.size() + static_cast<std::size_t>(a.stripes) * blockBytes);
        a.members.push_back(std::move(member));
    }
    for (std::int64_t k = 0; k < a.stripes; ++k) {
        const std::int64_t p = ParityDisk(name, disks, delay, k);
        const auto at = [&](std::int64_t d) {
            return a.members[static_cast<std::size_t>(d)].data() +
                   (static_cast<std::size_t>(a.starts[static_cast<std::size_t>(d)]) +
                    static_cast<std::size_t>(k * block)) *
                       512;
        };
        std::byte* parity = at(p);
        for (std::int64_t j = 0; j < disks - 1; ++j) {
            const std::byte* data =
                a.volume.data() + static_cast<std::size_t>(k * (disks - 1) + j) * blockBytes;
            std::byte* target = at(DataDisk(name, disks, p, j));
            for (std::size_t b = 0; b < blockBytes; ++b) {
                target[b] = data[b];
                parity[b] ^= data[b];
            }
        }
    }
    return a;
}

/// A volume of `blocks` blocks: random bytes, with every third block zeros and every fifth
/// block zeros but for one byte.
inline std::vector<std::byte> MakeVolume(std::int64_t blocks, std::int64_t block,
                                         std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const std::size_t blockBytes = static_cast<std::size_t>(block) * 512;
    std::vector<std::byte> volume(static_cast<std::size_t>(blocks) * blockBytes);
    for (std::int64_t v = 0; v < blocks; ++v) {
        std::byte* data = volume.data() + static_cast<std::size_t>(v) * blockBytes;
        if (v % 3 == 2) {
            continue;
        }
        if (v % 5 == 4) {
            data[static_cast<std::size_t>(random() % blockBytes)] = std::byte{0x5A};
            continue;
        }
        for (std::size_t b = 0; b < blockBytes; ++b) {
            data[b] = static_cast<std::byte>(random());
        }
    }
    return volume;
}

} // namespace table
