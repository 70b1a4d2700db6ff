// The member images' loops and reads against their yardsticks, measured in the same run:
//   images_bench kernels [MiB]      the parity verdict of 4 buffers against ISA-L's xor_check,
//                                   and the XOR of 3 buffers into a 4th against ISA-L's xor_gen
//   images_bench make DIR MiB       writes 4 members of a left-symmetric array (blocks of 128
//                                   sectors) whose parity agrees, for bench/images_bench.sh
//   images_bench read FILE...       reads the files start to end, 4 MiB at a time: the plain
//                                   read that check is held against; prints its seconds
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <isa-l/raid.h>

#include "engine/media/Kernels.h"

namespace {

// Both the allocation and the release pass this constant, since aligned `new[]` must be matched by
// `delete[]` with the same alignment.
constexpr std::align_val_t kAlignment{64};

// `unique_ptr`'s default deleter would call the plain `delete[]`, which is undefined for memory
// from the aligned form.
struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete[](p, kAlignment); }
};
using Buffer = std::unique_ptr<std::byte[], AlignedDelete>;

// The bytes come uninitialised, so each user fills, clears or reads into a buffer before using its
// contents. A failed allocation throws `std::bad_alloc`.
Buffer Allocate(std::size_t size) {
    return Buffer(static_cast<std::byte*>(::operator new[](size, kAlignment)));
}

// Fills whole 8-byte words, so a tail of `size % 8` bytes would stay untouched; the callers pass
// multiples of 64 KiB. The same seed gives the same bytes again.
void FillRandom(std::byte* data, std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(data + i, &word, 8);
    }
}

// The minimum is kept because other load can only lengthen a run. `best` starts far above any real
// time, so the first run replaces it.
template <typename Work> double BestSeconds(int runs, Work work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    return best;
}

// Builds three random buffers and a fourth holding their XOR, checks that both libraries accept
// them, and only then prints speeds. Returns 1 when either one finds a disagreement.
int Kernels(std::size_t mib) {
    const std::size_t size = mib << 20;
    constexpr int kMembers = 4;
    std::vector<Buffer> buffers;
    std::vector<std::byte*> pointers;
    for (int m = 0; m < kMembers; ++m) {
        buffers.push_back(Allocate(size));
        pointers.push_back(buffers.back().get());
    }
    for (int m = 0; m + 1 < kMembers; ++m) {
        FillRandom(pointers[static_cast<std::size_t>(m)], size, static_cast<std::uint64_t>(m) + 1);
    }
    // Zero leaves the other operand of an XOR unchanged, so after three passes the last buffer is
    // the XOR of the others and all four together give zero. With bytes 0F, 33 and 55 the parity
    // runs 0F, 3C, 69, and 69 ^ 0F ^ 33 ^ 55 is 0.
    std::memset(pointers[kMembers - 1], 0, size);
    for (int m = 0; m + 1 < kMembers; ++m) {
        XorInto(pointers[kMembers - 1], pointers[static_cast<std::size_t>(m)], size);
    }
    // One verdict per sector, overwritten in each round; the check below sees those of the last.
    std::vector<std::uint8_t> verdicts(size / kSectorBytes);
    std::vector<const std::byte*> constant(pointers.begin(), pointers.end());
    int isalResult = 0;
    // Alternating runs, the best of each: the machine is shared.
    double ours = 1e30;
    double isal = 1e30;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, BestSeconds(1, [&] {
                            JudgeSectors(constant.data(), kMembers, size / kSectorBytes,
                                         verdicts.data());
                        }));
        // `xor_check` returns 0 when the parity holds. The result is kept so that it can be tested
        // outside the timed part.
        isal = std::min(isal, BestSeconds(1, [&] {
                            isalResult = xor_check(kMembers, static_cast<int>(size),
                                                   reinterpret_cast<void**>(pointers.data()));
                        }));
    }
    // Any verdict other than `kSectorDisagrees` passes here. A speed measured on parity that does
    // not hold would compare different work.
    const bool agree = std::all_of(verdicts.begin(), verdicts.end(),
                                   [](std::uint8_t v) { return v != kSectorDisagrees; });
    if (!agree || isalResult != 0) {
        std::fprintf(stderr, "the buffers' parity does not agree: the benchmark is broken\n");
        return 1;
    }
    // A check reads all four buffers, so all four count as bytes processed. The ratio divides
    // ISA-L's time by ours, which is our throughput over theirs: 0.10 s against its 0.09 s gives
    // 0.90.
    const double bytes = static_cast<double>(size) * kMembers;
    std::printf("parity of %d x %zu MiB: JudgeSectors %.1f GB/s, ISA-L xor_check %.1f GB/s: "
                "ratio %.2f (at least 0.9)\n",
                kMembers, mib, bytes / ours / 1e9, bytes / isal / 1e9, isal / ours);

    // Rebuilding: the XOR of 3 buffers into a 4th.
    std::vector<std::byte*> gen = pointers;
    double oursGen = 1e30;
    double isalGen = 1e30;
    for (int round = 0; round < 5; ++round) {
        // Copying the first source saves clearing the target and one XOR pass. The fourth buffer
        // is overwritten from the same three sources each time, so the order of the two
        // contestants does not matter.
        oursGen = std::min(oursGen, BestSeconds(1, [&] {
                               std::memcpy(pointers[3], pointers[0], size);
                               XorInto(pointers[3], pointers[1], size);
                               XorInto(pointers[3], pointers[2], size);
                           }));
        // The count given to `xor_gen` includes the target, which comes last in the array: 4 means
        // three sources and one result.
        isalGen = std::min(isalGen, BestSeconds(1, [&] {
                               xor_gen(kMembers, static_cast<int>(size),
                                       reinterpret_cast<void**>(gen.data()));
                           }));
    }
    // Only the three sources are counted here, unlike the check above, where the parity is read
    // too.
    std::printf("XOR of 3 x %zu MiB into a 4th: copy and XorInto %.1f GB/s, ISA-L xor_gen %.1f "
                "GB/s: ratio %.2f\n",
                mib, 3.0 * static_cast<double>(size) / oursGen / 1e9,
                3.0 * static_cast<double>(size) / isalGen / 1e9, isalGen / oursGen);
    return 0;
}

