// Scans an image file as one member, in three passes, and prints what it found: per kind, how
// many items, how many placed exactly, among a few copies or not at all, and where on the
// image they sit. A tool for looking at real images, not a test:
//
//   evidence_census IMAGE [OFFSET]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/search/Evidence.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [OFFSET]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const std::uint64_t start = argc > 2 ? std::stoull(argv[2]) : 0;
    const ByteReader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
        return static_cast<std::size_t>(in.gcount());
    };
    const auto begun = std::chrono::steady_clock::now();
    // Three passes: the anchors, then what their geometry places, then ext4's inodes.
    std::vector<EvidenceItem> items = ScanMember(read, start, UINT64_MAX - start, nullptr);
    for (int pass = 2; pass <= 3; ++pass) {
        const FilesystemHints hints = HintsFromEvidence(items);
        items = ScanMember(read, start, UINT64_MAX - start, &hints);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

    struct Census {
        int count = 0, exact = 0, oneOf = 0, unplaced = 0;
        std::uint64_t first = UINT64_MAX, last = 0;
    };
    std::map<std::string_view, Census> census;
    for (const EvidenceItem& item : items) {
        Census& c = census[EvidenceKindName(item.kind)];
        ++c.count;
        (item.volumeOffsets.size() == 1 ? c.exact
         : item.volumeOffsets.empty()   ? c.unplaced
                                        : c.oneOf)++;
        c.first = std::min(c.first, item.memberOffset);
        c.last = std::max(c.last, item.memberOffset);
    }
    std::printf("%-24s %8s %8s %8s %8s  %s\n", "kind", "items", "exact", "one-of", "no place",
                "from - to (MiB)");
    for (const auto& [kind, c] : census) {
        std::printf("%-24.*s %8d %8d %8d %8d  %.2f - %.2f\n", static_cast<int>(kind.size()),
                    kind.data(), c.count, c.exact, c.oneOf, c.unplaced,
                    static_cast<double>(c.first) / 1048576.0,
                    static_cast<double>(c.last) / 1048576.0);
    }
    std::printf("%zu items; three passes in %.2f s\n", items.size(), seconds);
    return 0;
}
