/*
 * Presents the XOR of several members as one more member, computed anew at each read. ReadAt
 * copies the first member's bytes into the caller's buffer, then XORs the other members over them
 * through a scratch buffer. Nothing is owned: the image keeps bare pointers to the members.
 */
#include "engine/media/XorImage.h"

#include "engine/media/Kernels.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

class XorImage final : public MemberImage {
public:
    XorImage(std::vector<const MemberImage*> members, std::string name)
        : members_(std::move(members)), name_(std::move(name)) {
        // Starts at the largest value so that the first member's size replaces it; no members give
        // size 0.
        size_ = members_.empty() ? 0 : std::numeric_limits<std::uint64_t>::max();
        for (const MemberImage* member : members_) {
            size_ = std::min(size_, member->Size());
        }
    }

    const std::string& Name() const override { return name_; }
    std::uint64_t Size() const override { return size_; }

    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        if (members_.empty()) {
            return;
        }
        members_.front()->ReadAt(offset, buffer, size);
        if (members_.size() == 1) {
            return;
        }
        // One member's piece at a time, so that a long read needs little memory.
        constexpr std::size_t kPiece = std::size_t{1} << 20;
        piece_.resize(std::min(size, kPiece));
        // A read of 2.5 MiB runs as pieces of 1, 1 and 0.5 MiB, each passing over every member
        // after the first.
        for (std::size_t done = 0; done < size; done += kPiece) {
            const std::size_t n = std::min(kPiece, size - done);
            for (std::size_t m = 1; m < members_.size(); ++m) {
                members_[m]->ReadAt(offset + done, piece_.data(), n);
                XorInto(buffer + done, piece_.data(), n);
            }
        }
    }

private:
    std::vector<const MemberImage*> members_;
    std::string name_;
    std::uint64_t size_ = 0;
    // Scratch that ReadAt changes although it is const, so one image serves one thread at a time.
    mutable std::vector<std::byte> piece_;
};

} // namespace

std::unique_ptr<MemberImage> XorOfMembers(std::vector<const MemberImage*> members,
                                          std::string name) {
    return std::make_unique<XorImage>(std::move(members), std::move(name));
}
