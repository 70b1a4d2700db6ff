// exFAT's proof: the boot region (its checksum, the extended boot sectors' signatures, its
// backup), the volume's end, the FAT, the root folder's chain with its allocation bitmap and
// up-case table, and every entry set of the folders walked from the root, their chains and
// the bitmap's bits for them.
#include "engine/formats/exfat/ExfatFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMostFolders = 1024;
// A folder's bytes read at most (2^16 entries), and the longest a folder may be.
constexpr std::uint64_t kMostFolderBytes = std::uint64_t{1} << 21;
constexpr std::uint64_t kLongestFolder = std::uint64_t{1} << 28;
// The up-case table's bytes at most: one 16-bit character for each of 2^16.
constexpr std::uint64_t kMostUpcaseBytes = std::uint64_t{1} << 17;

// Clusters a structure holds: a run (no FAT chain) or a chain of the FAT.
struct Clusters {
    std::vector<std::uint32_t> list;
    std::uint64_t runFirst = 0; ///< a run's first cluster, when `list` is empty
    std::uint64_t runLength = 0;

    std::uint64_t Count() const { return list.empty() ? runLength : list.size(); }
    std::uint64_t At(std::uint64_t i) const { return list.empty() ? runFirst + i : list[i]; }
};

class ExfatProver {
public:
    ExfatProver(ProofChecker& c, const ExfatBootSector& boot) : c_(c), boot_(boot) {}

    void Run() {
        c_.Check(true, [] { return std::string(); });
        CheckBootRegion();
        CheckVolumeEnd();
        ReadFat();
        WalkFolders();
        CheckBitmapBits();
    }

private:
    enum class Chain { Ends, Broken, Unknown };

    std::uint64_t Sector() const { return boot_.SectorBytes(); }

    void CheckBootRegion() {
        const std::uint64_t sector = Sector();
        const auto regions = c_.Read(0, 2 * kExfatBootRegionSectors * sector);
        if (!regions) {
            return;
        }
        const ByteSpan main = ByteSpan(*regions).first(kExfatBootRegionSectors * sector);
        const ByteSpan backup = ByteSpan(*regions).subspan(kExfatBootRegionSectors * sector);
        for (std::uint64_t s = 1; s <= 8; ++s) {
            c_.Check(Le32(main, (s + 1) * sector - 4) == 0xAA550000u, [&] {
                return "exFAT extended boot sector " + std::to_string(s) + "'s signature" +
                       At((s + 1) * sector - 4);
            });
        }
        const auto sum = ExfatBootChecksum(main, sector);
        const auto repeated = ExfatChecksumSectorValue(main.subspan(11 * sector), sector);
        c_.Check(sum && repeated && *sum == *repeated,
                 [&] { return "exFAT boot checksum" + At(11 * sector); });
        // The backup equals the main region but for the boot sector's fields that change as
        // the volume is used (its flags and the share of it in use), which the checksum
        // leaves out too.
        for (std::uint64_t s = 0; s < kExfatBootRegionSectors; ++s) {
            bool equal = true;
            for (std::uint64_t i = s * sector; i < (s + 1) * sector && equal; ++i) {
                equal = main[i] == backup[i] || i == 106 || i == 107 || i == 112;
            }
            c_.Check(equal, [&] {
                return "exFAT backup boot sector " + std::to_string(s) +
                       At((kExfatBootRegionSectors + s) * sector);
            });
        }
    }

    // The volume's last sector lies inside what holds it, when the budget allows the read.
    void CheckVolumeEnd() {
        if (c_.Remaining() < Sector() || !c_.BudgetLeft()) {
            return;
        }
        const std::uint64_t last = (boot_.volumeLength - 1) * Sector();
        c_.Check(c_.Read(last, Sector()).has_value(),
                 [&] { return "exFAT volume's last sector" + At(last) + " lies past its end"; });
    }

