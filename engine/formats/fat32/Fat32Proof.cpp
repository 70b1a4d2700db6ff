// FAT32's proof: the backup boot sector, FSInfo, the FATs and their copies, and the folders
// walked from the root by their chains.
#include "engine/formats/fat32/Fat32Format.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFatMask = 0x0FFFFFFF;
// Any value from here up ends a chain; 0x0FFFFFF7, just below, marks a bad cluster.
constexpr std::uint32_t kEndOfChain = 0x0FFFFFF8;

// CheckFats must run before WalkFolders, because it fills fat_, in which Follow looks up the
// chains of folders and files. The checker is held by reference and the boot sector as a span, so
// both must outlive the prover.
class Fat32Prover {
public:
    Fat32Prover(ProofChecker& c, ByteSpan bootBytes, const Fat32BootSector& boot)
        : c_(c), bootBytes_(bootBytes), boot_(boot), clusters_(boot.Clusters()) {}

    void Run() {
        // The boot sector itself counts as one check that held: ProveFat32 has parsed it by now,
        // so there is no failure to describe.
        c_.Check(true, [] { return std::string(); });
        const std::uint64_t bps = boot_.bytesPerSector;
        if (boot_.backupBootSector != 0) {
            const std::uint64_t at = boot_.backupBootSector * bps;
            if (const auto copy = c_.Read(at, bps)) {
                // This form of std::equal takes no end for its second range, so bootBytes_ must
                // hold a whole sector of the volume, not just the first 512 bytes. A failed read
                // adds no check.
                c_.Check(std::equal(copy->begin(), copy->end(), bootBytes_.begin()),
                         [&] { return "FAT32 backup boot sector" + At(at); });
            }
        }
        if (boot_.fsInfoSector != 0) {
            std::vector<std::uint64_t> places{boot_.fsInfoSector};
            if (boot_.backupBootSector != 0) {
                // ParseFat32BootSector has already made sure that this sum lies inside the
                // reserved area.
                places.push_back(std::uint64_t{boot_.backupBootSector} + boot_.fsInfoSector);
            }
            for (const std::uint64_t sector : places) {
                if (const auto info = c_.Read(sector * bps, bps)) {
                    c_.Check(IsFat32FsInfo(*info),
                             [&] { return "FAT32 FSInfo sector" + At(sector * bps); });
                }
            }
        }
        CheckFats();
        WalkFolders();
    }

private:
    // Unknown means that the chain leaves the part of the FAT held in fat_, which proves nothing
    // either way.
    enum class Chain { Ends, Broken, Unknown };

    // The data area follows the reserved sectors and all FAT copies, and starts with cluster 2, so
    // `cluster` must be at least 2. With 32 reserved sectors, two FATs of 1000 sectors and 8
    // sectors per cluster, cluster 2 is at sector 2032 and cluster 3 at 2040.
    std::uint64_t ClusterOffset(std::uint64_t cluster) const {
        return (std::uint64_t{boot_.reservedSectors} +
                std::uint64_t{boot_.fatCount} * boot_.fatSectors) *
                   boot_.bytesPerSector +
               (cluster - 2) * ClusterBytes();
    }
    std::uint64_t ClusterBytes() const {
        return std::uint64_t{boot_.sectorsPerCluster} * boot_.bytesPerSector;
    }
    // Numbering starts at 2, so 100 clusters are numbers 2 to 101.
    bool IsCluster(std::uint64_t value) const { return value >= 2 && value < clusters_ + 2; }

