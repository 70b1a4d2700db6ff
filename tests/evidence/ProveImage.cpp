// Proves an image file as a volume, by the filesystem at its start (or in a partition there),
// and prints the report as one line of JSON. For the tests that hold the proof against whole
// images made by the outside tools, and for looking at real images:
//
//   prove_image IMAGE [BUDGET_MIB]
//
// Exits 0 when a filesystem was recognised and every check held, 1 when not, 2 on bad use.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/proof/Proof.h"

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s IMAGE [BUDGET_MIB]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::uint64_t budget = 256ULL << 20;
    if (argc == 3) {
        try {
            budget = std::stoull(argv[2]) << 20;
        } catch (const std::exception&) {
            std::fprintf(stderr, "not a number of MiB: %s\n", argv[2]);
            return 2;
        }
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    std::uint64_t read = 0;
    const ByteReader reader = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        read += got;
        return got;
    };
    const ProofReport report = ProveFilesystem(reader, size, budget);
    std::printf("{\"filesystem\": %s, \"offset\": %llu, \"checked\": %lld, \"failed\": %lld, "
                "\"first_failure\": %s, \"read\": %llu}\n",
                Quoted(report.filesystem).c_str(), static_cast<unsigned long long>(report.offset),
                static_cast<long long>(report.checked), static_cast<long long>(report.failed),
                Quoted(report.firstFailure).c_str(), static_cast<unsigned long long>(read));
    return !report.filesystem.empty() && report.checked > 0 && report.failed == 0 ? 0 : 1;
}