    // The active FAT, or of a large one the part a third of the budget allows, piece by
    // piece: its first entries, then every entry free, a cluster, bad or an end of chain.
    void ReadFat() {
        const std::uint32_t active = boot_.fatCount == 2 ? (boot_.volumeFlags & 1u) : 0;
        const std::uint64_t fatAt = boot_.FatByteOffset(active);
        const std::uint64_t fatBytes = (std::uint64_t{boot_.clusterCount} + 2) * 4;
        const std::uint64_t fatRead = std::min(fatBytes, c_.Remaining() / 3);
        const std::uint64_t step = c_.Piece();
        for (std::uint64_t piece = 0; piece * step < fatRead; ++piece) {
            const std::uint64_t length = std::min(step, fatRead - piece * step);
            const auto bytes = c_.Read(fatAt + piece * step, length);
            if (!bytes) {
                break;
            }
            fat_.insert(fat_.end(), bytes->begin(), bytes->end());
            if (piece == 0) {
                if (fat_.size() < 512) {
                    return;
                }
                c_.Check(IsExfatFatStart(fat_), [&] { return "exFAT FAT start" + At(fatAt); });
            }
            const std::uint64_t from = std::max<std::uint64_t>(2, piece * step / 4);
            const std::uint64_t to = fat_.size() / 4;
            bool held = true;
            for (std::uint64_t e = from; e < to && held; ++e) {
                const std::uint32_t value = Entry(e);
                held = value == 0 || boot_.IsCluster(value) || value == kExfatBadCluster ||
                       value == kExfatEndOfChain;
            }
            if (from < to) {
                c_.Check(held, [&] { return "exFAT FAT entries" + At(fatAt + piece * step); });
            }
        }
    }

    std::uint32_t Entry(std::uint64_t cluster) const {
        return Le32(fat_, static_cast<std::size_t>(cluster * 4));
    }

    // Follows the FAT's chain from `first` for at most `most` clusters: how it ends. A chain
    // that loops runs past the entries read, the heap's clusters or `most`, and is broken.
    Chain Follow(std::uint64_t first, std::uint64_t most, Clusters& chain) const {
        chain = {};
        const std::uint64_t bound =
            std::min({most, std::uint64_t{boot_.clusterCount}, std::uint64_t{fat_.size() / 4}});
        for (std::uint64_t cluster = first; chain.list.size() < bound;) {
            if (!boot_.IsCluster(cluster)) {
                return Chain::Broken;
            }
            if ((cluster + 1) * 4 > fat_.size()) {
                return Chain::Unknown;
            }
            chain.list.push_back(static_cast<std::uint32_t>(cluster));
            const std::uint32_t next = Entry(cluster);
            if (next == kExfatEndOfChain) {
                return Chain::Ends;
            }
            cluster = next;
        }
        // Longer than its data or than the heap, or round a loop; or the FAT was not read
        // far enough to tell.
        return boot_.IsCluster(first) && (first + 1) * 4 > fat_.size() ? Chain::Unknown
                                                                       : Chain::Broken;
    }

    // The clusters of `length` bytes from `first`: a run inside the heap, or a chain of the
    // FAT of exactly as many clusters.
    Chain DataClusters(std::uint64_t first, std::uint64_t length, bool noFatChain,
                       Clusters& clusters) const {
        const std::uint64_t count =
            length / boot_.ClusterBytes() + (length % boot_.ClusterBytes() != 0 ? 1 : 0);
        if (noFatChain) {
            clusters = {{}, first, count};
            return boot_.IsCluster(first) && count <= boot_.clusterCount + 2 - first
                       ? Chain::Ends
                       : Chain::Broken;
        }
        const Chain chain = Follow(first, count, clusters);
        return chain == Chain::Ends && clusters.list.size() != count ? Chain::Broken : chain;
    }

    // Reads the bytes of `clusters` up to `most`, piece by piece; for a folder, until the
    // piece that holds its end.
    Bytes ReadClusters(const Clusters& clusters, std::uint64_t most, bool folder) {
        Bytes bytes;
        const std::uint64_t step = std::min<std::uint64_t>(boot_.ClusterBytes(), 64 << 10);
        for (std::uint64_t i = 0; i < clusters.Count() && bytes.size() < most; ++i) {
            const std::uint64_t at = boot_.ClusterOffset(clusters.At(i));
            for (std::uint64_t done = 0; done < boot_.ClusterBytes() && bytes.size() < most;
                 done += step) {
                const auto piece = c_.Read(at + done, step);
                if (!piece) {
                    return bytes;
                }
                bytes.insert(bytes.end(), piece->begin(), piece->end());
                if (folder) {
                    for (std::size_t e = 0; e < piece->size(); e += kExfatEntryBytes) {
                        if ((*piece)[e] == kExfatEndOfDirectory) {
                            return bytes;
                        }
                    }
                }
            }
        }
        return bytes;
    }

