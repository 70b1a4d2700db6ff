// The verdict from the candidates read: unique only when one layout holds, every other read
// fails and its checks reached every disk; one answer per volume (layouts that place every
// sector alike are one, however they are named); what would tell the remaining answers apart;
// and the files' tails held against the layouts only where the structure shows them zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calc/LayoutSearch.h"
#include "engine/detect/Detector.h"
#include "engine/detect/Prove.h"

namespace detector {

/// Every candidate read and checked, and more read when none holds.
struct Reading {
    std::vector<Checked> checked, ruledOut;
    std::vector<Checked> proved, open;
    bool placingCut = false; ///< some layouts that fit the evidence were not read
};

/// Unique: one layout holds, every other read fails, and the checks that hold lie on every
/// disk that holds data, so that no two disks could change places unnoticed. `notChecked`
/// candidates worth reading were not read.
bool Unique(const Reading& r, std::size_t notChecked);

/// What a reading comes to: the verdict, the candidates to show, and what would decide.
struct Judgement {
    DetectVerdict verdict = DetectVerdict::None;
    std::optional<NoneReason> noneReason;
    std::optional<DecidedBy> decidedBy;
    std::vector<Checked> shown;
    WhatDecides decides;
};

/// What judging needs besides the reading.
struct JudgeContext {
    bool byTails = false;      ///< the reading is the one with the files' tails checked
    bool tailsTrusted = false; ///< see TailsTrusted, of the reading without
    std::size_t notChecked = 0;
    const UnderPinned& underPinned;
    const std::map<std::string, std::int64_t>& evidence; ///< structures found, per kind
    std::int64_t disks = 0;
    std::uint64_t maxRead = 0;
};

/// Judges `reading`, its layouts that hold put first where their files' tails hold zeros.
Judgement Judge(Reading& reading, const JudgeContext& context);

/// True when two candidates are one volume: every volume sector sits on the same member (or
/// the missing one) at the same sector.
bool SameVolume(const Checked& a, const Checked& b);

/// Gathers candidates that are one volume: the first of each group stands for it, the others
/// become its other names. `preferred` (md's own description), where it is among them, stands
/// for its group, and its group comes first.
std::vector<Checked> OneAnswerPerVolume(std::vector<Checked> all,
                                        const std::optional<CandidateKey>& preferred);

/// True when the files' tails can be held against the layouts: in a layout that holds, they
/// hold zeros on every disk whose member a structure places, and some were read there. A
/// writer that leaves other bytes past its files' ends shows it there in every layout (the
/// true one among them), and then the tails decide nothing.
bool TailsTrusted(const std::vector<Checked>& proved);

/// The first volume byte that the first two of `remaining` place differently within the
/// first `maxRead` bytes of the members; none when fewer than two remain or they agree there.
std::optional<std::uint64_t> FirstDifferingByte(const std::vector<Checked>& remaining,
                                                std::uint64_t maxRead);

/// The sentence that says what would decide between the first two of `remaining`.
std::string WhatDecidesText(const std::vector<Checked>& remaining,
                            std::optional<std::uint64_t> firstDifferingByte);

} // namespace detector
