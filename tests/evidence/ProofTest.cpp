// The proof of a layout by its filesystem, over images the outside tools made: the image read
// as it is proves, the same image striped over members and read back through a wrong layout
// fails, and what holds no filesystem proves nothing.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ProofTestSupport.h"
#include "TestImages.h"
#include "engine/proof/Proof.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBudget = 64 << 20;
constexpr std::uint64_t kMiB = 1 << 20;

// ---- images ------------------------------------------------------------------------------------

// Filesystems as the tools leave them, without any file copied in.
enum class EmptyKind { Ext4Blocks4K, Ext4Blocks1K, Ext4Crc16, Ntfs, Fat32 };

// Makes an image with a command ("{}": the image's path) and returns its bytes.
Bytes MakeEmpty(EmptyKind kind) {
    std::string command;
    std::uint64_t size = 0;
    switch (kind) {
    case EmptyKind::Ext4Blocks4K:
        command = "mke2fs -q -F -t ext4 -O metadata_csum -b 4096 -g 512 {}";
        size = 32 * kMiB;
        break;
    case EmptyKind::Ext4Blocks1K:
        command = "mke2fs -q -F -t ext4 -O metadata_csum -b 1024 -g 1024 {}";
        size = 16 * kMiB;
        break;
    case EmptyKind::Ext4Crc16:
        command = "mke2fs -q -F -t ext4 -O ^metadata_csum,^64bit,uninit_bg -b 1024 -g 1024 {}";
        size = 16 * kMiB;
        break;
    case EmptyKind::Ntfs:
        command = "mkntfs -q -F -f -Q {}";
        size = 16 * kMiB;
        break;
    case EmptyKind::Fat32:
        command = "mkfs.fat -F 32 -s 1 {}";
        size = 36 * kMiB;
        break;
    }
    std::string path = (fs::temp_directory_path() / "tarnovex-proof-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        throw std::runtime_error("cannot make a temporary file from " + path);
    }
    close(fd);
    fs::resize_file(path, size);
    for (auto at = command.find("{}"); at != std::string::npos; at = command.find("{}")) {
        command.replace(at, 2, "'" + path + "'");
    }
    const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " >/dev/null 2>&1";
    const int status = std::system(full.c_str());
    Bytes bytes(size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    const bool read = static_cast<bool>(in);
    in.close();
    fs::remove(path);
    if (status != 0 || !read) {
        throw std::runtime_error("cannot make the image: " + command);
    }
    return bytes;
}

const Bytes& EmptyBytes(EmptyKind kind) {
    static std::map<EmptyKind, Bytes> made;
    auto it = made.find(kind);
    if (it == made.end()) {
        it = made.emplace(kind, MakeEmpty(kind)).first;
    }
    return it->second;
}

struct Image {
    const char* name;
    bool populated;
    ImageKind kind;  ///< when populated
    EmptyKind empty; ///< when not
    const char* filesystem;
};

void PrintTo(const Image& image, std::ostream* out) {
    *out << image.name;
}

const Bytes& BytesOf(const Image& image) {
    return image.populated ? ImageBytes(image.kind) : EmptyBytes(image.empty);
}

const Image kImages[] = {
    {"ext4 4K blocks", true, ImageKind::Ext4Blocks4K, {}, "ext4"},
    {"ext4 1K blocks", true, ImageKind::Ext4Blocks1K, {}, "ext4"},
    {"ext4 CRC-16", true, ImageKind::Ext4Crc16, {}, "ext4"},
    {"NTFS", true, ImageKind::Ntfs, {}, "ntfs"},
    {"NTFS 4K sectors", true, ImageKind::Ntfs4K, {}, "ntfs"},
    {"FAT32", true, ImageKind::Fat32, {}, "fat32"},
    {"empty ext4 4K blocks", false, {}, EmptyKind::Ext4Blocks4K, "ext4"},
    {"empty ext4 1K blocks", false, {}, EmptyKind::Ext4Blocks1K, "ext4"},
    {"empty ext4 CRC-16", false, {}, EmptyKind::Ext4Crc16, "ext4"},
    {"empty NTFS", false, {}, EmptyKind::Ntfs, "ntfs"},
    {"empty FAT32", false, {}, EmptyKind::Fat32, "fat32"},
};

// ---- a RAID 5 array of the image, written and read by a layout of its own ----------------------

enum class Rotation { LeftAsymmetric, LeftSymmetric, RightAsymmetric, RightSymmetric };

struct Layout {
    std::string name;
    Rotation rotation;
    std::uint64_t chunk;
    std::vector<std::size_t> order; ///< the member that holds each place of the rotation
    std::uint64_t start = 0;        ///< the data's first byte on every member
    bool swapsMembers = false;      ///< the true geometry with two members exchanged
};

// The array the images are written to: left-symmetric, 64 KiB chunks, over `members`.
Layout Truth(std::size_t members) {
    std::vector<std::size_t> order(members);
    std::iota(order.begin(), order.end(), std::size_t{0});
    return {"truth", Rotation::LeftSymmetric, 64 << 10, order};
}

// Where volume byte `offset` lies: the member and the byte on it.
std::pair<std::size_t, std::uint64_t> Place(const Layout& layout, std::uint64_t offset) {
    const std::uint64_t n = layout.order.size();
    const std::uint64_t chunk = offset / layout.chunk;
    const std::uint64_t row = chunk / (n - 1);
    const std::uint64_t index = chunk % (n - 1);
    const bool left =
        layout.rotation == Rotation::LeftAsymmetric || layout.rotation == Rotation::LeftSymmetric;
    const bool symmetric =
        layout.rotation == Rotation::LeftSymmetric || layout.rotation == Rotation::RightSymmetric;
    const std::uint64_t parity = left ? n - 1 - row % n : row % n;
    const std::uint64_t disk =
        symmetric ? (parity + 1 + index) % n : (index < parity ? index : index + 1);
    return {layout.order[disk], layout.start + row * layout.chunk + offset % layout.chunk};
}

// The image split over members by `layout`, each row's parity the XOR of its data.
std::vector<Bytes> Stripe(const Bytes& image, const Layout& layout) {
    const std::uint64_t n = layout.order.size();
    const std::uint64_t rows =
        (image.size() + layout.chunk * (n - 1) - 1) / (layout.chunk * (n - 1));
    std::vector<Bytes> members(n, Bytes(layout.start + rows * layout.chunk));
    std::vector<Bytes> parity(rows, Bytes(layout.chunk));
    for (std::uint64_t at = 0; at < image.size(); at += layout.chunk) {
        const auto [member, offset] = Place(layout, at);
        const std::uint64_t length = std::min<std::uint64_t>(layout.chunk, image.size() - at);
        Bytes& row = parity[(offset - layout.start) / layout.chunk];
        for (std::uint64_t i = 0; i < length; ++i) {
            members[member][offset + i] = image[at + i];
            row[i] ^= image[at + i];
        }
    }
    for (std::uint64_t r = 0; r < rows; ++r) {
        // The one member of the row that no data chunk went to.
        std::vector<bool> used(n);
        for (std::uint64_t k = 0; k < n - 1; ++k) {
            used[Place(layout, (r * (n - 1) + k) * layout.chunk).first] = true;
        }
        const auto member =
            static_cast<std::size_t>(std::find(used.begin(), used.end(), false) - used.begin());
        std::copy(parity[r].begin(), parity[r].end(),
                  members[member].begin() +
                      static_cast<std::ptrdiff_t>(layout.start + r * layout.chunk));
    }
    return members;
}

// Reads a volume of `size` bytes from the members by `layout`; past a member's end, zeros.
ByteReader ArrayReader(const std::vector<Bytes>& members, const Layout& layout,
                       std::uint64_t size) {
    return [&members, layout, size](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > size || size - offset < into.size()) {
            return std::size_t{0};
        }
        for (std::size_t done = 0; done < into.size();) {
            const std::uint64_t at = offset + done;
            const std::size_t length = static_cast<std::size_t>(
                std::min<std::uint64_t>(layout.chunk - at % layout.chunk, into.size() - done));
            const auto [member, place] = Place(layout, at);
            const Bytes& bytes = members[member];
            for (std::size_t i = 0; i < length; ++i) {
                into[done + i] = place + i < bytes.size() ? bytes[place + i] : 0;
            }
            done += length;
        }
        return into.size();
    };
}