    // Where byte `at` of what `clusters` hold lies.
    std::uint64_t PlaceOf(const Clusters& clusters, std::uint64_t at) const {
        return boot_.ClusterOffset(clusters.At(at / boot_.ClusterBytes())) +
               at % boot_.ClusterBytes();
    }

    void NoteInUse(const Clusters& clusters, std::uint64_t place) {
        if (clusters.Count() != 0) {
            inUse_.push_back({clusters, place});
        }
    }

    struct Folder {
        Clusters clusters;
        std::uint64_t place = 0; ///< of the entry that names it; 0 for the root
    };

    void WalkFolders() {
        if (fat_.size() < 512) {
            return;
        }
        Clusters root;
        const Chain rootChain =
            Follow(boot_.rootCluster, kLongestFolder / boot_.ClusterBytes(), root);
        c_.Check(rootChain != Chain::Broken, [&] {
            return "exFAT root folder's chain from cluster " + std::to_string(boot_.rootCluster);
        });
        if (rootChain != Chain::Ends) {
            return;
        }
        NoteInUse(root, 0);
        std::deque<Folder> folders = {{root, 0}};
        for (std::size_t walked = 0; !folders.empty() && walked < kMostFolders; ++walked) {
            const Folder folder = std::move(folders.front());
            folders.pop_front();
            WalkFolder(folder, walked == 0, folders);
        }
    }

    void WalkFolder(const Folder& folder, bool isRoot, std::deque<Folder>& folders) {
        const Bytes bytes = ReadClusters(folder.clusters, kMostFolderBytes, true);
        int bitmaps = 0;
        int upcases = 0;
        bool ended = false;
        for (std::size_t at = 0; at + kExfatEntryBytes <= bytes.size();) {
            const ByteSpan entry = ByteSpan(bytes).subspan(at);
            const std::uint8_t type = entry[0];
            const std::uint64_t place = PlaceOf(folder.clusters, at);
            if (type == kExfatEndOfDirectory) {
                ended = true;
                break;
            }
            if ((type & 0x80u) == 0) {
                at += kExfatEntryBytes; // deleted
                continue;
            }
            if (type == kExfatFileEntry) {
                ExfatFileSet set;
                const ExfatSetState state = ReadExfatFileSet(entry, set);
                if (state == ExfatSetState::Incomplete) {
                    break; // its rest was not read
                }
                c_.Check(state == ExfatSetState::Holds,
                         [&] { return "exFAT file entry set" + At(place); });
                if (state != ExfatSetState::Holds) {
                    at += kExfatEntryBytes;
                    continue;
                }
                CheckFileData(set, place, folders);
                at += set.entries * kExfatEntryBytes;
                continue;
            }
            if (isRoot && type == kExfatBitmapEntry) {
                ++bitmaps;
                CheckBitmapEntry(entry, place);
            } else if (isRoot && type == kExfatUpcaseEntry) {
                ++upcases;
                CheckUpcaseEntry(entry, place);
            } else if (isRoot && type == kExfatLabelEntry) {
                c_.Check(entry[1] <= 11, [&] { return "exFAT volume label entry" + At(place); });
            } else if (isRoot && type == kExfatGuidEntry) {
                c_.Check(ExfatGuidSetHolds(entry),
                         [&] { return "exFAT volume GUID entry set" + At(place); });
            } else if (type >= 0xA0 && type < 0xC0) {
                // A benign primary entry this proof does not know: its secondaries follow.
                at += kExfatEntryBytes * std::size_t{entry[1]};
            } else {
                // A critical primary entry out of its place or unknown, or a secondary
                // entry outside a set: no exFAT writer leaves one.
                c_.Check(false, [&] {
                    return "exFAT folder entry of type " + std::to_string(type) + At(place);
                });
            }
            at += kExfatEntryBytes;
        }
        if (isRoot && (ended || bytes.size() >= kMostFolderBytes)) {
            c_.Check(bitmaps == boot_.fatCount && upcases == 1, [&] {
                return "exFAT root folder's allocation bitmap and up-case entries" +
                       At(boot_.ClusterOffset(boot_.rootCluster));
            });
        }
    }

