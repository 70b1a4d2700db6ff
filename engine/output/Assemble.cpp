#include "engine/output/Assemble.h"

#include <algorithm>
#include <memory>
#include <new>

#include "engine/media/Kernels.h"

namespace {

// A chunk is whole stripes, at least this much: then a block rebuilt from parity finds the
// other blocks of its stripe in the same chunk, and no member is read twice.
constexpr std::uint64_t kChunkBytes = 256 << 10;
// Stripes larger than this (many disks with large blocks) are not held whole: a chunk is
// kChunkBytes, and a rebuilt block reads the rest of its stripe again.
constexpr std::uint64_t kMostChunkBytes = 32 << 20;
// How far ahead the members are told what comes: a stretch of the volume at a time.
constexpr std::uint64_t kHintBytes = 8 << 20;
// Zeros are skipped a file-system block at a time.
constexpr std::size_t kPageBytes = 4096;
constexpr std::align_val_t kAlignment{4096};

struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete[](p, kAlignment); }
};
using Buffer = std::unique_ptr<std::byte[], AlignedDelete>;

// Writes a chunk, leaving out the pages that are all zeros when the output is sparse.
void WriteChunk(VolumeOutput& output, std::uint64_t offset, const std::byte* data,
                std::size_t size) {
    if (!output.Sparse()) {
        output.Write(offset, data, size);
        return;
    }
    std::size_t run = 0; // start of the pending run of pages that hold data
    bool inRun = false;
    for (std::size_t at = 0; at < size; at += kPageBytes) {
        const std::size_t page = std::min(kPageBytes, size - at);
        const bool zero = AllZero(data + at, page);
        if (!zero && !inRun) {
            run = at;
            inRun = true;
        } else if (zero && inRun) {
            output.Write(offset + run, data + run, at - run);
            inRun = false;
        }
    }
    if (inRun) {
        output.Write(offset + run, data + run, size - run);
    }
}

} // namespace

void WriteVolume(Volume& volume, VolumeOutput& output, const WriteProgress& progress) {
    WriteVolume(volume, VolumePart(volume), output, progress);
}

void WriteVolume(Volume& volume, const VolumePart& part, VolumeOutput& output,
                 const WriteProgress& progress) {
    // Small chunks, read and written by one thread, stay in the processor's cache between
    // the read and the write (measured: 8 MiB chunks handed between two threads ran 15 %
    // slower than this); the kernel reads ahead of the members and writes back behind the
    // output on its own, and the hints keep every member's disk busy at once.
    const std::uint64_t total = part.Size();
    const std::uint64_t stripe = volume.StripeBytes();
    const std::uint64_t chunk = stripe > kMostChunkBytes
                                    ? kChunkBytes
                                    : stripe * std::max<std::uint64_t>(1, kChunkBytes / stripe);
    const Buffer buffer(
        static_cast<std::byte*>(::operator new[](static_cast<std::size_t>(chunk), kAlignment)));
    std::uint64_t hinted = 0; // the members were told what comes up to here
    for (std::uint64_t at = 0; at < total; at += chunk) {
        while (hinted <= at) {
            part.WillRead(volume, hinted + kHintBytes, kHintBytes);
            hinted += kHintBytes;
        }
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, total - at));
        part.Read(volume, at, buffer.get(), size);
        WriteChunk(output, at, buffer.get(), size);
        if (progress && !progress(at + size, total)) {
            throw WriteStopped{};
        }
    }
    output.Finish(total);
}