// Wrong layouts an analysis could propose for the array of Truth(members); most agree with it
// on the volume's first chunk, where the filesystem is recognised.
std::vector<Layout> WrongLayouts(std::size_t members) {
    const Layout truth = Truth(members);
    std::vector<std::size_t> turned(members); // the rotation's place 0 on the last member
    for (std::size_t d = 0; d < members; ++d) {
        turned[d] = (d + members - 1) % members;
    }
    std::vector<Layout> wrong = {
        {"left-asymmetric", Rotation::LeftAsymmetric, truth.chunk, truth.order},
        {"right-symmetric", Rotation::RightSymmetric, truth.chunk, truth.order},
        {"right-symmetric, members turned", Rotation::RightSymmetric, truth.chunk, turned},
        {"right-asymmetric, members turned", Rotation::RightAsymmetric, truth.chunk, turned},
        {"chunk halved", truth.rotation, truth.chunk / 2, truth.order},
        {"chunk doubled", truth.rotation, truth.chunk * 2, truth.order},
        {"start one chunk late", truth.rotation, truth.chunk, truth.order, truth.chunk},
    };
    // Member 0 holds the first chunk: every other pair exchanged.
    for (std::size_t a = 1; a < members; ++a) {
        for (std::size_t b = a + 1; b < members; ++b) {
            Layout swapped = truth;
            swapped.name =
                "members " + std::to_string(a) + " and " + std::to_string(b) + " swapped";
            std::swap(swapped.order[a], swapped.order[b]);
            swapped.swapsMembers = true;
            wrong.push_back(swapped);
        }
    }
    return wrong;
}

