// A filesystem format as the scanner and the proof see it: its name, the finders that a pass
// over a member's sectors runs (the anchors without hints, and with them the items the hints
// place), what its anchors give as hints for the next pass, and its proof. Each format's
// folder provides one; the registry lists them all, and the scanner and the proof run over
// that list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/formats/EvidenceItem.h"
#include "engine/formats/ProofChecker.h"

/// Adds an item to `items`, its places sorted and each once.
void AddEvidence(std::vector<EvidenceItem>& items, EvidenceKind kind, EvidenceStrength strength,
                 std::uint64_t memberOffset, std::size_t length, std::uint64_t number,
                 std::vector<std::uint64_t> offsets, decltype(EvidenceItem::details) details = {});

/// The item's details when they are a `T`; null otherwise.
template <typename T> const T* DetailsOf(const EvidenceItem& item) {
    return std::get_if<T>(&item.details);
}

/// Returns the key named by the most items (the smallest among equals); nothing for none.
template <typename Key> std::optional<Key> MostNamed(const std::map<Key, int>& counts) {
    std::optional<Key> best;
    int most = 0;
    for (const auto& [key, count] : counts) {
        if (count > most) {
            best = key;
            most = count;
        }
    }
    return best;
}

/// A format's finders for one pass, with what the pass's hints let them work out once.
class FormatFinder {
public:
    virtual ~FormatFinder() = default;
    /// Adds to `items` the structures of the format that begin at the start of `bytes`, which
    /// lies at `memberOffset` on the member, and lie whole within `bytes`.
    virtual void Find(ByteSpan bytes, std::uint64_t memberOffset,
                      std::vector<EvidenceItem>& items) const = 0;
};

/// A kind of structure a format's finders find.
struct FormatKind {
    EvidenceKind kind;
    std::string_view name; ///< as reports and tests print it ("ext4 superblock", ...)
    /// True when the XOR of several structures of the kind may read as one more of its kind
    /// (see XorMayReadAsOne).
    bool xorMayReadAsOne = false;
};

/// One filesystem format.
struct Format {
    /// As reports name it: "ext4", "ntfs", "fat32".
    std::string_view name;
    /// The kinds of structure its finders find.
    std::span<const FormatKind> kinds;
    /// The finders of a pass given `hints` (null for the first pass). Hints made by hand may
    /// hold anything: a format keeps only those whose geometry its parsers would have let
    /// through.
    std::unique_ptr<FormatFinder> (*finder)(const FilesystemHints* hints);
    /// Sets the format's part of `hints` from a pass's items, those of every member.
    void (*hints)(std::span<const EvidenceItem> items, FilesystemHints& hints);
    /// Recognises the format at the checker's base, whose first 512 bytes are `first`; when
    /// it is there, checks its structure and returns true.
    bool (*prove)(ProofChecker& checker, ByteSpan first);
};

/// The formats known, in the order the scanner runs their finders and the proof tries them.
std::span<const Format> Formats();
