/*
 * Maps offsets in a part onto the volume stretches that make it up. Both reads and hints walk the
 * list from its start, keeping the part offset where the current stretch begins.
 */
#include "engine/output/VolumePart.h"

#include <algorithm>
#include <utility>

VolumePart::VolumePart(const Volume& volume) : VolumePart({VolumeStretch{0, volume.Size()}}) {}

VolumePart::VolumePart(std::vector<VolumeStretch> stretches) : stretches_(std::move(stretches)) {
    for (const VolumeStretch& s : stretches_) {
        size_ += s.size;
    }
}

// With stretches {100, 10} and {500, 20}, reading 10 bytes at offset 5 takes 5 from volume byte
// 105, then 5 from byte 500. Bytes asked for past the last stretch are left unfilled without an
// error.
void VolumePart::Read(Volume& volume, std::uint64_t offset, std::byte* buffer,
                      std::size_t size) const {
    std::uint64_t partStart = 0; // the part's byte where the stretch at hand begins
    for (const VolumeStretch& s : stretches_) {
        if (size == 0) {
            return;
        }
        if (offset < partStart + s.size) {
            const std::uint64_t within = offset - partStart;
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(s.size - within, size));
            volume.Read(s.from + within, buffer, length);
            buffer += length;
            offset += length;
            size -= length;
        }
        partStart += s.size;
    }
}

void VolumePart::WillRead(const Volume& volume, std::uint64_t offset, std::uint64_t size) const {
    std::uint64_t partStart = 0;
    for (const VolumeStretch& s : stretches_) {
        // Offset grows by what size loses, so their sum stays the end of the request. A range
        // beyond the part is clipped, which lets WriteVolume hint past the end.
        const std::uint64_t end = std::min(offset + size, partStart + s.size);
        if (offset < end && offset >= partStart) {
            volume.WillRead(s.from + (offset - partStart), end - offset);
            size -= end - offset;
            offset = end;
        }
        partStart += s.size;
        if (size == 0) {
            return;
        }
    }
}