bool Proves(const ProofReport& r) {
    return r.checked > 0 && r.failed == 0;
}

// ---- tests -------------------------------------------------------------------------------------

class ProofOfImage : public testing::TestWithParam<Image> {};

// Read as it is, every image proves, with many structures checked.
TEST_P(ProofOfImage, PlainImageProves) {
    const Image& image = GetParam();
    const Bytes& bytes = BytesOf(image);
    const ProofReport report = ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget);
    std::cout << "[ proof   ] " << image.name << ": " << Describe(report) << "\n";
    EXPECT_EQ(report.filesystem, image.filesystem) << Describe(report);
    EXPECT_EQ(report.offset, 0u);
    EXPECT_EQ(report.failed, 0) << Describe(report);
    EXPECT_GE(report.checked, 30) << Describe(report);
}

// Striped by the true layout and read back by it, the image proves just as it did plain.
TEST_P(ProofOfImage, TrueLayoutProvesAsThePlainImage) {
    const Bytes& bytes = BytesOf(GetParam());
    const ProofReport plain = ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget);
    for (const std::size_t n : {3u, 4u}) {
        const std::vector<Bytes> members = Stripe(bytes, Truth(n));
        const ProofReport striped =
            ProveFilesystem(ArrayReader(members, Truth(n), bytes.size()), bytes.size(), kBudget);
        EXPECT_EQ(striped.checked, plain.checked) << n << " members: " << Describe(striped);
        EXPECT_EQ(striped.failed, 0) << n << " members: " << Describe(striped);
    }
}

// Through a wrong layout the image fails whenever its filesystem is recognised, except where
// every structure checked lies on members the layout reads right: a near-empty filesystem, or
// members exchanged on 4 members: left-symmetric puts chunk k on member k % 4, so whatever
// lies at a multiple of 256 KiB (each group's superblock copy, say) is on member 0, and ext4's
// other metadata of these small images happens to lie on member 0 and one other. Those are measured
// and printed.
TEST_P(ProofOfImage, WrongLayoutsFail) {
    const Image& image = GetParam();
    const Bytes& bytes = BytesOf(image);
    for (const std::size_t n : {3u, 4u}) {
        const std::vector<Bytes> members = Stripe(bytes, Truth(n));
        const std::vector<Layout> layouts = WrongLayouts(n);
        int caught = 0;
        int unrecognised = 0;
        int proving = 0;
        for (const Layout& layout : layouts) {
            const ProofReport report =
                ProveFilesystem(ArrayReader(members, layout, bytes.size()), bytes.size(), kBudget);
            std::cout << "[ wrong   ] " << image.name << " on " << n << " as " << layout.name
                      << ": " << Describe(report) << "\n";
            caught += report.failed > 0 ? 1 : 0;
            unrecognised += report.filesystem.empty() ? 1 : 0;
            proving += Proves(report) ? 1 : 0;
            if (image.populated && (n == 3 || !layout.swapsMembers) && !report.filesystem.empty()) {
                EXPECT_GT(report.failed, 0)
                    << n << " members, " << layout.name << ": " << Describe(report);
            }
        }
        std::cout << "[ caught  ] " << image.name << " on " << n << " members: " << caught << " of "
                  << layouts.size() << " wrong layouts fail, " << unrecognised << " unrecognised, "
                  << proving << " prove\n";
        EXPECT_EQ(caught + unrecognised + proving, static_cast<int>(layouts.size()));
    }
}

