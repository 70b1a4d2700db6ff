// What the members' bytes say before any layout is read: parity's agreement over what they all
// hold, the structures found on each (and on the XOR stand-in for a missing member), and the
// sectors where exactly two members hold the same bytes. Every reading pass of the detector
// that does not go through a layout is behind Survey.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calc/LayoutSearch.h"
#include "engine/array/ParityAgreement.h"
#include "engine/detect/Detector.h"
#include "engine/media/MemberImage.h"
#include "engine/search/Evidence.h"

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
};

/// Told when a pass begins: which, and the bytes it reads at most over all members.
using SurveyPass = std::function<void(DetectStage stage, std::uint64_t totalBytes)>;

/// Reads the members' first `maxRead` bytes: parity's agreement (judged when `complete`, every
/// disk's member given), the structures on each member, and the parity pairs. `pass` is called
/// with the stage of each pass as it begins. Throws ImageError.
SurveyResult Survey(const std::vector<const MemberImage*>& members, bool complete,
                    std::uint64_t maxRead, const SurveyPass& pass);
