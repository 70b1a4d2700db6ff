// The detector: members in, the layout they were striped by out. Structures whose place in the
// volume is known are found on the members (Survey), the layout search puts them in their
// places (Candidates), the best candidates are read as a volume and checked against the
// filesystem's own structure (Prove), failed ones are repaired (Repairs), and one answer per
// volume is kept (Verdict). The answer is unique only when exactly one candidate holds and
// every other fails. Every front end (the command line, a window) calls Detect and shows what
// it returns; nothing here prints.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calc/ArrayLayout.h"
#include "calc/LayoutSearch.h"
#include "engine/array/ParityAgreement.h"
#include "engine/detect/ArrayKind.h"

class CountedImage;

/// What is asked: the members, opened and read through a count and the limit, in the order
/// given, with the names the answer gives them.
struct DetectRequest {
    std::vector<const CountedImage*> members;
    std::vector<std::string> names; ///< one per member
    std::int64_t disks = 0;         ///< members, or one more when one is absent
    std::uint64_t maxRead = 0;      ///< bytes of each member read at most
};

/// What the detector is doing, in the order it does it.
enum class DetectStage {
    /// The members' first bytes read once, in lockstep: parity judged, structures found,
    /// parity pairs compared (bytes of each member)
    Survey,
    Search,    ///< the layouts that place the evidence
    Reading,   ///< candidates read and checked (candidates)
    Repairs,   ///< candidates a change of place from failed ones (candidates)
    Placing,   ///< members placed by reading (reads)
    FileTails, ///< candidates read again with the files' tails checked (candidates)
};

/// Called from the thread that runs Detect: the stage, and how far it is (done of total, in
/// the stage's own unit; total may be an upper bound).
using DetectProgress = std::function<void(DetectStage, std::uint64_t done, std::uint64_t total)>;

enum class DetectVerdict { Unique, Ambiguous, None, Cancelled };

/// Why no layout is given, most telling first.
enum class NoneReason {
    NoFilesystemEvidence, ///< no member holds a structure of a filesystem the detector knows
    TooFewPlaced,         ///< the evidence pins too few members, and reading placed none
    NothingHolds,         ///< no layout puts the evidence in its place and holds
};

/// What made a unique answer unique.
enum class DecidedBy { Structure, FileTails };

enum class ProofResult { Proved, Failed, Unproved };

/// What reading a candidate as a volume showed.
struct ProofSummary {
    ProofResult result = ProofResult::Unproved;
    bool read = false;      ///< the candidate was read at all
    std::string filesystem; ///< empty: none recognised
    std::int64_t checked = 0;
    std::int64_t failed = 0;
    std::int64_t unwitnessed = 0; ///< disks holding data that no check read
    std::string firstFailure;
    std::int64_t tailsZero = 0;    ///< file tails read that hold zeros
    std::int64_t tailsNotZero = 0; ///< and those that hold other bytes
    /// Disks whose member could change places unnoticed (unwitnessed, or parity only).
    std::int64_t unpinned = 0;
    /// Proved, and at most one disk (the member left over) unpinned.
    bool witnessed = false;
};

/// What a short member means for a candidate's volume: parity rebuilds a stripe that lacks
/// one member, not one that lacks two.
struct Shortfall {
    std::vector<std::string> rebuilt; ///< short members whose lack parity rebuilds
    std::int64_t lostFromStripe = 0;
    std::uint64_t lostFrom = 0; ///< volume bytes
    std::uint64_t lostBytes = 0;
    std::vector<std::string> absent; ///< what is absent where the volume is lost
    /// RAID 0 with a member missing: the volume cannot be assembled whole. The bytes of the
    /// volume, as far as the members given hold its rows, that lay on the missing disk (one
    /// block in each row: 1/disks of it), which read as zeros.
    std::uint64_t missingLostBytes = 0;
};

/// A layout with its members on disks: the name of each disk's member, or none (missing).
struct NamedLayout {
    LayoutCandidate candidate;
    std::vector<std::optional<std::string>> disks;
};

/// A candidate shown in the answer.
struct DetectedCandidate : NamedLayout {
    ProofSummary proof;
    Shortfall shortfall;
    /// Other names of the same volume: layouts that put every volume sector on the same
    /// member's same sector.
    std::vector<NamedLayout> alsoNamed;
};

/// What each member is, and what was read of it, counted where it was read.
struct MemberFacts {
    std::uint64_t size = 0;     ///< the whole member
    std::uint64_t examined = 0; ///< the part that may be read: to the limit
    std::uint64_t read = 0;     ///< bytes read, repeats included
    std::uint64_t shortBy = 0;  ///< bytes less than the longest member
    bool zerosOnly = false;     ///< zeros where another member holds data
};

/// What would tell the remaining candidates apart, as data and as a sentence.
struct WhatDecides {
    /// The first volume byte the first two candidates place differently, within what was read.
    std::optional<std::uint64_t> firstDifferingByte;
    std::size_t underPinnedLayouts = 0; ///< layouts that place too few members
    std::size_t mostPinned = 0;         ///< the most members any of them places
    bool placingCut = false;            ///< layouts that fit as well were left unread
    bool tailsDecideNothing = false;    ///< the files' tails cannot be held against layouts
    std::string text;                   ///< empty: nothing to say
};

struct DetectResult {
    DetectVerdict verdict = DetectVerdict::None;
    std::optional<NoneReason> noneReason; ///< for None
    std::optional<DecidedBy> decidedBy;   ///< for Unique
    std::vector<DetectedCandidate> shown; ///< the layout, or those that remain
    std::vector<MemberFacts> members;     ///< per member given
    std::uint64_t longest = 0;            ///< the longest member's size
    std::uint64_t mostRead = 0;           ///< the most bytes read from any one member
    bool complete = false;                ///< every disk's member given
    ParityAgreement agreement;            ///< parity over what every member holds
    std::int64_t stripedAreaEnd = 0;      ///< sector: the first shown layout's last whole stripe
    bool belongTogether = false;          ///< parity shows the members are one array
    std::map<std::string, std::int64_t> evidence; ///< structures found, per kind
    std::size_t parityPairs = 0;
    std::size_t candidatesChecked = 0;
    std::int64_t candidatesFailed = 0;
    std::size_t candidatesNotChecked = 0;
    std::size_t ruledOutRead = 0; ///< candidates the parity pairs rule out, read all the same
    std::int64_t ruledOutFailed = 0;
    WhatDecides decides;
    /// The kind of array the members' rows show, counted with every member given (else
    /// undecided, none counted): parity leads to RAID 5's layouts, the other kinds to their
    /// levels' layouts.
    KindCounts kind;
};

/// Finds the layout of the members. Reads them only. Stops soon after `cancel` is set and
/// returns Cancelled; `progress` may be empty. Throws ImageError when a member cannot be read,
/// and std::invalid_argument for a request that is not one array's members (a name for each,
/// two at least, every disk's or all but one on 3 disks at least).
DetectResult Detect(const DetectRequest& request, const DetectProgress& progress = {},
                    const std::atomic<bool>* cancel = nullptr);
