// Arrays for the detector's tests: a filesystem image or made-up bytes striped in memory by
// the test's own striper, its members counted and read through the limit as the command reads
// them, named by their true disk and given in any order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/detect/Detector.h"
#include "engine/media/CountedImage.h"
#include "tests/cli/MemoryMembers.h"
#include "tests/cli/TableStriper.h"

/// Members of a striped array, as a request to the detector.
class ArrayMembers {
public:
    /// The members on the disks `given`, in that order, each named "diskN" by its true disk,
    /// each keeping `keepBytes` of what was read.
    ArrayMembers(const table::Array& array, const std::vector<std::size_t>& given,
                 std::uint64_t maxRead, std::size_t keepBytes = std::size_t{4} << 20)
        : disks_(array.disks), maxRead_(maxRead) {
        for (const std::size_t d : given) {
            const std::string name = "disk" + std::to_string(d);
            raw_.push_back(std::make_unique<CountingMember>(array.members[d], name));
            counted_.push_back(std::make_unique<CountedImage>(*raw_.back(), maxRead, keepBytes));
            names_.push_back(name);
        }
    }

    DetectRequest Request() const {
        DetectRequest request;
        for (const auto& member : counted_) {
            request.members.push_back(member.get());
        }
        request.names = names_;
        request.disks = disks_;
        request.maxRead = maxRead_;
        return request;
    }

    /// The bytes read from the members themselves, over all of them.
    std::uint64_t BytesRead() const {
        std::uint64_t read = 0;
        for (const auto& member : raw_) {
            read += member->asked;
        }
        return read;
    }

    /// The furthest byte asked of any member.
    std::uint64_t Furthest() const {
        std::uint64_t furthest = 0;
        for (const auto& member : raw_) {
            furthest = std::max(furthest, member->furthest);
        }
        return furthest;
    }

private:
    std::int64_t disks_;
    std::uint64_t maxRead_;
    std::vector<std::unique_ptr<CountingMember>> raw_;
    std::vector<std::unique_ptr<CountedImage>> counted_;
    std::vector<std::string> names_;
};

/// The bytes of a volume as the striper takes them.
inline std::vector<std::byte> VolumeBytes(const std::vector<std::uint8_t>& image) {
    std::vector<std::byte> volume(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
        volume[i] = static_cast<std::byte>(image[i]);
    }
    return volume;
}
