#include "engine/search/Survey.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "engine/array/ParityCheck.h"
#include "engine/media/Kernels.h"
#include "engine/media/LockstepReader.h"

namespace {

constexpr std::uint64_t kPairScanBytes = std::uint64_t{256} << 20;
constexpr std::size_t kMostPairs = 4096;
// Bytes past its first that a structure may need, in whole sectors: each window's last this
// many bytes are scanned again with the next window's first, so that a structure across the
// seam is found whole.
constexpr std::size_t kOverlap =
    (kLongestEvidence + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
// Windows are at least this large, so that the seams are a small part of them.
constexpr std::size_t kLeastWindow = std::size_t{256} << 10;
// The first windows' bytes kept, over all members, so that a change of the hints scans them
// again without reading them again.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
// A window is scanned again at most this many times as the hints its items give change.
constexpr int kMostRescans = 4;
// Reads of the whole again when the hints still change after the stale part was read again.
constexpr int kMostRounds = 2;
// The stand-in is made in pieces of this many bytes (see Walk).
constexpr std::size_t kXorPiece = std::size_t{64} << 10;

bool HasGeometry(const FilesystemHints& hints) {
    return hints.ext4 || hints.ntfs || hints.fat32 || hints.xfs || hints.btrfs || hints.exfat;
}

// The hints a scan takes: none until a filesystem's geometry is known.
const FilesystemHints* ScanHints(const FilesystemHints& hints) {
    return HasGeometry(hints) ? &hints : nullptr;
}

// Items that say something (their details): those the hints are drawn from.
bool Telling(const EvidenceItem& item) {
    return !std::holds_alternative<std::monostate>(item.details);
}

using Items = std::vector<std::vector<EvidenceItem>>;

// The hints of the telling items of every source, each source's in turn (the order in which a
// scan of one member after another finds them), with `more` after each source's own.
FilesystemHints HintsOf(const Items& telling, const Items* more) {
    std::vector<EvidenceItem> all;
    for (std::size_t s = 0; s < telling.size(); ++s) {
        all.insert(all.end(), telling[s].begin(), telling[s].end());
        if (more != nullptr) {
            for (const EvidenceItem& item : (*more)[s]) {
                if (Telling(item)) {
                    all.push_back(item);
                }
            }
        }
    }
    return HintsFromEvidence(all);
}

// One window of every source: the members', then the stand-in's.
struct Window {
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::vector<const std::byte*> data;
};

// Scans the windows of each source for evidence: a window's region is the steps from the
// previous window's last kOverlap bytes (scanned with this window's first) to its own last
// kOverlap bytes, or to the source's end.
class RegionScanner {
public:
    explicit RegionScanner(std::vector<std::uint64_t> lengths)
        : lengths_(std::move(lengths)), tails_(lengths_.size()),
          seams_(lengths_.size(), std::vector<std::uint8_t>(2 * kOverlap)) {}

    // The items of each source whose step lies in this window's region, with `hints`: the
    // sources shared between this thread and one more.
    Items Scan(const Window& window, const FilesystemHints* hints) {
        Items found(lengths_.size());
        const auto every = [&](std::size_t first) {
            for (std::size_t s = first; s < lengths_.size(); s += 2) {
                found[s] = ScanSource(s, window, hints);
            }
        };
        if (lengths_.size() > 1) {
            auto other = std::async(std::launch::async, every, 1);
            every(0);
            other.get();
        } else {
            every(0);
        }
        return found;
    }

    // Keeps the window's last bytes for the next window's seam.
    void Passed(const Window& window) {
        for (std::size_t s = 0; s < lengths_.size(); ++s) {
            if (lengths_[s] > window.offset + window.size && window.size >= kOverlap) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(window.data[s]);
                tails_[s].assign(bytes + window.size - kOverlap, bytes + window.size);
            }
        }
    }

private:
    std::vector<EvidenceItem> ScanSource(std::size_t s, const Window& window,
                                         const FilesystemHints* hints) {
        std::vector<EvidenceItem> found;
        const std::uint64_t o = window.offset;
        const std::uint64_t length = lengths_[s];
        if (length <= o) {
            return found;
        }
        const auto valid =
            static_cast<std::size_t>(std::min<std::uint64_t>(window.size, length - o));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(window.data[s]);
        if (o > 0) {
            // The previous window went on into this one: its last steps, with this one's
            // first bytes after them.
            std::vector<std::uint8_t>& seam = seams_[s];
            const std::size_t head = std::min(valid, kOverlap);
            std::memcpy(seam.data(), tails_[s].data(), kOverlap);
            std::memcpy(seam.data() + kOverlap, bytes, head);
            for (EvidenceItem& item :
                 ScanForEvidence(std::span(seam).first(kOverlap + head), o - kOverlap, hints)) {
                if (item.memberOffset < o) {
                    found.push_back(std::move(item));
                }
            }
        }
        const bool goesOn = length > o + window.size;
        const std::uint64_t end = goesOn ? o + window.size - kOverlap : length;
        for (EvidenceItem& item : ScanForEvidence(std::span(bytes, valid), o, hints)) {
            if (item.memberOffset < end) {
                found.push_back(std::move(item));
            }
        }
        return found;
    }

    std::vector<std::uint64_t> lengths_;
    std::vector<std::vector<std::uint8_t>> tails_;
    std::vector<std::vector<std::uint8_t>> seams_;
};

// A window's bytes, kept.
struct KeptWindow {
    explicit KeptWindow(const Window& window) : offset(window.offset), size(window.size) {
        for (const std::byte* data : window.data) {
            bytes.emplace_back(data, data + window.size);
        }
    }
    std::uint64_t offset;
    std::size_t size;
    std::vector<std::vector<std::byte>> bytes;
};

// The items of the kept windows' regions, scanned with `hints`.
Items ScanKept(const std::vector<std::uint64_t>& lengths, const std::vector<KeptWindow>& kept,
               const FilesystemHints& hints) {
    RegionScanner scanner(lengths);
    Items found(lengths.size());
    for (const KeptWindow& k : kept) {
        Window window{k.offset, k.size, {}};
        for (const auto& bytes : k.bytes) {
            window.data.push_back(bytes.data());
        }
        Items region = scanner.Scan(window, ScanHints(hints));
        for (std::size_t s = 0; s < found.size(); ++s) {
            std::move(region[s].begin(), region[s].end(), std::back_inserter(found[s]));
        }
        scanner.Passed(window);
    }
    return found;
}

// Puts `found`, scanned again from the windows before byte `end`, in place of the items of
// those windows' regions; the telling items are drawn again.
void ReplacePrefix(Items& items, Items& telling, Items found,
                   const std::vector<std::uint64_t>& lengths, std::uint64_t end) {
    for (std::size_t s = 0; s < items.size(); ++s) {
        // The regions end kOverlap before `end` where the source goes on.
        const std::uint64_t covered = lengths[s] > end ? end - kOverlap : lengths[s];
        auto& mine = items[s];
        mine.erase(mine.begin(), std::find_if(mine.begin(), mine.end(), [&](const auto& item) {
                       return item.memberOffset >= covered;
                   }));
        mine.insert(mine.begin(), std::make_move_iterator(found[s].begin()),
                    std::make_move_iterator(found[s].end()));
        telling[s].clear();
        std::copy_if(mine.begin(), mine.end(), std::back_inserter(telling[s]), Telling);
    }
}

// Reads the members in lockstep for `length` bytes and hands each window, with the stand-in's
// bytes (the XOR of the members, as far as the shortest goes) after the members' when
// `xorLength` is given. Returns false when stopped by `cancel`.
template <typename OnWindow>
bool Walk(const std::vector<const MemberImage*>& members, std::optional<std::uint64_t> xorLength,
          std::uint64_t length, std::size_t windowBytes, const std::atomic<bool>* cancel,
          OnWindow&& onWindow) {
    if (length == 0) {
        return true;
    }
    LockstepReader reader(members, std::vector<std::uint64_t>(members.size(), 0), length,
                          windowBytes);
    std::vector<std::byte> xorBytes(xorLength ? windowBytes : 0);
    while (const auto read = reader.Next()) {
        if (cancel != nullptr && cancel->load()) {
            return false;
        }
        Window window{read->offset, read->size, read->data};
        if (xorLength) {
            const std::size_t size = *xorLength > read->offset
                                         ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                               read->size, *xorLength - read->offset))
                                         : 0;
            // A piece at a time, so that the piece stays in the processor's cache while
            // each member's bytes are XORed into it.
            for (std::size_t at = 0; at < size; at += kXorPiece) {
                const std::size_t piece = std::min(kXorPiece, size - at);
                std::memcpy(xorBytes.data() + at, read->data.front() + at, piece);
                for (std::size_t m = 1; m < members.size(); ++m) {
                    XorInto(xorBytes.data() + at, read->data[m] + at, piece);
                }
            }
            std::memset(xorBytes.data() + size, 0, read->size - size);
            window.data.push_back(xorBytes.data());
        }
        onWindow(window);
    }
    return true;
}

