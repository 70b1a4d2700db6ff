/*
 * Judges array members by the XOR of their sectors, read in lockstep. CheckParity starts at each
 * member's area, folds sector verdicts into one verdict per stripe and has a witness gather what
 * each member's own bytes show. FindStart reads from sector 0 and feeds a StartSearch until enough
 * sectors agree or the data ends. Both rely on sectors coming in ascending order, since stripe and
 * search state carry over from window to window, and both throw CheckStopped when the progress
 * callback returns false.
 */
#include "engine/array/ParityCheck.h"

#include <algorithm>
#include <cstring>

#include "engine/media/Kernels.h"
#include "engine/media/LockstepReader.h"

namespace {

// The largest alignment the start is rounded to: 1 MiB, the partition tools' default.
constexpr std::int64_t kLargestAlignment = 2048;

// Recomputes the sector's XOR byte by byte, as the verdict alone does not say where it fails. The
// sector must be one that disagrees, so that a first non-zero byte exists. `area` counts sectors
// from the start of the striped area: with a block of 128, area 300 lies in stripe 2 at sector 44
// of the block.
Disagreement Describe(const LockstepReader::Window& window, std::size_t sectorInWindow,
                      const ArrayLayout& layout, std::int64_t stripe, std::int64_t area) {
    Disagreement d;
    d.stripe = stripe;
    d.sectorInBlock = area - stripe * layout.block;
    const std::size_t at = sectorInWindow * kSectorBytes;
    std::vector<std::uint8_t> sum(kSectorBytes, 0);
    for (const std::byte* member : window.data) {
        for (std::size_t b = 0; b < kSectorBytes; ++b) {
            sum[b] ^= static_cast<std::uint8_t>(member[at + b]);
        }
    }
    const auto first = std::find_if(sum.begin(), sum.end(), [](std::uint8_t x) { return x != 0; });
    d.firstByte = static_cast<std::size_t>(first - sum.begin());
    d.bytes = static_cast<std::size_t>(
        std::count_if(sum.begin(), sum.end(), [](std::uint8_t x) { return x != 0; }));
    // Stops at the sector's end: a first byte of 506 leaves 6 bytes to show, not 16.
    const std::size_t shown = std::min(kShownBytes, kSectorBytes - d.firstByte);
    for (std::size_t m = 0; m < window.data.size(); ++m) {
        d.memberSectors.push_back(layout.Start(static_cast<std::int64_t>(m)) + area);
        std::vector<std::uint8_t> bytes(shown);
        for (std::size_t b = 0; b < shown; ++b) {
            bytes[b] = static_cast<std::uint8_t>(window.data[m][at + d.firstByte + b]);
        }
        d.shown.push_back(std::move(bytes));
    }
    d.syndrome.assign(sum.begin() + static_cast<std::ptrdiff_t>(d.firstByte),
                      sum.begin() + static_cast<std::ptrdiff_t>(d.firstByte + shown));
    return d;
}

// What parity says of each member besides the stripes' verdicts: whether it holds data at
// all, which members hold the same bytes as another, and which one alone explains a
// disagreeing sector.
class MemberWitness {
public:
    explicit MemberWitness(ParityTally& tally, std::size_t members) : tally_(tally) {
        tally_.holdsData.assign(members, false);
        tally_.aloneWrong.assign(members, 0);
        // Every member starts in the class of member 0, and sectors with data then split the
        // classes. Classes only ever split, never merge.
        tally_.sameAs.assign(members, 0);
        leftFrom_.assign(members, 0);
        if (members > 0) {
            // Falls by one each time a new class appears; at 0 every member is its own class and
            // the comparing stops.
            copies_ = members - 1;
        }
    }

    // Whether each member holds data; members that differ in a sector with data are no
    // copies of each other (once every member differs from every other, nothing is left to
    // compare).
    void Window(const LockstepReader::Window& window, const std::uint8_t* verdicts,
                std::size_t sectors) {
        for (std::size_t m = 0; m < window.data.size(); ++m) {
            if (!tally_.holdsData[m] && !AllZero(window.data[m], window.size)) {
                tally_.holdsData[m] = true;
            }
        }
        for (std::size_t i = 0; i < sectors && copies_ > 0; ++i) {
            if (verdicts[i] != kSectorZero) {
                SectorWithData(window, i);
            }
        }
    }

