// What detect learns from the members' first bytes, read once: every member (and, with one
// missing, the XOR of the others standing in for it) is read at the same offset in windows of
// a few MiB, and each window is judged by parity, scanned for evidence and compared sector by
// sector for parity pairs before the next one is read.
//
// The evidence's hints grow as the windows are scanned: a window is scanned with the hints
// that the items found so far give, and again when its own items change them (the anchors of
// a filesystem lie near its start: their window places what follows them). The windows before
// it were scanned with other hints and may hold what only the new ones find (an inode table
// on one member before the superblock's window on another): the first 16 MiB read are kept
// and scanned again from memory; windows past them, should the hints change after them, are
// read and scanned once more at the end. Every item is the one a scan of the whole with the
// final hints finds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "calc/LayoutSearch.h"
#include "engine/array/ParityAgreement.h"
#include "engine/media/MemberImage.h"
#include "engine/search/Evidence.h"

struct MemberSurvey {
    /// Parity over every member given, as far as the shortest goes (judged only when
    /// `complete`).
    ParityAgreement agreement;
    /// Per member given, and the missing member's stand-in last when one is missing: the
    /// evidence found, in the order of the offsets.
    std::vector<std::vector<EvidenceItem>> items;
    /// The hints that all the items give.
    FilesystemHints hints;
    /// Items per kind (EvidenceKindName), over all of them.
    std::map<std::string, std::int64_t> counts;
    /// Sectors where exactly two members (the stand-in among them) hold the same bytes and
    /// the others zeros: one of the two is parity. In the first 256 MiB, 4,096 at most.
    std::vector<ParityPair> pairs;
    /// True when the survey was stopped: what it holds is then incomplete.
    bool cancelled = false;
    /// Bytes read again per member, from its start, to scan them with the final hints.
    std::uint64_t rescanned = 0;
};

/// Reports work done: bytes of each member out of `total`.
using SurveyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

/// Surveys the first `maxRead` bytes of `members` (every disk of the array when `complete`,
/// all but one otherwise). `cancel`, when given and set, stops it between windows. Throws
/// ImageError.
MemberSurvey SurveyMembers(const std::vector<const MemberImage*>& members, bool complete,
                           std::uint64_t maxRead, const SurveyProgress& progress,
                           const std::atomic<bool>* cancel);

/// The same, read in windows of `windowBytes` bytes of each member (a multiple of 4,096, at
/// least 256 KiB; SurveyMembers picks it by the number of members): what is found does not
/// depend on where the windows meet.
MemberSurvey SurveyMembers(const std::vector<const MemberImage*>& members, bool complete,
                           std::uint64_t maxRead, const SurveyProgress& progress,
                           const std::atomic<bool>* cancel, std::size_t windowBytes);
