#include "engine/media/LockstepReader.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/media/MemberImage.h"

namespace {

constexpr std::align_val_t kAlignment{4096};

// Buffers are kept for the next reader up to this many bytes in all: one reader's two windows
// over every member, twice over.
constexpr std::size_t kPoolBytes = std::size_t{64} << 20;

// How far ahead of its reads a member is advised, in windows: one call of the advice covers
// this many windows, made when fewer than half of them are left ahead of the reads, so the
// kernel is asked rarely and always has the next windows queued.
constexpr std::int64_t kAdviceWindows = 8;

class BufferPool {
public:
    BufferPool() = default;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;
    ~BufferPool() {
        for (const auto& [bytes, buffer] : free_) {
            ::operator delete[](buffer, kAlignment);
        }
    }

    // A buffer of at least `bytes`: the smallest kept one that is large enough (of those, the
    // last given back, the likeliest still in the caches), else a new one.
    // Returns it with its size.
    std::pair<std::byte*, std::size_t> Take(std::size_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            auto best = free_.end();
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->first >= bytes && (best == free_.end() || it->first <= best->first)) {
                    best = it;
                }
            }
            if (best != free_.end()) {
                const auto taken = std::make_pair(best->second, best->first);
                kept_ -= best->first;
                free_.erase(best);
                return taken;
            }
        }
        return {static_cast<std::byte*>(::operator new[](bytes, kAlignment)), bytes};
    }

    void Give(std::byte* buffer, std::size_t bytes) noexcept {
        {
            const std::lock_guard lock(mutex_);
            if (bytes > 0 && kept_ + bytes <= kPoolBytes && free_.size() < free_.capacity()) {
                free_.emplace_back(bytes, buffer);
                kept_ += bytes;
                return;
            }
        }
        ::operator delete[](buffer, kAlignment);
    }

    // Room for the pool's list, made before any buffer is given back, so that giving back
    // never allocates.
    void Reserve(std::size_t buffers) {
        const std::lock_guard lock(mutex_);
        free_.reserve(std::max(free_.capacity(), free_.size() + buffers));
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, std::byte*>> free_;
    std::size_t kept_ = 0;
};

BufferPool& Pool() {
    static BufferPool pool;
    return pool;
}

} // namespace

void LockstepReader::PoolReturn::operator()(std::byte* p) const {
    Pool().Give(p, bytes);
}

LockstepReader::LockstepReader(std::vector<const MemberImage*> members,
                               std::vector<std::uint64_t> bases, std::uint64_t length,
                               std::size_t window)
    : members_(std::move(members)), bases_(std::move(bases)), length_(length), window_(window),
      windows_(static_cast<std::int64_t>((length + window - 1) / window)),
      filled_(members_.size(), 0) {
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(window_, length_));
    Pool().Reserve(static_cast<std::size_t>(kSlots) * members_.size());
    slots_.resize(kSlots);
    for (auto& slot : slots_) {
        slot.reserve(members_.size());
        for (std::size_t m = 0; m < members_.size(); ++m) {
            const auto [buffer, size] = Pool().Take(bytes);
            slot.emplace_back(buffer, PoolReturn{size});
        }
    }
    for (std::size_t m = 0; m < members_.size(); ++m) {
        threads_.emplace_back([this, m] { ReadMember(m); });
    }
}

LockstepReader::~LockstepReader() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

std::uint64_t LockstepReader::WindowOffset(std::int64_t index) const {
    return static_cast<std::uint64_t>(index) * window_;
}

std::size_t LockstepReader::WindowSize(std::int64_t index) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(window_, length_ - WindowOffset(index)));
}

void LockstepReader::ReadMember(std::size_t member) {
    const MemberImage& image = *members_[member];
    // Windows below this one have been advised (the first is read at once, unadvised).
    std::int64_t advised = 1;
    for (std::int64_t index = 0; index < windows_; ++index) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || index < released_ + kSlots; });
            if (stop_) {
                return;
            }
        }
        const std::uint64_t offset = bases_[member] + WindowOffset(index);
        const std::size_t size = WindowSize(index);
        try {
            ReadOrZeros(image, offset,
                        slots_[static_cast<std::size_t>(index % kSlots)][member].get(), size);
            if (advised < windows_ && advised - (index + 1) < kAdviceWindows / 2) {
                const std::int64_t until = std::min(windows_, advised + kAdviceWindows);
                const std::uint64_t from = WindowOffset(advised);
                const std::uint64_t to = until == windows_ ? length_ : WindowOffset(until);
                image.WillRead(bases_[member] + from, to - from);
                advised = until;
            }
        } catch (const ImageError& e) {
            const std::lock_guard lock(mutex_);
            if (!error_) {
                error_ = e;
            }
            stop_ = true;
            changed_.notify_all();
            return;
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!error_) {
                error_ = ImageError{"cannot read '" + image.Name() + "': out of memory"};
            }
            stop_ = true;
            changed_.notify_all();
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            filled_[member] = index + 1;
        }
        changed_.notify_all();
    }
}

std::optional<LockstepReader::Window> LockstepReader::Next() {
    std::unique_lock lock(mutex_);
    if (handed_ > released_) {
        released_ = handed_;
        changed_.notify_all();
    }
    if (handed_ >= windows_) {
        return std::nullopt;
    }
    const std::int64_t index = handed_;
    changed_.wait(lock, [&] {
        return error_.has_value() || stop_ ||
               std::all_of(filled_.begin(), filled_.end(),
                           [&](std::int64_t filled) { return filled > index; });
    });
    if (error_) {
        throw *error_;
    }
    if (stop_) {
        return std::nullopt;
    }
    ++handed_;
    Window window;
    window.offset = WindowOffset(index);
    window.size = WindowSize(index);
    for (std::size_t m = 0; m < members_.size(); ++m) {
        window.data.push_back(slots_[static_cast<std::size_t>(index % kSlots)][m].get());
    }
    return window;
}