    // A disagreeing sector: the member whose bytes are the whole XOR, the others agreeing
    // without it and holding data, is the one that stands out.
    void Disagreeing(const LockstepReader::Window& window, std::size_t sector) {
        // Taking a member out of the XOR leaves zero exactly when its bytes equal the XOR. If
        // three members hold 5, 5 and 3 in a byte, the XOR is 3 and only the third matches; if
        // they hold 3, 3 and 3, all three match and the sector counts as unexplained.
        const std::size_t at = sector * kSectorBytes;
        std::byte sum[kSectorBytes] = {};
        std::size_t holding = 0;
        for (const std::byte* member : window.data) {
            XorInto(sum, member + at, kSectorBytes);
            holding += AllZero(member + at, kSectorBytes) ? std::size_t{0} : std::size_t{1};
        }
        std::size_t alone = window.data.size();
        std::size_t found = 0;
        for (std::size_t m = 0; m < window.data.size(); ++m) {
            // Its bytes equal the XOR, so they are not zero, and the others hold data when
            // another member's bytes are not zero either.
            if (holding > 1 && std::memcmp(window.data[m] + at, sum, kSectorBytes) == 0) {
                alone = m;
                ++found;
            }
        }
        if (found == 1) {
            ++tally_.aloneWrong[alone];
        } else {
            ++tally_.unexplained;
        }
    }

private:
    // A sector where some member holds data: members that differ there are no copies.
    void SectorWithData(const LockstepReader::Window& window, std::size_t sector) {
        const std::size_t at = sector * kSectorBytes;
        // Splits the classes by this sector's bytes. Take four members in class 0 whose sectors
        // read A, B, B, A: member 1 leaves and founds class 1, member 2 leaves and joins it,
        // member 3 stays. sameAs becomes 0, 1, 1, 0 and copies_ drops from 3 to 2.
        std::vector<std::size_t>& same = tally_.sameAs;
        moved_.clear();
        for (std::size_t m = 1; m < same.size(); ++m) {
            const std::size_t was = same[m];
            // The first member of a class never moves, so comparing with it alone is enough, and a
            // class's number stays its lowest member.
            if (was == m || Equal(window, at, m, was)) {
                continue;
            }
            // m leaves its class; it joins an earlier member that left the same class here
            // and holds the same bytes.
            std::size_t joins = m;
            for (const std::size_t k : moved_) {
                // Equal bytes here are not enough: members from different classes already differed
                // in an earlier sector, so they must not be joined again.
                if (leftFrom_[k] == was && Equal(window, at, m, k)) {
                    joins = same[k];
                    break;
                }
            }
            same[m] = joins;
            leftFrom_[m] = was;
            moved_.push_back(m);
            if (joins == m) {
                --copies_;
            }
        }
    }

    static bool Equal(const LockstepReader::Window& window, std::size_t at, std::size_t a,
                      std::size_t b) {
        return std::memcmp(window.data[a] + at, window.data[b] + at, kSectorBytes) == 0;
    }

    ParityTally& tally_;
    std::size_t copies_ = 0; // members that are not the first of their class
    // Meaningful within one sector only, for the members listed in moved_.
    std::vector<std::size_t> leftFrom_;
    std::vector<std::size_t> moved_;
};

} // namespace

ParityTally CheckParity(const ArrayLayout& layout, const MemberSet& members, std::int64_t stripes,
                        std::size_t keep, const CheckProgress& progress) {
    std::vector<std::uint64_t> bases;
    for (std::size_t d = 0; d < members.size(); ++d) {
        bases.push_back(AreaOffset(layout, static_cast<std::int64_t>(d)));
    }
    // The block is counted in sectors: 10 stripes of 128 sectors make 655360 bytes of each member.
    const std::uint64_t length =
        static_cast<std::uint64_t>(stripes) * static_cast<std::uint64_t>(layout.block) * 512;
    LockstepReader reader(members, bases, length, LockstepWindowBytes(members.size()));

    ParityTally tally;
    tally.stripes = stripes;
    MemberWitness witness(tally, members.size());
    std::vector<std::uint8_t> verdicts;
    // The stripe being judged, across windows.
    std::int64_t stripe = 0;
    bool agrees = false;
    std::int64_t disagreeing = 0;
    // Ends the current stripe and resets its state. One disagreeing sector outweighs any number
    // that agree, and one agreeing sector outweighs zeros.
    const auto close = [&] {
        if (disagreeing > 0) {
            ++tally.disagree;
            // Once `keep` disagreements are stored, the last one belongs to an earlier stripe,
            // whose sector count must not be overwritten.
            if (!tally.disagreements.empty() && tally.disagreements.back().stripe == stripe) {
                tally.disagreements.back().sectors = disagreeing;
            }
        } else if (agrees) {
            ++tally.agree;
        } else {
            ++tally.zero;
        }
        agrees = false;
        disagreeing = 0;
    };
    while (const auto window = reader.Next()) {
        const std::size_t sectors = window->size / kSectorBytes;
        verdicts.resize(sectors);
        JudgeSectors(window->data.data(), window->data.size(), sectors, verdicts.data());
        witness.Window(*window, verdicts.data(), sectors);
        const auto first = static_cast<std::int64_t>(window->offset / kSectorBytes);
        for (std::size_t i = 0; i < sectors; ++i) {
            const std::int64_t area = first + static_cast<std::int64_t>(i);
            const std::int64_t here = area / layout.block;
            // A stripe may span several windows, so it is closed when the first sector of the next
            // one turns up, not at a window's end.
            if (here != stripe) {
                close();
                stripe = here;
            }
            if (verdicts[i] == kSectorDisagrees) {
                witness.Disagreeing(*window, i);
                // Only a stripe's first disagreeing sector is described, so each stripe takes at
                // most one of the `keep` places.
                if (disagreeing == 0 && tally.disagreements.size() < keep) {
                    tally.disagreements.push_back(Describe(*window, i, layout, stripe, area));
                }
                ++disagreeing;
            } else if (verdicts[i] == kSectorAgrees) {
                agrees = true;
            }
        }
        if (progress && !progress(window->offset + window->size, length)) {
            throw CheckStopped{};
        }
    }
    // No later sector follows the last stripe to close it, so it is closed here.
    close();
    return tally;
}