    void CheckFats() {
        const std::uint64_t step = c_.Piece();
        const std::uint64_t fatBytes = std::uint64_t{boot_.fatSectors} * boot_.bytesPerSector;
        const std::uint16_t extFlags = Le16(bootBytes_, 0x28);
        // Bit 7 set turns mirroring off, and the low four bits then name the FAT in use: 0x0081
        // means FAT 1. The other copies may be out of date in that case, so they are not compared
        // below.
        const bool mirrored = (extFlags & 0x80u) == 0;
        const std::uint32_t active = mirrored ? 0 : extFlags & 0x0Fu;
        if (active >= boot_.fatCount) {
            return;
        }
        const std::uint64_t fatAt = boot_.FatOffset(active);
        // The whole active FAT, or of a large one the part that a third of the budget allows,
        // as much of each other copy, and the rest for the folders.
        // Piece by piece, each checked as soon as it is read: every entry of a cluster is free,
        // the next cluster, bad or an end of chain.
        const std::uint64_t fatRead = std::min(fatBytes, c_.Remaining() / 3);
        for (std::uint64_t piece = 0; piece * step < fatRead; ++piece) {
            const std::uint64_t length = std::min(step, fatRead - piece * step);
            const auto bytes = c_.Read(fatAt + piece * step, length);
            if (!bytes) {
                break;
            }
            fat_.insert(fat_.end(), bytes->begin(), bytes->end());
            if (piece == 0) {
                // The start test needs a full 512 bytes; with fewer, no check is made.
                if (fat_.size() < 512) {
                    return;
                }
                const auto media = Fat32FatStartMedia(fat_);
                c_.Check(media && *media == boot_.media,
                         [&] { return "FAT32 FAT start" + At(fatAt); });
            }
            // Entries beyond the last cluster are padding of the FAT's last sectors and are not
            // judged. Entries 0 and 1 hold the media byte and flags, so the range starts at 2.
            // With a step of 4096, piece 1 covers entries 1024 to 2047.
            const std::uint64_t entries = std::min<std::uint64_t>(fat_.size() / 4, clusters_ + 2);
            const std::uint64_t from = std::max<std::uint64_t>(2, piece * step / 4);
            const std::uint64_t to = std::min(entries, (piece + 1) * step / 4);
            if (from >= to) {
                continue;
            }
            bool held = true;
            for (std::uint64_t e = from; e < to && held; ++e) {
                const std::uint32_t value = Entry(e);
                held = value == 0 || IsCluster(value) || value >= 0x0FFFFFF7;
            }
            c_.Check(held, [&] { return "FAT32 FAT entries" + At(fatAt + piece * step); });
        }
        if (fat_.size() < 512) {
            return;
        }
        if (!mirrored) {
            return;
        }
        // The other copies equal the first, piece by piece.
        const std::uint64_t compared = std::min<std::uint64_t>(
            fat_.size(), c_.Remaining() / 2 / std::max<std::uint64_t>(1, boot_.fatCount - 1));
        for (std::uint32_t copy = 1; copy < boot_.fatCount; ++copy) {
            for (std::uint64_t done = 0; done < compared;) {
                const std::uint64_t length = std::min<std::uint64_t>(step, compared - done);
                const auto other = c_.Read(boot_.FatOffset(copy) + done, length);
                // Gives up on this copy alone; the next one is still tried.
                if (!other) {
                    break;
                }
                for (std::uint64_t p = 0; p < length; p += step) {
                    const std::uint64_t n = std::min(step, length - p);
                    const bool held =
                        std::equal(other->begin() + static_cast<std::ptrdiff_t>(p),
                                   other->begin() + static_cast<std::ptrdiff_t>(p + n),
                                   fat_.begin() + static_cast<std::ptrdiff_t>(done + p));
                    c_.Check(held, [&] {
                        return "FAT32 FAT copy " + std::to_string(copy) +
                               At(boot_.FatOffset(copy) + done + p);
                    });
                }
                done += length;
            }
        }
    }

    // The caller must make sure that the entry lies within fat_: CheckFats limits its range by the
    // size, and Follow tests it first.
    std::uint32_t Entry(std::uint64_t cluster) const {
        return Le32(fat_, static_cast<std::size_t>(cluster * 4)) & kFatMask;
    }

