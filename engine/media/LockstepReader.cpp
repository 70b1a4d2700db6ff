#include "engine/media/LockstepReader.h"

#include <algorithm>
#include <new>

#include "engine/media/MemberImage.h"

namespace {
constexpr std::align_val_t kAlignment{4096};
}

void LockstepReader::AlignedDelete::operator()(std::byte* p) const {
    ::operator delete[](p, kAlignment);
}

LockstepReader::LockstepReader(std::vector<const MemberImage*> members,
                               std::vector<std::uint64_t> bases, std::uint64_t length,
                               std::size_t window)
    : members_(std::move(members)), bases_(std::move(bases)), length_(length), window_(window),
      windows_(static_cast<std::int64_t>((length + window - 1) / window)),
      filled_(members_.size(), 0) {
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(window_, length_));
    slots_.resize(kSlots);
    for (auto& slot : slots_) {
        for (std::size_t m = 0; m < members_.size(); ++m) {
            slot.emplace_back(static_cast<std::byte*>(::operator new[](bytes, kAlignment)));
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
            if (index + 1 < windows_) {
                image.WillRead(offset + size, WindowSize(index + 1));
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