// Sectors from `window`'s start, before `end` (a byte), where exactly two sources hold the same
// bytes and the others zeros.
void FindPairs(const Window& window, std::uint64_t end, std::vector<ParityPair>& pairs) {
    if (window.offset >= end) {
        return;
    }
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(window.size, end - window.offset));
    std::size_t nonZero[3] = {};
    for (std::size_t at = 0; at + kSectorBytes <= size && pairs.size() < kMostPairs;
         at += kSectorBytes) {
        std::size_t count = 0;
        for (std::size_t s = 0; s < window.data.size() && count <= 2; ++s) {
            if (!AllZero(window.data[s] + at, kSectorBytes)) {
                nonZero[count++] = s;
            }
        }
        if (count == 2 && std::memcmp(window.data[nonZero[0]] + at, window.data[nonZero[1]] + at,
                                      kSectorBytes) == 0) {
            pairs.push_back({nonZero[0], nonZero[1],
                             static_cast<std::int64_t>((window.offset + at) / kSectorBytes)});
        }
    }
}

} // namespace

MemberSurvey SurveyMembers(const std::vector<const MemberImage*>& members, bool complete,
                           std::uint64_t maxRead, const SurveyProgress& progress,
                           const std::atomic<bool>* cancel) {
    const std::size_t sources = members.size() + (complete ? 0 : 1);
    return SurveyMembers(
        members, complete, maxRead, progress, cancel,
        std::max(LockstepWindowBytes(std::max<std::size_t>(sources, 1)), kLeastWindow));
}

