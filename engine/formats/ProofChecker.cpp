/*
 * Reads volume bytes for a proof within a budget, and records the tails of files. Read turns
 * offsets relative to the base into volume offsets; NoteFileTail goes through it when tails are
 * checked, so they spend the same budget.
 */
#include "engine/formats/ProofChecker.h"

ProofChecker::ProofChecker(const ByteReader& read, std::uint64_t volumeSize, std::uint64_t budget,
                           ProofEnd end, FileTails tails, std::uint64_t piece, ProofReport& report)
    : read_(read), volumeSize_(volumeSize), budget_(budget), end_(end), tails_(tails),
      piece_(std::clamp<std::uint64_t>(piece, 512, 4096)), report_(report) {}

std::optional<std::vector<std::uint8_t>> ProofChecker::Read(std::uint64_t offset,
                                                            std::uint64_t length) {
    const auto start = CheckedAdd(base_, offset);
    const auto end = start ? CheckedAdd(*start, length) : std::nullopt;
    // Comparing length with the budget left, not adding it to used_, keeps a huge length from
    // overflowing.
    if (!end || *end > volumeSize_ || length > budget_ - used_ || length > kProofChunk * 64 ||
        Stopped()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    // Charged before reading, so a failed read spends budget too.
    used_ += length;
    if (!ReadWhole(read_, *start, bytes)) {
        return std::nullopt;
    }
    return bytes;
}

void ProofChecker::NoteFileTail(std::uint64_t end) {
    const auto at = CheckedAdd(base_, end);
    if (end % 512 == 0 || !at || Stopped() || report_.fileTails.size() == kMostFileTails) {
        return;
    }
    // An end at 1,000 leaves 24 bytes (512 - 488). The tail is recorded even if unchecked; one
    // that Read refuses fails no check.
    report_.fileTails.push_back({*at, 512 - end % 512});
    if (tails_ == FileTails::Check) {
        if (const auto tail = Read(end, 512 - end % 512)) {
            Check(AllZero(*tail),
                  [&] { return "a file's tail" + At(*at) + " holds other bytes than zeros"; });
        }
    }
}

std::vector<std::uint64_t> Spread(std::uint64_t count, std::uint64_t most) {
    std::vector<std::uint64_t> picked;
    const std::uint64_t n = std::min(count, most);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Ten items with at most four give step 2: 0, 2, 4, 6. When most is 0 the loop never runs,
        // so nothing divides by zero.
        picked.push_back(count <= most ? i : i * (count / n));
    }
    return picked;
}

std::optional<std::vector<std::uint8_t>> WholeBootSector(ProofChecker& c, ByteSpan first,
                                                         std::uint64_t sectorBytes) {
    if (sectorBytes <= first.size()) {
        return std::vector<std::uint8_t>(first.begin(),
                                         first.begin() + static_cast<std::ptrdiff_t>(sectorBytes));
    }
    return c.Read(0, sectorBytes);
}
