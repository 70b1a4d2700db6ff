// What the members' bytes say before any layout is read: parity's agreement over what they all
// hold, the structures found on each (and on the XOR stand-in for a missing member), and the
// sectors where exactly two members hold the same bytes, all from one reading of each member.
// Every reading of the detector that does not go through a layout is behind Survey.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calc/LayoutSearch.h"
#include "engine/array/ParityAgreement.h"
#include "engine/media/MemberImage.h"
#include "engine/search/Evidence.h"
#include "engine/search/Survey.h"

/// What Survey found.
struct SurveyResult {
    ParityAgreement agreement; ///< over the members given
    /// With one member absent, the XOR of those given, standing in for it (else none).
    std::unique_ptr<MemberImage> standIn;
    /// The structures found, per member searched: those given, then the stand-in.
    std::vector<std::vector<EvidenceItem>> items;
    FilesystemHints hints;
    std::map<std::string, std::int64_t> counts; ///< structures per kind, over all members
    std::vector<ParityPair> pairs;              ///< over the members searched
    bool cancelled = false;                     ///< stopped when asked: what it holds is incomplete
};

/// Reads the members' first `maxRead` bytes once: parity's agreement (judged when `complete`,
/// every disk's member given), the structures on each member and on the stand-in, and the
/// parity pairs. `progress` is told the bytes of each member read; `cancel`, when set, stops
/// it between windows. Throws ImageError.
SurveyResult Survey(const std::vector<const MemberImage*>& members, bool complete,
                    std::uint64_t maxRead, const SurveyProgress& progress,
                    const std::atomic<bool>* cancel);
