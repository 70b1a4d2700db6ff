// For any bytes of a volume, the proof by the filesystem never reads past the volume or the
// budget, counts no negative number, stops at one failure when asked to, notes only file tails
// that end a 512-byte sector, and gives the same report when run again.
//
// Input: one byte of mode (bit 0: stop at the first failure; bit 1: check the files' tails;
// bits 2-3: pieces of 512, 1024, 2048 or 4096 bytes), then the volume's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <tuple>

#include "engine/proof/Proof.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

constexpr std::uint64_t kBudget = 4 << 20;

ProofReport Prove(std::span<const std::uint8_t> volume, ProofEnd end, FileTails tails,
                  std::uint64_t piece) {
    std::uint64_t read = 0;
    const ByteReader reader = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > volume.size() || into.size() > volume.size() - offset) {
            Fail("a read past the volume's end");
        }
        read += into.size();
        std::copy_n(volume.begin() + static_cast<std::ptrdiff_t>(offset), into.size(),
                    into.begin());
        return into.size();
    };
    ProofReport report = ProveFilesystem(reader, volume.size(), kBudget, end, tails, piece);
    if (read > kBudget) {
        Fail("more read than the budget");
    }
    return report;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const std::span<const std::uint8_t> volume(data + 1, size - 1);
    const ProofEnd end = (mode & 1u) != 0 ? ProofEnd::AtFirstFailure : ProofEnd::AllChecks;
    const FileTails tails = (mode & 2u) != 0 ? FileTails::Check : FileTails::Note;
    const std::uint64_t piece = std::uint64_t{512} << ((mode >> 2) & 3u);

    const ProofReport report = Prove(volume, end, tails, piece);
    if (report.checked < 0 || report.failed < 0) {
        Fail("a negative count");
    }
    if (end == ProofEnd::AtFirstFailure && report.failed > 1) {
        Fail("more than one failure counted after the first");
    }
    if (report.failed > 0 && report.firstFailure.empty()) {
        Fail("a failure without its description");
    }
    if (report.fileTails.size() > kMostFileTails) {
        Fail("more file tails than kept");
    }
    for (const FileTail& tail : report.fileTails) {
        if (tail.length < 1 || tail.length > 511 || (tail.offset + tail.length) % 512 != 0) {
            Fail("a file tail that does not end a sector");
        }
    }
    const ProofReport again = Prove(volume, end, tails, piece);
    if (std::tie(again.filesystem, again.offset, again.checked, again.failed, again.firstFailure) !=
            std::tie(report.filesystem, report.offset, report.checked, report.failed,
                     report.firstFailure) ||
        again.fileTails.size() != report.fileTails.size()) {
        Fail("another report from the same bytes");
    }
    return 0;
}
