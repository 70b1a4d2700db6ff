#include "engine/array/ParityAgreement.h"

#include <algorithm>

#include "engine/media/Kernels.h"
#include "engine/media/LockstepReader.h"

namespace {

// Bytes per member per window: two windows of every member stay within 8 MiB, one at most.
std::size_t WindowBytes(std::size_t members) {
    const std::size_t share = (std::size_t{4} << 20) / std::max<std::size_t>(members, 1);
    const std::size_t window = std::clamp<std::size_t>(share, 64 << 10, 1 << 20);
    return window / (64 << 10) * (64 << 10);
}

} // namespace

ParityAgreement ScanAgreement(const MemberSet& members, bool judgeParity) {
    ParityAgreement result;
    result.holdsData.assign(members.size(), false);
    if (members.empty()) {
        return result;
    }
    std::uint64_t length = members.front()->Size();
    for (const MemberImage* member : members) {
        length = std::min(length, member->Size());
    }
    length = length / kSectorBytes * kSectorBytes;
    result.bytes = length;
    if (length == 0) {
        return result;
    }
    LockstepReader reader(members, std::vector<std::uint64_t>(members.size(), 0), length,
                          WindowBytes(members.size()));
    std::vector<std::uint8_t> verdicts;
    std::int64_t lastDisagreeing = -1;
    std::int64_t firstAgreeing = -1;
    std::int64_t agreeing = 0;
    while (const auto window = reader.Next()) {
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (!result.holdsData[m] && !AllZero(window->data[m], window->size)) {
                result.holdsData[m] = true;
            }
        }
        if (!judgeParity) {
            continue;
        }
        const std::size_t sectors = window->size / kSectorBytes;
        verdicts.resize(sectors);
        JudgeSectors(window->data.data(), window->data.size(), sectors, verdicts.data());
        const auto first = static_cast<std::int64_t>(window->offset / kSectorBytes);
        for (std::size_t i = 0; i < sectors; ++i) {
            const std::int64_t sector = first + static_cast<std::int64_t>(i);
            const std::uint8_t verdict = verdicts[i];
            if (result.start) {
                if (verdict == kSectorDisagrees) {
                    ++result.disagree;
                    if (!result.firstDisagreeing) {
                        result.firstDisagreeing = sector;
                    }
                } else if (verdict == kSectorAgrees) {
                    ++result.agree;
                } else {
                    ++result.zero;
                }
                continue;
            }
            if (verdict == kSectorDisagrees) {
                lastDisagreeing = sector;
                firstAgreeing = -1;
                agreeing = 0;
            } else if (verdict == kSectorAgrees) {
                if (firstAgreeing < 0) {
                    firstAgreeing = sector;
                }
                if (++agreeing >= kAgreeingToProve) {
                    const std::int64_t low = lastDisagreeing + 1;
                    result.start =
                        StartRange{low, firstAgreeing, RoundestSector(low, firstAgreeing)};
                    // The sectors from the start to here agree or are zero.
                    result.agree = agreeing;
                    result.zero = sector + 1 - low - agreeing;
                }
            }
        }
    }
    if (judgeParity && !result.start && firstAgreeing >= 0) {
        // Agreement to the end of what was read, shorter than a proof: FindStart's answer.
        const std::int64_t low = lastDisagreeing + 1;
        result.start = StartRange{low, firstAgreeing, RoundestSector(low, firstAgreeing)};
        result.agree = agreeing;
        result.zero = static_cast<std::int64_t>(length / kSectorBytes) - low - agreeing;
    }
    return result;
}
