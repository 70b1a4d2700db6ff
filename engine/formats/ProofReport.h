// What a proof reads and reports: the volume read on demand, and the score of the checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/bytes/Bytes.h"

/// The end of a file's last 512 bytes past the file's end, which must hold zeros: the system
/// that wrote the file wrote whole sectors, zero past the end (Linux zeroes a page past a
/// file's end, Windows what lies past the valid data). The filesystem says where a file's
/// bytes lie, not what they are; this is what a file's content says of its place.
struct FileTail {
    std::uint64_t offset = 0; ///< in the volume
    std::uint64_t length = 0; ///< 1 to 511
};

/// What the checks found.
struct ProofReport {
    std::string filesystem;   ///< "ext4", "ntfs", "fat32"; empty when none was recognised
    std::uint64_t offset = 0; ///< the filesystem's first byte in the volume
    std::int64_t checked = 0; ///< structures that held
    std::int64_t failed = 0;  ///< structures that did not
    std::string firstFailure; ///< what failed first, for the report
    /// Set by callers that read the volume through a layout: disks that hold data but on
    /// which no checked structure lies.
    std::int64_t unwitnessed = 0;
    /// The tails of the files the checks met whose place is known, at most kMostFileTails.
    /// Unless asked, they are not checked: a filesystem whose writer left other bytes there
    /// is not damaged, and the caller decides what they are worth.
    std::vector<FileTail> fileTails;
};

inline constexpr std::size_t kMostFileTails = 4096;

/// How far the checks go: all of them within the budget, or only until one fails (enough to
/// reject a layout, and far cheaper for a wrong one).
enum class ProofEnd { AllChecks, AtFirstFailure };

/// What becomes of the files' tails: only noted in the report, or checked too (each tail read
/// as it is met, holding zeros or failing), for a caller that knows the filesystem's writer
/// zeroed them.
enum class FileTails { Note, Check };