    // Follows a chain from `first`: how it ends, and its clusters.
    Chain Follow(std::uint64_t first, std::vector<std::uint32_t>& chain) const {
        chain.clear();
        std::uint64_t cluster = first;
        // A sound chain can't hold more than clusters_ clusters, so one more means that some
        // cluster came up twice.
        while (chain.size() <= clusters_) {
            // Also catches a chain that runs into a free entry, since 0 is no cluster number.
            if (!IsCluster(cluster)) {
                return Chain::Broken;
            }
            if ((cluster + 1) * 4 > fat_.size()) {
                return Chain::Unknown;
            }
            chain.push_back(static_cast<std::uint32_t>(cluster));
            const std::uint32_t next = Entry(cluster);
            if (next >= kEndOfChain) {
                return Chain::Ends;
            }
            cluster = next;
        }
        return Chain::Broken; // a loop
    }

    // The 11 bytes are name and extension without the dot between them, so a dot is invalid here.
    // A first byte of 0x05 stands for 0xE5, which would otherwise mark the entry as deleted.
    static bool ShortNameHeld(ByteSpan entry) {
        static constexpr std::string_view kInvalid = "\"*+,./:;<=>?[\\]|";
        if (entry[0] == ' ') {
            return false;
        }
        for (std::size_t i = 0; i < 11; ++i) {
            const std::uint8_t b = entry[i];
            if ((b < 0x20 && !(i == 0 && b == 0x05)) ||
                kInvalid.find(static_cast<char>(b)) != std::string_view::npos) {
                return false;
            }
        }
        return true;
    }

    // Checks one short entry of the folder at `self` (0: the root) whose parent is at
    // `parent`; queues the folders it names.
    bool EntryHeld(ByteSpan entry, std::uint64_t self, std::uint64_t parent) {
        const std::uint8_t attributes = entry[11];
        // The cluster number is split into two halves: 0x0001 at 0x14 and 0x0005 at 0x1A give
        // 65541.
        const std::uint64_t cluster = std::uint64_t{Le16(entry, 0x14)} << 16 | Le16(entry, 0x1A);
        const std::uint32_t size = Le32(entry, 0x1C);
        if ((attributes & 0xC0u) != 0) {
            return false;
        }
        // Long name entries, with attributes 0x0F, would match this too, so WalkFolders must take
        // them out first.
        if ((attributes & 0x18u) == 0x08u) {
            return cluster == 0; // the volume's label
        }
        const bool isFolder = (attributes & 0x10u) != 0;
        // The dot entries come before ShortNameHeld, which would refuse their dots. The root has
        // neither of them.
        if (isFolder && HasText(entry, 0, ".          ")) {
            return self != 0 && cluster == self;
        }
        if (isFolder && HasText(entry, 0, "..         ")) {
            // A parent that is the root is normally written as 0; its real cluster number is
            // accepted as well.
            return self != 0 &&
                   (cluster == parent || (cluster == 0 && parent == boot_.rootCluster));
        }
        if (!ShortNameHeld(entry)) {
            return false;
        }
        // Empty files must leave here, because the tail computed below takes size - 1.
        if (!isFolder && size == 0) {
            return cluster == 0 || IsCluster(cluster);
        }
        std::vector<std::uint32_t> chain;
        switch (Follow(cluster, chain)) {
        case Chain::Broken:
            return false;
        case Chain::Unknown:
            return IsCluster(cluster);
        case Chain::Ends:
            break;
        }
        if (isFolder) {
            // A folder named twice is queued once, so folders that contain each other can't keep
            // the walk going.
            if (seen_.insert(cluster).second) {
                folders_.push_back({cluster, self == 0 ? boot_.rootCluster : self});
            }
            return true;
        }
        // Rounds up to whole clusters: with 4096-byte clusters, 5000 bytes need 2 and 8193 need 3.
        // The sum is 64-bit, so sizes near 4 GiB don't wrap.
        const bool held = chain.size() == (size + ClusterBytes() - 1) / ClusterBytes();
        if (held) {
            // Passes the offset just past the file's last byte: 5000 bytes end 904 into the second
            // cluster. Taking 1 off before the remainder and adding it after makes a full last
            // cluster give 4096, not 0.
            c_.NoteFileTail(ClusterOffset(chain.back()) + (size - 1) % ClusterBytes() + 1);
        }
        return held;
    }

