/*
 * Builds one evidence item and appends it to the caller's list, with its candidate volume offsets
 * in ascending order.
 */
#include "engine/formats/Format.h"

#include <algorithm>
#include <utility>

void AddEvidence(std::vector<EvidenceItem>& items, EvidenceKind kind, EvidenceStrength strength,
                 std::uint64_t memberOffset, std::size_t length, std::uint64_t number,
                 std::vector<std::uint64_t> offsets, decltype(EvidenceItem::details) details) {
    // unique drops only equal neighbours, so sorting comes first: {8, 0, 8} ends as {0, 8}.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    items.push_back({kind, strength, memberOffset, static_cast<std::uint32_t>(length), number,
                     std::move(offsets), std::move(details)});
}
