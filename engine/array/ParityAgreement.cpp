/*
 * Folds windows of members read in lockstep into one ParityAgreement. Each window first marks the
 * members that hold a non-zero byte; then, if parity is judged, its sector verdicts go to the
 * start search until that proves a start, and from there on into the counters. Windows must come
 * in order and without gaps, because the search carries its state from one to the next.
 */
#include "engine/array/ParityAgreement.h"

#include <algorithm>

#include "engine/media/Kernels.h"
#include "engine/media/LockstepReader.h"

AgreementScan::AgreementScan(std::size_t members, std::uint64_t length, bool judgeParity)
    : judgeParity_(judgeParity) {
    result_.bytes = length;
    result_.holdsData.assign(members, false);
}

void AgreementScan::Take(const std::byte* const* data, std::uint64_t offset, std::size_t size) {
    if (offset >= result_.bytes) {
        return;
    }
    // Cuts a window that crosses the judged length: with 4096 bytes judged, a window of 4096 at
    // offset 3072 counts for 1024.
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, result_.bytes - offset));
    for (std::size_t m = 0; m < result_.holdsData.size(); ++m) {
        if (!result_.holdsData[m] && !AllZero(data[m], size)) {
            result_.holdsData[m] = true;
        }
    }
    if (!judgeParity_) {
        return;
    }
    const std::size_t sectors = size / kSectorBytes;
    verdicts_.resize(sectors);
    JudgeSectors(data, result_.holdsData.size(), sectors, verdicts_.data());
    const auto first = static_cast<std::int64_t>(offset / kSectorBytes);
    for (std::size_t i = 0; i < sectors; ++i) {
        const std::int64_t sector = first + static_cast<std::int64_t>(i);
        const std::uint8_t verdict = verdicts_[i];
        if (!result_.start) {
            if (search_.Take(sector, verdict)) {
                result_.start = search_.Start();
                // The sectors from the start to here agree or are zero.
                result_.agree = search_.Agreeing();
                // No sector since low disagrees, so those that do not agree are zero: with low 10
                // and the proof completed at sector 80, 71 sectors less 64 agreeing leave 7.
                result_.zero = sector + 1 - result_.start->low - result_.agree;
            }
            // The proving sector is already in the counts just set; falling through would count it
            // twice.
            continue;
        }
        if (verdict == kSectorDisagrees) {
            ++result_.disagree;
            if (!result_.firstDisagreeing) {
                result_.firstDisagreeing = sector;
            }
        } else if (verdict == kSectorAgrees) {
            ++result_.agree;
        } else {
            ++result_.zero;
        }
    }
}

ParityAgreement AgreementScan::Result() const {
    // Works on a copy, so an unproved start never enters the scan's own state.
    ParityAgreement result = result_;
    if (judgeParity_ && !result.start) {
        // Agreement to the end of what was read, shorter than a proof: FindStart's answer.
        if (const auto start = search_.Start()) {
            result.start = start;
            result.agree = search_.Agreeing();
            result.zero = static_cast<std::int64_t>(result.bytes / kSectorBytes) - start->low -
                          search_.Agreeing();
        }
    }
    return result;
}

ParityAgreement ScanAgreement(const MemberSet& members, bool judgeParity) {
    std::uint64_t length = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
        length = m == 0 ? members[m]->Size() : std::min(length, members[m]->Size());
    }
    // A partial last sector is dropped, as verdicts cover whole sectors only.
    length = length / kSectorBytes * kSectorBytes;
    AgreementScan scan(members.size(), length, judgeParity);
    if (length == 0) {
        return scan.Result();
    }
    LockstepReader reader(members, std::vector<std::uint64_t>(members.size(), 0), length,
                          LockstepWindowBytes(members.size()));
    while (const auto window = reader.Next()) {
        scan.Take(window->data.data(), window->offset, window->size);
    }
    return scan.Result();
}