    // Walks breadth first from the root; EntryHeld adds subfolders to the queue while their parent
    // is being read.
    void WalkFolders() {
        if (fat_.empty()) {
            return;
        }
        constexpr std::size_t kMostFatFolders = 4096;
        folders_.push_back({boot_.rootCluster, 0});
        seen_.insert(boot_.rootCluster);
        for (std::size_t walked = 0; !folders_.empty() && walked < kMostFatFolders; ++walked) {
            const auto [first, parent] = folders_.front();
            folders_.pop_front();
            const bool isRoot = first == boot_.rootCluster;
            std::vector<std::uint32_t> chain;
            const Chain ends = Follow(first, chain);
            // Other folders had their chains followed in EntryHeld before they were queued, so the
            // root's is the one left to check.
            if (isRoot) {
                c_.Check(ends != Chain::Broken,
                         [&] { return std::string("FAT32 root folder chain"); });
            }
            if (ends != Chain::Ends) {
                continue;
            }
            bool done = false;
            for (const std::uint32_t cluster : chain) {
                const auto bytes = c_.Read(ClusterOffset(cluster), ClusterBytes());
                if (!bytes || done) {
                    break;
                }
                for (std::size_t at = 0; at + 32 <= bytes->size(); at += 32) {
                    const ByteSpan entry = ByteSpan(*bytes).subspan(at, 32);
                    // A first byte of 0 ends the whole folder, so the chain's later clusters are
                    // not judged either.
                    if (entry[0] == 0x00) {
                        done = true;
                        break;
                    }
                    // A deleted entry's clusters may belong to another file by now, so it is not
                    // checked.
                    if (entry[0] == 0xE5) {
                        continue;
                    }
                    const std::uint64_t place = ClusterOffset(cluster) + at;
                    if ((entry[11] & 0x3Fu) == 0x0Fu) {
                        const std::uint8_t order = entry[0];
                        // The low five bits number the name's parts from 1 to 20, and 0x40 marks
                        // the last one: 0x43 is part 3 and the last. Bits 0x20 and 0x80 must be
                        // clear.
                        const bool held = (order & 0x1Fu) >= 1 && (order & 0x1Fu) <= 20 &&
                                          (order & 0xA0u) == 0 && entry[12] == 0 &&
                                          Le16(entry, 0x1A) == 0;
                        c_.Check(held, [&] { return "FAT32 long name entry" + At(place); });
                        continue;
                    }
                    const bool held = EntryHeld(entry, isRoot ? 0 : first, parent);
                    c_.Check(held, [&] { return "FAT32 folder entry" + At(place); });
                }
            }
        }
    }

    ProofChecker& c_;
    ByteSpan bootBytes_;
    Fat32BootSector boot_;
    std::uint64_t clusters_;
    Bytes fat_; ///< the active FAT, or its start when the budget ends before it
    std::deque<std::pair<std::uint64_t, std::uint64_t>> folders_; ///< first cluster, parent's
    std::set<std::uint64_t> seen_;
};

} // namespace

// True means that the boot sector was usable and the checks were run, not that they held; their
// results go to the checker.
bool ProveFat32(ProofChecker& c, ByteSpan first) {
    const auto boot = ParseFat32BootSector(first);
    if (!boot) {
        return false;
    }
    const auto whole = WholeBootSector(c, first, boot->bytesPerSector);
    if (!whole) {
        return false;
    }
    Fat32Prover(c, *whole, *boot).Run();
    return true;
}
