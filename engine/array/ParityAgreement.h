// What parity shows over all that is read of the members, not only where it begins: where the
// members' XOR first agrees (as FindStart finds it), how many sectors from there agree, are
// zero or disagree and where the first disagrees, and which members hold nothing but zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/array/ParityCheck.h"
#include "engine/array/StripedArea.h"

struct ParityAgreement {
    std::uint64_t bytes = 0; ///< bytes of each member read: as far as the shortest goes
    /// Where agreement begins, found as FindStart finds it; nothing when no sector agrees
    /// after the last that disagrees, or when parity is not judged.
    std::optional<StartRange> start;
    /// Sectors from start->low to the end of what was read.
    std::int64_t agree = 0;
    std::int64_t zero = 0;
    std::int64_t disagree = 0;
    std::optional<std::int64_t> firstDisagreeing; ///< from start->low on
    std::vector<bool> holdsData;                  ///< per member: a byte that is not zero

    /// True when enough sectors agree from the start on, and none disagrees before `end` (a
    /// sector).
    bool AgreesUpTo(std::int64_t end) const {
        return start && agree >= kAgreeingToProve &&
               (!firstDisagreeing || *firstDisagreeing >= end);
    }
};

/// Parity over the members judged window after window, as they are read in lockstep: the
/// ParityAgreement of all the windows taken.
class AgreementScan {
public:
    /// For `members` members, of which `length` bytes (a multiple of 512) are judged; with
    /// `judgeParity` their XOR is, without only which members hold data.
    AgreementScan(std::size_t members, std::uint64_t length, bool judgeParity);

    /// Takes `size` bytes (a multiple of 512) of every member from byte `offset`, where the
    /// window before ended; data[m] is member m's. Bytes past `length` are left out.
    void Take(const std::byte* const* data, std::uint64_t offset, std::size_t size);

    /// What the windows taken show; call it once they reach `length`.
    ParityAgreement Result() const;

private:
    ParityAgreement result_;
    bool judgeParity_;
    StartSearch search_;
    std::vector<std::uint8_t> verdicts_;
};

/// Reads the first bytes of every member that all of them hold, once. With `judgeParity`
/// (every member of the array given) the XOR of the members is judged sector by sector;
/// without, only which members hold data. Throws ImageError.
ParityAgreement ScanAgreement(const MemberSet& members, bool judgeParity);
