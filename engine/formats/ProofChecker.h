// The checker each format's proof reads its filesystem through, within the volume and a
// budget, counting what held and what did not, and what the proofs share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/bytes/Bytes.h"
#include "engine/formats/ProofReport.h"

/// The most bytes a proof asks of the reader at once.
inline constexpr std::uint64_t kProofChunk = 1 << 20;

/// Reads the filesystem within the volume and the budget, and keeps the score.
class ProofChecker {
public:
    ProofChecker(const ByteReader& read, std::uint64_t volumeSize, std::uint64_t budget,
                 ProofEnd end, FileTails tails, std::uint64_t piece, ProofReport& report);

    /// What is read at once of a structure checked piece by piece, each piece checked before
    /// the next is read.
    std::uint64_t Piece() const { return piece_; }

    /// Where the filesystem begins in the volume: offsets are counted from here.
    void SetBase(std::uint64_t base) { base_ = base; }

    /// Reads `length` bytes at `offset` from the filesystem's start; nothing when they lie
    /// past the volume's end or the budget left.
    std::optional<std::vector<std::uint8_t>> Read(std::uint64_t offset, std::uint64_t length);

    /// Notes the tail of a file whose last byte lies just before `end` (from the
    /// filesystem's start); none when the file ends a sector.
    void NoteFileTail(std::uint64_t end);

    bool BudgetLeft() const { return used_ < budget_ && !Stopped(); }
    std::uint64_t Remaining() const { return budget_ - used_; }

    /// Counts a structure that held, or one that did not, with what `describe` says of it.
    template <typename Describe> void Check(bool held, Describe&& describe) {
        if (Stopped()) {
            return;
        }
        if (held) {
            ++report_.checked;
        } else if (report_.failed++ == 0) {
            report_.firstFailure = describe();
        }
    }

private:
    bool Stopped() const { return end_ == ProofEnd::AtFirstFailure && report_.failed > 0; }

    const ByteReader& read_;
    std::uint64_t volumeSize_;
    std::uint64_t budget_;
    ProofEnd end_;
    FileTails tails_;
    std::uint64_t piece_;
    std::uint64_t used_ = 0;
    std::uint64_t base_ = 0;
    ProofReport& report_;
};

/// True when every byte is zero.
inline bool AllZero(ByteSpan bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

/// " at byte N", for the report.
inline std::string At(std::uint64_t offset) {
    return " at byte " + std::to_string(offset);
}

/// Returns at most `most` of the numbers below `count`, spread evenly from 0.
std::vector<std::uint64_t> Spread(std::uint64_t count, std::uint64_t most);

/// A boot sector of `sectorBytes` whole, from the volume's first 512 bytes `first` and, when
/// sectors are larger, read again at the filesystem's start; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> WholeBootSector(ProofChecker& c, ByteSpan first,
                                                         std::uint64_t sectorBytes);