// An image whose bytes past its first 64 KiB are replaced (by zeros, by noise) is still
// recognised, and fails.
TEST_P(ProofOfImage, ReplacedPastItsStartFails) {
    const Bytes& bytes = BytesOf(GetParam());
    constexpr std::size_t kKept = 64 << 10;
    for (const bool noise : {false, true}) {
        Bytes damaged = bytes;
        std::uint32_t state = 7;
        for (std::size_t i = kKept; i < damaged.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            damaged[i] = noise ? static_cast<std::uint8_t>(state >> 24) : 0;
        }
        const ProofReport report = ProveFilesystem(PlainReader(damaged), damaged.size(), kBudget);
        EXPECT_EQ(report.filesystem, GetParam().filesystem) << (noise ? "noise" : "zeros");
        EXPECT_GT(report.failed, 0) << (noise ? "noise: " : "zeros: ") << Describe(report);
        // Asked to end at the first failure, the proof fails the same, reading less.
        std::uint64_t read = 0;
        std::uint64_t readAll = 0;
        const ByteReader plain = PlainReader(damaged);
        const auto counting = [&](std::uint64_t& into) {
            return [&plain, &into](std::uint64_t offset, std::span<std::uint8_t> span) {
                into += span.size();
                return plain(offset, span);
            };
        };
        const ProofReport whole = ProveFilesystem(counting(readAll), damaged.size(), kBudget);
        const ProofReport first =
            ProveFilesystem(counting(read), damaged.size(), kBudget, ProofEnd::AtFirstFailure);
        EXPECT_EQ(first.failed, 1) << Describe(first);
        EXPECT_EQ(first.firstFailure, whole.firstFailure);
        EXPECT_LE(read, readAll);
    }
}

// The checks never read past the budget, and a smaller budget checks fewer structures
// without any failing.
TEST_P(ProofOfImage, StaysWithinTheBudget) {
    const Bytes& bytes = BytesOf(GetParam());
    for (const std::uint64_t budget : {kBudget, std::uint64_t{1} << 20, std::uint64_t{64} << 10}) {
        std::uint64_t read = 0;
        const ByteReader plain = PlainReader(bytes);
        const ProofReport report = ProveFilesystem(
            [&](std::uint64_t offset, std::span<std::uint8_t> into) {
                read += into.size();
                return plain(offset, into);
            },
            bytes.size(), budget);
        EXPECT_LE(read, budget);
        EXPECT_EQ(report.failed, 0) << budget << ": " << Describe(report);
        EXPECT_GT(report.checked, 0) << budget << ": " << Describe(report);
    }
}