MemberSurvey SurveyMembers(const std::vector<const MemberImage*>& members, bool complete,
                           std::uint64_t maxRead, const SurveyProgress& progress,
                           const std::atomic<bool>* cancel, std::size_t windowBytes) {
    windowBytes = std::max(windowBytes / 4096 * 4096, kLeastWindow);
    MemberSurvey survey;
    // What is read of each source: its first maxRead bytes; the stand-in is as long as the
    // shortest member.
    std::vector<std::uint64_t> lengths;
    std::uint64_t shortest = 0;
    std::uint64_t longest = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
        lengths.push_back(std::min(maxRead, members[m]->Size()));
        shortest = m == 0 ? lengths.back() : std::min(shortest, lengths.back());
        longest = std::max(longest, lengths.back());
    }
    std::optional<std::uint64_t> xorLength;
    if (!complete && !members.empty()) {
        xorLength = shortest;
        lengths.push_back(shortest);
    }
    const std::size_t sources = lengths.size();
    survey.items.resize(sources);
    const std::uint64_t sectorsShared = shortest / kSectorBytes * kSectorBytes;
    const std::uint64_t pairEnd = std::min(kPairScanBytes, sectorsShared);
    const std::uint64_t readLength = (longest + kSectorBytes - 1) / kSectorBytes * kSectorBytes;

    AgreementScan agreement(members.size(), sectorsShared, complete);
    RegionScanner scanner(lengths);
    Items telling(sources); // the items the hints are drawn from, per source
    FilesystemHints hints;
    // The first windows read, kept while they fit: scanned again from here when the hints
    // change.
    std::vector<KeptWindow> kept;
    std::size_t keptBytes = 0;
    bool keeping = true;
    // Windows scanned with hints other than the current ones and no longer kept: those
    // before this one.
    std::uint64_t staleWindows = 0;
    std::uint64_t index = 0;
    const bool finished =
        Walk(members, xorLength, readLength, windowBytes, cancel, [&](const Window& window) {
            // Parity beside the scan, which takes the other threads.
            auto parity = std::async(std::launch::async, [&] {
                agreement.Take(window.data.data(), window.offset, window.size);
                FindPairs(window, pairEnd, survey.pairs);
            });
            Items found = scanner.Scan(window, ScanHints(hints));
            bool keptScanned = false;
            for (int rescan = 0; rescan < kMostRescans; ++rescan) {
                const bool tells = std::any_of(found.begin(), found.end(), [](const auto& items) {
                    return std::any_of(items.begin(), items.end(), Telling);
                });
                if (!tells && !keptScanned) {
                    break;
                }
                FilesystemHints next = HintsOf(telling, &found);
                if (next == hints) {
                    break;
                }
                hints = std::move(next);
                keptScanned = false;
                if (index > 0 && keeping) {
                    ReplacePrefix(survey.items, telling, ScanKept(lengths, kept, hints), lengths,
                                  window.offset);
                    keptScanned = true;
                } else if (index > 0) {
                    staleWindows = index;
                }
                found = scanner.Scan(window, ScanHints(hints));
            }
            for (std::size_t s = 0; s < sources; ++s) {
                for (EvidenceItem& item : found[s]) {
                    if (Telling(item)) {
                        telling[s].push_back(item);
                    }
                    survey.items[s].push_back(std::move(item));
                }
            }
            scanner.Passed(window);
            parity.get();
            ++index;
            if (keeping && keptBytes + window.size * sources <= kKeptBytes) {
                kept.push_back(KeptWindow(window));
                keptBytes += window.size * sources;
            } else {
                keeping = false;
                kept.clear();
            }
            if (progress) {
                progress(window.offset + window.size, readLength);
            }
        });
    kept.clear();
    survey.agreement = agreement.Result();
    if (!finished) {
        survey.cancelled = true;
        return survey;
    }

    // The windows scanned before the hints were the last and not kept: read and scanned again
    // with them.
    for (int round = 0; round < kMostRounds && staleWindows > 0; ++round) {
        const std::uint64_t length = std::min(readLength, staleWindows * windowBytes);
        const FilesystemHints used = hints;
        RegionScanner again(lengths);
        Items found(sources);
        if (!Walk(members, xorLength, length, windowBytes, cancel, [&](const Window& window) {
                Items region = again.Scan(window, ScanHints(used));
                for (std::size_t s = 0; s < sources; ++s) {
                    std::move(region[s].begin(), region[s].end(), std::back_inserter(found[s]));
                }
                again.Passed(window);
            })) {
            survey.cancelled = true;
            return survey;
        }
        survey.rescanned += length;
        ReplacePrefix(survey.items, telling, std::move(found), lengths, length);
        hints = HintsOf(telling, nullptr);
        // Hints that changed again leave every window stale.
        staleWindows = hints == used ? 0 : index;
    }

    std::vector<EvidenceItem> all;
    for (const auto& items : survey.items) {
        all.insert(all.end(), items.begin(), items.end());
        for (const EvidenceItem& item : items) {
            ++survey.counts[std::string(EvidenceKindName(item.kind))];
        }
    }
    survey.hints = HintsFromEvidence(all);
    return survey;
}