    void CheckFileData(const ExfatFileSet& set, std::uint64_t place, std::deque<Folder>& folders) {
        const auto describe = [&] { return "exFAT clusters of the file entry set" + At(place); };
        if (set.dataLength == 0) {
            c_.Check(set.firstCluster == 0 || boot_.IsCluster(set.firstCluster), describe);
            return;
        }
        Clusters clusters;
        const Chain chain =
            DataClusters(set.firstCluster, set.dataLength, set.NoFatChain(), clusters);
        const bool folderHeld = !set.IsFolder() || (set.validDataLength == set.dataLength &&
                                                    set.dataLength % boot_.ClusterBytes() == 0);
        c_.Check(chain != Chain::Broken && folderHeld, describe);
        if (chain != Chain::Ends || !folderHeld) {
            return;
        }
        NoteInUse(clusters, place);
        if (set.IsFolder()) {
            if (seenFolders_.insert(set.firstCluster).second) {
                folders.push_back({std::move(clusters), place});
            }
            return;
        }
        if (set.validDataLength == set.dataLength) {
            const std::uint64_t last = set.dataLength - 1;
            c_.NoteFileTail(PlaceOf(clusters, last) + 1);
        }
    }

    void CheckBitmapEntry(ByteSpan entry, std::uint64_t place) {
        const std::uint64_t length = Le64(entry, 24);
        Clusters clusters;
        // One bitmap for each FAT, the second's flag set.
        const bool fits = length == (std::uint64_t{boot_.clusterCount} + 7) / 8 &&
                          (entry[1] & 1u) < boot_.fatCount;
        const Chain chain =
            fits ? DataClusters(Le32(entry, 20), length, false, clusters) : Chain::Broken;
        c_.Check(chain != Chain::Broken,
                 [&] { return "exFAT allocation bitmap entry" + At(place); });
        if (chain != Chain::Ends) {
            return;
        }
        NoteInUse(clusters, place);
        // The bitmap of the active FAT is the one whose bits are checked.
        const std::uint32_t which = entry[1] & 1u;
        const std::uint32_t active = boot_.fatCount == 2 ? (boot_.volumeFlags & 1u) : 0;
        if (which == active && bitmap_.empty()) {
            bitmap_ = ReadClusters(clusters, length, false);
            bitmap_.resize(std::min<std::size_t>(bitmap_.size(), length));
        }
    }

    void CheckUpcaseEntry(ByteSpan entry, std::uint64_t place) {
        const std::uint64_t length = Le64(entry, 24);
        Clusters clusters;
        const Chain chain = length != 0 && length % 2 == 0 && length <= kMostUpcaseBytes
                                ? DataClusters(Le32(entry, 20), length, false, clusters)
                                : Chain::Broken;
        c_.Check(chain != Chain::Broken, [&] { return "exFAT up-case table entry" + At(place); });
        if (chain != Chain::Ends) {
            return;
        }
        NoteInUse(clusters, place);
        Bytes table = ReadClusters(clusters, length, false);
        if (table.size() < length) {
            return;
        }
        table.resize(static_cast<std::size_t>(length));
        c_.Check(ExfatTableChecksum(0, table) == Le32(entry, 4), [&] {
            return "exFAT up-case table's checksum" + At(boot_.ClusterOffset(clusters.At(0)));
        });
    }

    // Every cluster of the structures walked is marked in use in the allocation bitmap.
    void CheckBitmapBits() {
        if (bitmap_.empty()) {
            return;
        }
        for (const auto& named : inUse_) {
            const Clusters& clusters = named.first;
            const std::uint64_t place = named.second;
            bool held = true;
            bool known = false;
            std::uint64_t free = 0;
            for (std::uint64_t i = 0; i < clusters.Count() && held; ++i) {
                const std::uint64_t bit = clusters.At(i) - 2;
                if (bit / 8 >= bitmap_.size()) {
                    break;
                }
                known = true;
                held = (bitmap_[bit / 8] >> (bit % 8) & 1u) != 0;
                free = clusters.At(i);
            }
            if (known) {
                c_.Check(held, [&] {
                    return "exFAT allocation bitmap: cluster " + std::to_string(free) +
                           " of the structure named" + At(place) + " is free";
                });
            }
        }
    }

    ProofChecker& c_;
    ExfatBootSector boot_;
    Bytes fat_; ///< the active FAT, or its start when the budget ends before it
    Bytes bitmap_;
    std::vector<std::pair<Clusters, std::uint64_t>> inUse_; ///< and the place naming them
    std::set<std::uint64_t> seenFolders_;
};

} // namespace

bool ProveExfat(ProofChecker& c, ByteSpan first) {
    const auto boot = ParseExfatBootSector(first);
    if (!boot) {
        return false;
    }
    ExfatProver(c, *boot).Run();
    return true;
}
