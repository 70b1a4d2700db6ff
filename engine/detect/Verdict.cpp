#include "engine/detect/Verdict.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

#include "calc/ArrayLayout.h"

namespace detector {

namespace {

constexpr std::uint64_t kSectorBytes = 512;
// Pieces compared at most by SameVolume; layouts that would need more are held different.
constexpr std::int64_t kMostComparedPieces = std::int64_t{1} << 20;

/// The volume sectors after which a layout's placing of the volume repeats, each member's
/// sectors moved on by the same amount: a whole cycle of parity's rotation (disks × delay
/// stripes), or one stripe where parity stays on one disk.
std::int64_t CycleSectors(const ArrayLayout& layout) {
    const bool fixed =
        layout.parity == ParityPlacement::First || layout.parity == ParityPlacement::Last;
    const std::int64_t stripes = fixed ? 1 : layout.disks * layout.delay;
    return stripes * (layout.disks - 1) * layout.block;
}

/// The first volume block that two layouts put on different disks or sectors, within the
/// stripes read; nothing when they place every one alike.
// The first piece of `piece` sectors, of the first `pieces`, that the two put on different
// members or at different sectors of them; `piece` divides both layouts' blocks.
std::optional<std::int64_t> FirstDifference(const Checked& a, const Checked& b, std::int64_t piece,
                                            std::int64_t pieces) {
    const auto where = [piece](const Checked& c, std::int64_t p) {
        const std::int64_t sector = p * piece;
        const ArrayLayout& layout = c.candidate.layout;
        const BlockPlace place = layout.PlaceOf(sector / layout.block);
        return std::pair(c.disks[static_cast<std::size_t>(place.disk)],
                         place.sector + sector % layout.block);
    };
    for (std::int64_t p = 0; p < pieces; ++p) {
        if (where(a, p) != where(b, p)) {
            return p;
        }
    }
    return std::nullopt;
}

} // namespace

// Both place the volume periodically, every member moving on by a cycle's share, so that
// agreeing over the least common multiple of their cycles is agreeing everywhere; within a
// piece of a block of both, a place decides the piece.
bool SameVolume(const Checked& a, const Checked& b) {
    const ArrayLayout& la = a.candidate.layout;
    const ArrayLayout& lb = b.candidate.layout;
    if (la.disks != lb.disks || !la.PlacesData() || !lb.PlacesData() ||
        a.disks.size() != b.disks.size()) {
        return false;
    }
    const std::int64_t ca = CycleSectors(la);
    const std::int64_t cb = CycleSectors(lb);
    const std::int64_t shared = std::gcd(ca, cb);
    const std::int64_t most = kMostComparedPieces * std::min(la.block, lb.block);
    if (ca / shared > most / cb) {
        return false; // a cycle too long to compare: held different
    }
    const std::int64_t cycle = ca / shared * cb;
    for (std::int64_t s = 0; s < cycle;) {
        const BlockPlace pa = la.PlaceOf(s / la.block);
        const BlockPlace pb = lb.PlaceOf(s / lb.block);
        if (a.disks[static_cast<std::size_t>(pa.disk)] !=
                b.disks[static_cast<std::size_t>(pb.disk)] ||
            pa.sector + s % la.block != pb.sector + s % lb.block) {
            return false;
        }
        s += std::min(la.block - s % la.block, lb.block - s % lb.block);
    }
    return true;
}

std::vector<Checked> OneAnswerPerVolume(std::vector<Checked> all,
                                        const std::optional<CandidateKey>& preferred) {
    std::vector<Checked> groups;
    for (Checked& c : all) {
        const auto same = std::find_if(groups.begin(), groups.end(),
                                       [&](const Checked& g) { return SameVolume(g, c); });
        if (same == groups.end()) {
            groups.push_back(std::move(c));
            continue;
        }
        if (preferred && KeyOf(c.candidate) == *preferred) {
            std::vector<Checked> names = std::move(same->alsoNamed);
            Checked former = std::move(*same);
            former.alsoNamed.clear();
            *same = std::move(c);
            same->alsoNamed.push_back(std::move(former));
            for (Checked& n : names) {
                same->alsoNamed.push_back(std::move(n));
            }
        } else {
            same->alsoNamed.push_back(std::move(c));
        }
    }
    if (preferred) {
        std::stable_partition(groups.begin(), groups.end(),
                              [&](const Checked& g) { return KeyOf(g.candidate) == *preferred; });
    }
    return groups;
}

bool TailsTrusted(const std::vector<Checked>& proved) {
    return std::any_of(proved.begin(), proved.end(), [](const Checked& c) {
        bool some = false;
        for (std::size_t d = 0; d < c.witness.structure.size(); ++d) {
            if (c.witness.structure[d] && c.witness.tailsNotZero[d]) {
                return false;
            }
            some = some || (c.witness.structure[d] && c.witness.tailsZero[d]);
        }
        return some;
    });
}

std::optional<std::uint64_t> FirstDifferingByte(const std::vector<Checked>& remaining,
                                                std::uint64_t maxRead) {
    if (remaining.size() < 2) {
        return std::nullopt;
    }
    const auto& a = remaining[0];
    const auto& b = remaining[1];
    // Pieces as large as both blocks allow: the two layouts place each piece whole.
    const std::int64_t piece = std::gcd(a.candidate.layout.block, b.candidate.layout.block);
    const auto pieces =
        static_cast<std::int64_t>(maxRead / (static_cast<std::uint64_t>(piece) * kSectorBytes));
    if (const auto p = FirstDifference(a, b, piece, pieces)) {
        return static_cast<std::uint64_t>(*p) * static_cast<std::uint64_t>(piece) * kSectorBytes;
    }
    return std::nullopt;
}

std::string WhatDecidesText(const std::vector<Checked>& remaining,
                            std::optional<std::uint64_t> firstDifferingByte) {
    if (remaining.size() < 2) {
        return "";
    }
    std::string text = "Content that only one of them puts in its place decides";
    if (firstDifferingByte) {
        text += ": the first two differ from volume byte " + std::to_string(*firstDifferingByte) +
                " on, where the filesystem held nothing that could be checked";
    }
    return text + "; a larger --max-read, or the filesystem's own repair tool run read-only on "
                  "each assembled candidate, may tell them apart.";
}

bool Unique(const Reading& r, std::size_t notChecked) {
    return notChecked == 0 && r.proved.size() == 1 && r.open.empty() && !r.placingCut &&
           r.proved.front().Witnessed();
}

Judgement Judge(Reading& reading, const JudgeContext& context) {
    std::stable_partition(reading.proved.begin(), reading.proved.end(),
                          [](const Checked& c) { return c.TailsHold(); });
    const std::vector<Checked>& proved = reading.proved;
    const std::vector<Checked>& open = reading.open;
    Judgement result;
    std::vector<Checked>& shown = result.shown;
    if (Unique(reading, context.notChecked)) {
        result.verdict = DetectVerdict::Unique;
        result.decidedBy = context.byTails ? DecidedBy::FileTails : DecidedBy::Structure;
        shown = proved;
    } else if (!proved.empty() || !open.empty()) {
        result.verdict = DetectVerdict::Ambiguous;
        shown = proved;
        shown.insert(shown.end(), open.begin(), open.end());
    }
    const bool ambiguous = result.verdict == DetectVerdict::Ambiguous;
    WhatDecides& decides = result.decides;
    if (ambiguous) {
        decides.firstDifferingByte = FirstDifferingByte(shown, context.maxRead);
        decides.text = WhatDecidesText(shown, decides.firstDifferingByte);
    }
    decides.placingCut = reading.placingCut;
    if (result.verdict == DetectVerdict::None) {
        // Nothing of a filesystem the detector knows on any member: none says that, not that
        // the evidence fits no layout.
        const bool noFilesystem =
            std::none_of(context.evidence.begin(), context.evidence.end(), [](const auto& count) {
                return count.first.starts_with("ext4") || count.first.starts_with("NTFS") ||
                       count.first.starts_with("FAT32");
            });
        // Nothing read holds, but the evidence fits a layout that places too few members to
        // try the others in every order: say so, rather than that nothing fits.
        const bool tooFewPinned = context.underPinned.layouts > 0;
        result.noneReason = noFilesystem   ? NoneReason::NoFilesystemEvidence
                            : tooFewPinned ? NoneReason::TooFewPlaced
                                           : NoneReason::NothingHolds;
        if (tooFewPinned) {
            decides.underPinnedLayouts = context.underPinned.layouts;
            decides.mostPinned = context.underPinned.mostPinned;
            decides.text =
                std::to_string(context.underPinned.layouts) +
                " layouts fit the evidence, but none places the members of more than " +
                std::to_string(context.underPinned.mostPinned) + " of the " +
                std::to_string(context.disks) +
                " disks; reading them to place the "
                "rest " +
                (reading.placingCut ? "stopped before the end" : "found none that holds") +
                ". Structures on the other members (a larger --max-read, a fuller "
                "filesystem) decide.";
        }
    }
    if (ambiguous && shown.size() == 1 && shown.front().Proved()) {
        if (!shown.front().Witnessed()) {
            decides.text = "The layout holds, but " + std::to_string(shown.front().Unpinned()) +
                           " of its disks hold nothing that a check read: their members could "
                           "change places unnoticed. Structures on them (a larger --max-read, a "
                           "fuller filesystem) decide.";
        } else {
            decides.text = "The layout holds, but " + std::to_string(context.notChecked) +
                           " other candidate layouts were not read. Fewer candidates (--disks "
                           "right, the members of one array only) or more evidence decide.";
        }
    }
    if (ambiguous && reading.placingCut) {
        decides.text += std::string(decides.text.empty() ? "" : " ") +
                        "More layouts fit the evidence as well than were read.";
    }
    const auto tailsHolding = static_cast<std::size_t>(std::count_if(
        proved.begin(), proved.end(), [](const Checked& c) { return c.TailsHold(); }));
    if (ambiguous && !proved.empty() && !context.tailsTrusted) {
        decides.tailsDecideNothing = true;
        decides.text += " The files' tails decide nothing here: none was read where the "
                        "structure places the member, or one there holds other bytes than zeros "
                        "(its writer left them past the file's end).";
    } else if (ambiguous && tailsHolding > 0 && tailsHolding < proved.size()) {
        decides.text += " The first " + std::to_string(tailsHolding) +
                        " put zeros past the end of every file whose end was read; the others "
                        "do not.";
    }

    return result;
}

} // namespace detector
