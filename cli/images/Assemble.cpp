/*
 * Copies a volume to its output with reading and writing overlapped: a second thread fills two
 * buffers in turn while the calling thread empties them. The counts of chunks read and written,
 * guarded by one mutex, decide which thread owns a buffer, so the slow work itself runs without
 * the lock. Errors in the reader are handed to the calling thread and thrown there. The output is
 * finished only after every chunk is written and the reader has been joined.
 */
#include "cli/images/Assemble.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "cli/images/Kernels.h"
#include "cli/images/MemberImage.h"

namespace {

constexpr std::size_t kChunkBytes = 8 << 20;
// Zeros are skipped a file-system block at a time.
constexpr std::size_t kPageBytes = 4096;
constexpr std::align_val_t kAlignment{4096};

// Memory from the aligned operator new[] must be released by the aligned delete with the same
// alignment, which the default deleter of unique_ptr does not promise.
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
    // Neighbouring data pages are joined into one write. With pages data, data, zero, data, the
    // calls cover 8192 bytes at 0 and 4096 bytes at 12288. Skipped zeros at the very end still
    // count, because Finish sets the length.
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
    const std::uint64_t total = volume.Size();
    // Rounded up: 20 MiB gives 3 chunks, the last of 4 MiB. An empty volume gives none, and both
    // loops are passed over.
    const auto chunks = static_cast<std::int64_t>((total + kChunkBytes - 1) / kChunkBytes);
    const auto chunkSize = [&](std::int64_t index) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(
            kChunkBytes, total - static_cast<std::uint64_t>(index) * kChunkBytes));
    };
    Buffer slots[2] = {Buffer(static_cast<std::byte*>(::operator new[](kChunkBytes, kAlignment))),
                       Buffer(static_cast<std::byte*>(::operator new[](kChunkBytes, kAlignment)))};

    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t filled = 0;  // chunks read
    std::int64_t written = 0; // chunks written
    bool stop = false;
    std::optional<ImageError> error;

    std::thread reader([&] {
        for (std::int64_t index = 0; index < chunks; ++index) {
            {
                std::unique_lock lock(mutex);
                // Chunk index reuses the buffer of chunk index - 2, so that one must be written
                // first: chunk 2 waits until written is 1.
                changed.wait(lock, [&] { return stop || index < written + 2; });
                if (stop) {
                    return;
                }
            }
            const std::uint64_t offset = static_cast<std::uint64_t>(index) * kChunkBytes;
            try {
                volume.Read(offset, slots[index % 2].get(), chunkSize(index));
            } catch (const ImageError& e) {
                // An exception leaving the thread would end the process, so it is stored for the
                // writer to throw.
                const std::lock_guard lock(mutex);
                error = e;
                changed.notify_all();
                return;
            } catch (...) {
                const std::lock_guard lock(mutex);
                error = ImageError{"out of memory while reading the members"};
                changed.notify_all();
                return;
            }
            const std::lock_guard lock(mutex);
            filled = index + 1;
            changed.notify_all();
        }
    });
    // Has to run on every way out: the reader uses this function's locals by reference, and
    // destroying a thread that was not joined terminates the program.
    const auto finish = [&] {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        reader.join();
    };
    try {
        for (std::int64_t index = 0; index < chunks; ++index) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return error.has_value() || filled > index; });
                // An error wins over a chunk that is already read, which is then not written.
                if (error) {
                    throw *error;
                }
            }
            const std::uint64_t offset = static_cast<std::uint64_t>(index) * kChunkBytes;
            WriteChunk(output, offset, slots[index % 2].get(), chunkSize(index));
            {
                const std::lock_guard lock(mutex);
                written = index + 1;
            }
            changed.notify_all();
            // Asked after the last chunk as well, so a stop there still leaves the output
            // unfinished.
            if (progress && !progress(offset + chunkSize(index), total)) {
                throw WriteStopped{};
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    output.Finish(total);
}
