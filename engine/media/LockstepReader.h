// Reads the same stretch of every member at once, window after window: one thread per member
// reads the next window while the caller works on the current one. Memory is two windows per
// member, whatever the members' size. The windows' buffers outlive a reader in a small pool, so
// the next reader's reads land in memory already mapped in place of pages faulted in afresh.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/media/MemberImage.h"

class LockstepReader {
public:
    /// One window: `size` bytes from `offset` (counted from each member's base), member m's
    /// bytes at data[m].
    struct Window {
        std::uint64_t offset = 0;
        std::size_t size = 0;
        std::vector<const std::byte*> data;
    };

    /// Reads `length` bytes of each member from its `bases[m]`, in windows of `window` bytes
    /// (a multiple of 512). Past a member's end it reads zeros.
    LockstepReader(std::vector<const MemberImage*> members, std::vector<std::uint64_t> bases,
                   std::uint64_t length, std::size_t window);
    LockstepReader(const LockstepReader&) = delete;
    LockstepReader& operator=(const LockstepReader&) = delete;
    ~LockstepReader();

    /// Returns the next window, or nothing after the last. The previous window's bytes are
    /// released by this call. Throws the ImageError a reader met.
    std::optional<Window> Next();

private:
    void ReadMember(std::size_t member);
    std::uint64_t WindowOffset(std::int64_t index) const;
    std::size_t WindowSize(std::int64_t index) const;

    static constexpr std::int64_t kSlots = 2;
    std::vector<const MemberImage*> members_;
    std::vector<std::uint64_t> bases_;
    std::uint64_t length_;
    std::size_t window_;
    std::int64_t windows_;
    // slots_[slot][member]: a window's bytes, aligned for the kernels and for the reads, given
    // back to the pool (with their size) when the reader goes.
    struct PoolReturn {
        std::size_t bytes = 0;
        void operator()(std::byte* p) const;
    };
    std::vector<std::vector<std::unique_ptr<std::byte[], PoolReturn>>> slots_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int64_t> filled_; // per member: windows read
    std::int64_t released_ = 0;        // windows the caller is done with
    std::int64_t handed_ = 0;          // windows handed to the caller
    bool stop_ = false;
    std::optional<ImageError> error_;
    std::vector<std::thread> threads_;
};
