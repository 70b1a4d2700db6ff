// One answer per volume, and what would tell the remaining answers apart: layouts that place
// every sector alike are one, however they are named; the files' tails are held against the
// layouts only where the structure shows them zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/LayoutSearch.h"
#include "engine/detect/Prove.h"

namespace detector {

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