// The tails noted are the ends of the files copied in, past their last byte to the end of its
// sector: one for each of the 23 files whose size is not a multiple of 512 on ext4 and FAT32
// (NTFS's are not noted), each zero where the file's own last byte is not. Checked, they hold
// on the image as it is and add one check each; a tail written over fails only when checked.
TEST_P(ProofOfImage, FileTailsAreTheEndsOfTheFilesCopiedIn) {
    const Image& image = GetParam();
    const Bytes& bytes = BytesOf(image);
    const ProofReport noted = ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget);
    const bool copiedIn = image.populated && std::string(image.filesystem) != "ntfs";
    ASSERT_EQ(noted.fileTails.size(), copiedIn ? 23u : 0u) << Describe(noted);
    if (!copiedIn) {
        return;
    }
    std::size_t lastBytesNotZero = 0;
    for (const FileTail& tail : noted.fileTails) {
        ASSERT_TRUE(tail.length >= 1 && tail.length < 512) << tail.offset;
        ASSERT_EQ((tail.offset + tail.length) % 512, 0u) << tail.offset;
        ASSERT_LE(tail.offset + tail.length, bytes.size());
        const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(tail.offset);
        EXPECT_TRUE(std::all_of(at, at + static_cast<std::ptrdiff_t>(tail.length),
                                [](std::uint8_t b) { return b == 0; }))
            << "the tail at byte " << tail.offset;
        lastBytesNotZero += *(at - 1) != 0 ? 1u : 0u;
    }
    // Random bytes end in zero one time in 256; the text ends in a newline.
    EXPECT_GE(lastBytesNotZero, 22u);

    const ProofReport checked = ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget,
                                                ProofEnd::AllChecks, FileTails::Check);
    EXPECT_EQ(checked.failed, 0) << Describe(checked);
    EXPECT_EQ(checked.checked, noted.checked + 23) << Describe(checked);

    Bytes written = bytes;
    const FileTail& tail = noted.fileTails[noted.fileTails.size() / 2];
    written[tail.offset + tail.length - 1] = 0x5A;
    const ProofReport stillNoted = ProveFilesystem(PlainReader(written), bytes.size(), kBudget);
    EXPECT_EQ(stillNoted.failed, 0) << Describe(stillNoted);
    const ProofReport failed = ProveFilesystem(PlainReader(written), bytes.size(), kBudget,
                                               ProofEnd::AllChecks, FileTails::Check);
    EXPECT_EQ(failed.failed, 1) << Describe(failed);
    EXPECT_NE(failed.firstFailure.find("tail at byte " + std::to_string(tail.offset)),
              std::string::npos)
        << Describe(failed);
}

INSTANTIATE_TEST_SUITE_P(Images, ProofOfImage, testing::ValuesIn(kImages),
                         [](const testing::TestParamInfo<Image>& param) {
                             std::string name = param.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) {
                                     return !std::isalnum(static_cast<unsigned char>(ch));
                                 },
                                 '_');
                             return name;
                         });

// A filesystem in a partition is found where the partition table says and proves there.
TEST(Proof, FilesystemInAPartitionProves) {
    const Bytes& bytes = ImageBytes(ImageKind::MbrWithExt4);
    const ProofReport report = ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget);
    EXPECT_EQ(report.filesystem, "ext4");
    EXPECT_EQ(report.offset, kPartitionStart);
    EXPECT_EQ(report.failed, 0) << Describe(report);
    EXPECT_GE(report.checked, 30) << Describe(report);
}

// A filesystem in a logical partition, whose place only the extended partition's chain of
// boot records gives, is found there too.
TEST(Proof, FilesystemInALogicalPartitionProves) {
    const Bytes& bytes = ImageBytes(ImageKind::LogicalWithExt4);
    const ProofReport report = ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget);
    EXPECT_EQ(report.filesystem, "ext4") << Describe(report);
    EXPECT_EQ(report.offset, kLogicalStart);
    EXPECT_EQ(report.failed, 0) << Describe(report);
    EXPECT_GE(report.checked, 30) << Describe(report);
}

// Runs a shell command with the filesystem tools on the PATH; returns its standard output, or
// nothing when it fails.
std::optional<std::string> Shell(const std::string& command) {
    const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " 2>/dev/null";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char chunk[4096];
    while (const std::size_t n = fread(chunk, 1, sizeof(chunk), pipe)) {
        out.append(chunk, n);
    }
    return pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// The number after `key` in debugfs's output, read in `base`.
std::uint64_t Field(const std::string& text, const std::string& key, int base) {
    const auto at = text.find(key);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()), nullptr, base);
}

