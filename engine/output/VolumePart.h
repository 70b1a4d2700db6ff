// A part of the assembled volume given in its place: a partition, or a logical volume whose
// stretches lie apart, read as one run of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/array/Volume.h"

/// `size` bytes of the volume from its byte `from`.
struct VolumeStretch {
    std::uint64_t from = 0;
    std::uint64_t size = 0;
};

/// Stretches of the volume read one after another as one part.
class VolumePart {
public:
    /// The whole of `volume`.
    explicit VolumePart(const Volume& volume);
    /// `stretches` of a volume, in the part's order; each must lie within the volume.
    explicit VolumePart(std::vector<VolumeStretch> stretches);

    /// Returns the part's size in bytes.
    std::uint64_t Size() const { return size_; }
    const std::vector<VolumeStretch>& Stretches() const { return stretches_; }

    /// Reads `size` bytes at `offset` of the part (within Size()) from `volume`. Throws
    /// ImageError.
    void Read(Volume& volume, std::uint64_t offset, std::byte* buffer, std::size_t size) const;

    /// Tells `volume`'s members which of their stretches a read of this part's range will need.
    void WillRead(const Volume& volume, std::uint64_t offset, std::uint64_t size) const;

private:
    std::vector<VolumeStretch> stretches_;
    std::uint64_t size_ = 0;
};