// Tries alignments from 2048 down to 2, rounding high down to each until the result is not below
// low. For 63 to 130, 2048 to 256 all give 0, then 128 gives 128, which is returned. For 63 to 63
// even 2 gives 62, so high itself is returned. A low of 0 always succeeds at 2048.
std::int64_t RoundestSector(std::int64_t low, std::int64_t high) {
    for (std::int64_t alignment = kLargestAlignment; alignment > 1; alignment /= 2) {
        const std::int64_t aligned = high / alignment * alignment;
        if (aligned >= low) {
            return aligned;
        }
    }
    return high;
}

std::size_t LockstepWindowBytes(std::size_t members) {
    // The max keeps an empty member set from dividing by zero.
    const std::size_t share = (std::size_t{16} << 20) / std::max<std::size_t>(members, 1);
    const std::size_t window = std::clamp<std::size_t>(share, 16 << 10, 4 << 20);
    // Rounds down to a multiple of 4096, so a full window holds whole sectors: 5 members get a
    // share of 3355443 bytes, which becomes 3354624.
    return window / 4096 * 4096;
}

// A disagreeing sector discards the agreement gathered so far, while a zero sector neither adds to
// it nor breaks it.
bool StartSearch::Take(std::int64_t sector, std::uint8_t verdict) {
    if (verdict == kSectorDisagrees) {
        lastDisagreeing_ = sector;
        firstAgreeing_ = -1;
        agreeing_ = 0;
    } else if (verdict == kSectorAgrees) {
        if (firstAgreeing_ < 0) {
            firstAgreeing_ = sector;
        }
        // The equality makes this true once per run, at the 64th agreeing sector, and not for
        // those after it.
        return ++agreeing_ == kAgreeingToProve;
    }
    return false;
}

std::optional<StartRange> StartSearch::Start() const {
    if (firstAgreeing_ < 0) {
        return std::nullopt;
    }
    // Zero sectors before the first agreeing one may or may not belong to the area, hence a range.
    // If sector 62 disagrees last and 130 agrees first, low is 63, high 130 and chosen 128. With
    // no disagreement at all, the initial -1 makes low 0.
    return StartRange{lastDisagreeing_ + 1, firstAgreeing_,
                      RoundestSector(lastDisagreeing_ + 1, firstAgreeing_)};
}

std::optional<StartRange> FindStart(const MemberSet& members, bool shortAsZeros,
                                    const CheckProgress& progress) {
    std::uint64_t length = 0;
    bool firstMember = true;
    for (const MemberImage* member : members) {
        const std::uint64_t size = member->Size() / kSectorBytes * kSectorBytes;
        // Members of 1000 and 800 sectors are scanned for 1000 with shortAsZeros, running past the
        // shorter one's end, and for 800 without.
        length = firstMember    ? size
                 : shortAsZeros ? std::max(length, size)
                                : std::min(length, size);
        firstMember = false;
    }
    if (length == 0) {
        return std::nullopt;
    }
    LockstepReader reader(members, std::vector<std::uint64_t>(members.size(), 0), length,
                          LockstepWindowBytes(members.size()));
    std::vector<std::uint8_t> verdicts;
    StartSearch search;
    while (const auto window = reader.Next()) {
        const std::size_t sectors = window->size / kSectorBytes;
        verdicts.resize(sectors);
        JudgeSectors(window->data.data(), window->data.size(), sectors, verdicts.data());
        const auto first = static_cast<std::int64_t>(window->offset / kSectorBytes);
        for (std::size_t i = 0; i < sectors; ++i) {
            if (search.Take(first + static_cast<std::int64_t>(i), verdicts[i])) {
                // The start is proved, so the rest of the members is left unread.
                return search.Start();
            }
        }
        if (progress && !progress(window->offset + window->size, length)) {
            throw CheckStopped{};
        }
    }
    // The data ended before the proof: a run still agreeing at the end is returned even with fewer
    // than 64 sectors.
    return search.Start();
}