// A folder that grew past one block while the kernel wrote it, as a running system leaves
// one: the kernel turns it into a hash index, whose first block keeps the bytes of the block
// of entries it was, a checksummed tail among them, while its own checksum lies after its
// index entries. The proof reads the index's checksum where it lies, and a changed index
// entry fails it.
TEST(Proof, Ext4FolderIndexedByTheKernelProves) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting an image needs root: the kernel's folders are not tested";
    }
    for (const int blockSize : {1024, 4096}) {
        SCOPED_TRACE("blocks of " + std::to_string(blockSize));
        std::string folder = (fs::temp_directory_path() / "tarnovex-kernel-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        const std::string image = folder + "/ext4.img";
        const std::string mount = folder + "/mnt";
        fs::create_directory(mount);
        std::ofstream(image).close();
        fs::resize_file(image, 16 * kMiB);
        ASSERT_TRUE(Shell("mke2fs -q -F -t ext4 -O metadata_csum -b " + std::to_string(blockSize) +
                          " '" + image + "'"));
        if (!Shell("mount -o loop '" + image + "' '" + mount + "'")) {
            fs::remove_all(folder);
            GTEST_SKIP() << "the kernel mounts no ext4 from a loop device here";
        }
        fs::create_directory(mount + "/d");
        for (int n = 0; n < 300; ++n) {
            std::ofstream(mount + "/d/a-longer-file-name-" + std::to_string(n)) << std::string(
                static_cast<std::size_t>(40 + n % 97), static_cast<char>('a' + n % 26));
        }
        const bool unmounted = Shell("umount '" + mount + "'").has_value();
        const std::optional<std::string> stat = Shell("debugfs -R 'stat /d' '" + image + "'");
        const std::optional<std::string> blocks = Shell("debugfs -R 'blocks /d' '" + image + "'");
        Bytes bytes(16 * kMiB);
        std::ifstream(image, std::ios::binary)
            .read(reinterpret_cast<char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        fs::remove_all(folder);
        ASSERT_TRUE(unmounted);
        ASSERT_TRUE(stat && blocks);
        ASSERT_NE(Field(*stat, "Flags: 0x", 16) & 0x1000, 0u) << "the folder is no index:\n"
                                                              << *stat;

        const ProofReport report = ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget);
        EXPECT_EQ(report.filesystem, "ext4");
        EXPECT_EQ(report.failed, 0) << Describe(report);

        // A hash in the index's root changed: its checksum no longer holds.
        const std::size_t root =
            static_cast<std::size_t>(std::stoull(*blocks)) * static_cast<std::size_t>(blockSize);
        Bytes changed = bytes;
        changed[root + 32 + 8] ^= 0x40;
        const ProofReport damaged = ProveFilesystem(PlainReader(changed), changed.size(), kBudget);
        EXPECT_GT(damaged.failed, 0) << Describe(damaged);
    }
}

// A folder's index block moved or numbered wrongly fails, though every MFT record holds.
TEST(Proof, NtfsIndexBlocksNameTheirPlace) {
    const Bytes& bytes = ImageBytes(ImageKind::Ntfs);
    std::size_t indx = 0;
    for (std::size_t at = 64 * 1024; at + 512 <= bytes.size() && indx == 0; at += 512) {
        if (std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), "INDX")) {
            indx = at;
        }
    }
    ASSERT_NE(indx, 0u) << "the populated NTFS image has a folder index block";
    Bytes renumbered = bytes;
    renumbered[indx + 0x10] ^= 0x40; // the block's number in its index
    const ProofReport report = ProveFilesystem(PlainReader(renumbered), bytes.size(), kBudget);
    EXPECT_EQ(report.failed, 1) << Describe(report);
    EXPECT_NE(report.firstFailure.find("NTFS index block"), std::string::npos) << Describe(report);
}

// What holds no filesystem proves nothing and fails nothing.
TEST(Proof, NoFilesystemChecksNothing) {
    Bytes noise(8 * kMiB);
    std::uint32_t state = 99;
    for (std::uint8_t& b : noise) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"zeros", Bytes(8 * kMiB)},
        {"noise", noise},
        {"partitions without filesystems", ImageBytes(ImageKind::Gpt)},
        {"too small", Bytes(100, 0xFF)},
    };
    for (const auto& [name, bytes] : cases) {
        const ProofReport report = ProveFilesystem(PlainReader(bytes), bytes.size(), kBudget);
        EXPECT_EQ(report.filesystem, "") << name;
        EXPECT_EQ(report.checked, 0) << name << ": " << Describe(report);
        EXPECT_EQ(report.failed, 0) << name << ": " << Describe(report);
    }
}

} // namespace