// `write` may take less than it was offered, so the loop goes on from where it stopped: if 40000
// of 65536 bytes are taken, the next call offers 25536. An error or a write of 0 bytes ends it
// with false.
bool WriteAll(int fd, const std::byte* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Each MiB of a member holds 16 stripes, as a block is 128 * 512 = 65536 bytes. The folder must
// exist already, while member files in it are emptied and written anew.
int Make(const std::string& folder, std::size_t mib) {
    constexpr std::size_t kDisks = 4;
    constexpr std::size_t kBlock = 128 * 512;
    const std::size_t stripes = (mib << 20) / kBlock;
    std::vector<int> files;
    for (std::size_t d = 0; d < kDisks; ++d) {
        const std::string path = folder + "/member" + std::to_string(d) + ".img";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            return 1;
        }
        files.push_back(fd);
    }
    // A stripe at a time: left-symmetric, parity on disk N-1-(k mod N).
    std::vector<Buffer> blocks;
    // One block per disk is reused for every stripe, so memory stays at 256 KiB however large the
    // members are.
    for (std::size_t d = 0; d < kDisks; ++d) {
        blocks.push_back(Allocate(kBlock));
    }
    std::mt19937_64 random(1);
    for (std::size_t k = 0; k < stripes; ++k) {
        // Stripes 0, 1, 2, 3 put parity on disks 3, 2, 1, 0, and stripe 4 starts again at disk 3.
        const std::size_t parity = kDisks - 1 - k % kDisks;
        // The buffer still holds this disk's data from an earlier stripe, which would spoil the
        // XOR if it were not cleared.
        std::memset(blocks[parity].get(), 0, kBlock);
        for (std::size_t d = 0; d < kDisks; ++d) {
            if (d != parity) {
                // Each block is seeded with the next number of one generator that itself starts
                // from a fixed seed, so blocks get different seeds while repeated runs write the
                // same images.
                FillRandom(blocks[d].get(), kBlock, random());
                XorInto(blocks[parity].get(), blocks[d].get(), kBlock);
            }
        }
        // Parity is complete only after the loop above, hence the separate pass. Each file gets
        // one block per stripe, which keeps the blocks of a stripe at the same offset in every
        // member.
        for (std::size_t d = 0; d < kDisks; ++d) {
            if (!WriteAll(files[d], blocks[d].get(), kBlock)) {
                std::perror("write");
                return 1;
            }
        }
    }
    for (const int fd : files) {
        ::close(fd);
    }
    return 0;
}

// Times opening and reading together, one file after the other, through a single buffer. The bytes
// are only counted, so no work on the data enters the figure.
int Read(const std::vector<std::string>& paths) {
    constexpr std::size_t kChunk = 4 << 20;
    const Buffer buffer = Allocate(kChunk);
    const auto begin = std::chrono::steady_clock::now();
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            std::perror(path.c_str());
            return 1;
        }
        ssize_t got = 0;
        // The loop ends both at the end of the file, where `read` gives 0, and on an error, where
        // it gives -1; the test after it tells them apart.
        while ((got = ::read(fd, buffer.get(), kChunk)) > 0) {
            total += static_cast<std::uint64_t>(got);
        }
        ::close(fd);
        if (got < 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Standard output carries nothing but the seconds, so that a script can take it as a number;
    // the byte count goes to standard error.
    std::printf("%.4f\n", seconds);
    std::fprintf(stderr, "read %llu bytes\n", static_cast<unsigned long long>(total));
    return 0;
}

} // namespace

// The exit status is the chosen mode's own, or 2 when the arguments fit none. `kernels` works on
// 256 MiB buffers unless told otherwise.
int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "kernels") {
        return Kernels(args.size() > 1 ? std::strtoull(args[1].c_str(), nullptr, 10) : 256);
    }
    if (args.size() == 3 && args[0] == "make") {
        return Make(args[1], std::strtoull(args[2].c_str(), nullptr, 10));
    }
    if (args.size() > 1 && args[0] == "read") {
        return Read(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::fprintf(stderr, "usage: images_bench kernels [MiB] | make DIR MiB | read FILE...\n");
    return 2;
}
