#include "engine/detect/Survey.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "engine/media/XorImage.h"

namespace {

constexpr std::uint64_t kSectorBytes = 512;
// Bytes of each member compared in lockstep for parity pairs.
constexpr std::uint64_t kPairScanBytes = std::uint64_t{256} << 20;
constexpr std::size_t kMostPairs = 4096;

MemberReader ReaderOf(const MemberImage& member) {
    return [&member](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        if (offset >= member.Size()) {
            return 0;
        }
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), member.Size() - offset));
        member.ReadAt(offset, reinterpret_cast<std::byte*>(into.data()), size);
        return size;
    };
}

// Three passes over every member: the anchors (superblocks, boot sectors), then what their
// geometry places (descriptors, MFT records, FATs), then ext4's inodes, which the
// descriptors' inode tables place.
void Gather(const std::vector<const MemberImage*>& members, std::uint64_t maxRead,
            SurveyResult& survey) {
    survey.items.resize(members.size());
    const FilesystemHints* hints = nullptr;
    for (int pass = 1; pass <= 3; ++pass) {
        std::vector<EvidenceItem> all;
        for (std::size_t m = 0; m < members.size(); ++m) {
            const std::uint64_t length = std::min(maxRead, members[m]->Size());
            survey.items[m] = ScanMember(ReaderOf(*members[m]), 0, length, hints);
            all.insert(all.end(), survey.items[m].begin(), survey.items[m].end());
        }
        survey.hints = HintsFromEvidence(all);
        if (!survey.hints.ext4 && !survey.hints.ntfs && !survey.hints.fat32) {
            break; // no geometry: nothing more to place
        }
        hints = &survey.hints;
    }
    for (const auto& found : survey.items) {
        for (const EvidenceItem& item : found) {
            ++survey.counts[std::string(EvidenceKindName(item.kind))];
        }
    }
}

/// Sectors where exactly two members hold the same bytes and the others zeros: one of the two
/// is parity.
std::vector<ParityPair> FindParityPairs(const std::vector<const MemberImage*>& members,
                                        std::uint64_t length) {
    std::vector<ParityPair> pairs;
    constexpr std::size_t kWindow = std::size_t{1} << 20;
    std::vector<std::vector<std::byte>> buffers(members.size(), std::vector<std::byte>(kWindow));
    for (std::uint64_t offset = 0; offset < length && pairs.size() < kMostPairs;
         offset += kWindow) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, length - offset));
        for (std::size_t m = 0; m < members.size(); ++m) {
            members[m]->ReadAt(offset, buffers[m].data(), size);
        }
        for (std::size_t at = 0; at + kSectorBytes <= size && pairs.size() < kMostPairs;
             at += kSectorBytes) {
            std::vector<std::size_t> nonZero;
            for (std::size_t m = 0; m < members.size() && nonZero.size() <= 2; ++m) {
                const std::byte* sector = buffers[m].data() + at;
                if (std::any_of(sector, sector + kSectorBytes,
                                [](std::byte b) { return b != std::byte{0}; })) {
                    nonZero.push_back(m);
                }
            }
            if (nonZero.size() == 2 && std::equal(buffers[nonZero[0]].data() + at,
                                                  buffers[nonZero[0]].data() + at + kSectorBytes,
                                                  buffers[nonZero[1]].data() + at)) {
                pairs.push_back({nonZero[0], nonZero[1],
                                 static_cast<std::int64_t>((offset + at) / kSectorBytes)});
            }
        }
    }
    return pairs;
}

} // namespace

SurveyResult Survey(const std::vector<const MemberImage*>& members, bool complete,
                    std::uint64_t maxRead, const SurveyPass& pass) {
    SurveyResult survey;
    std::uint64_t shortest = members.empty() ? 0 : members.front()->Size();
    for (const MemberImage* member : members) {
        shortest = std::min(shortest, member->Size());
    }
    // Parity over all that every member holds within the limit, once: where agreement
    // begins, and whether it holds from there on; which members hold only zeros.
    pass(DetectStage::Agreement, shortest * members.size());
    survey.agreement = ScanAgreement(members, complete);
    // With one member left out, the XOR of the others is that member wherever they share
    // a start: searched as one more member, its structures place the missing disk, and
    // the array is searched as a whole one.
    std::vector<const MemberImage*> searched = members;
    if (!complete) {
        survey.standIn = XorOfMembers(members, "the missing member, rebuilt");
        searched.push_back(survey.standIn.get());
    }
    std::uint64_t scanned = 0;
    for (const MemberImage* member : searched) {
        scanned += std::min(maxRead, member->Size());
    }
    pass(DetectStage::Evidence, 3 * scanned);
    Gather(searched, maxRead, survey);
    std::uint64_t pairBytes = std::min(maxRead, kPairScanBytes);
    for (const MemberImage* member : searched) {
        pairBytes = std::min(pairBytes, member->Size() / kSectorBytes * kSectorBytes);
    }
    pass(DetectStage::ParityPairs, pairBytes * searched.size());
    survey.pairs = FindParityPairs(searched, pairBytes);
    return survey;
}
