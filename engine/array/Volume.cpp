/*
 * Presents the members of an array as one run of volume bytes, at each level the layout knows. The
 * constructor records in holds_ how much of its data area each member has, works out what is
 * missing and what is lost, and throws unless lost bytes may read as zeros. Read turns a volume
 * range into pieces_ to take from members and rebuilds_ to compute; ReadPieces must run first,
 * because the rebuilding steps search the sorted pieces_ and reuse the bytes it fetched. RAID 5
 * has its own path, the other levels share SetUpLevel and ReadLevel. Reads share these lists and
 * the scratch memory, so calls on one Volume must not overlap.
 */
#include "engine/array/Volume.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/array/Raid6.h"
#include "engine/media/Kernels.h"

namespace {
// What a rebuilding read takes from a member that this read does not hold, a piece at a time.
constexpr std::size_t kScratchBytes = 1 << 20;
} // namespace

// The layout counts a block in sectors of 512 bytes, and blockBytes_ takes it from layout_, since
// the parameter has been moved from by then. `stripes` may reach past the end of some members;
// `unrebuildable` decides whether bytes that nothing can supply make the constructor throw or are
// read as zeros.
Volume::Volume(ArrayLayout layout, MemberSet members, std::int64_t stripes,
               Unrebuildable unrebuildable)
    : layout_(std::move(layout)), members_(std::move(members)),
      blockBytes_(static_cast<std::uint64_t>(layout_.block) * 512),
      scratch_(std::make_unique<std::byte[]>(kScratchBytes)) {
    if (layout_.level == RaidLevel::Raid5) {
        SetUpParity(stripes, unrebuildable);
    } else {
        SetUpLevel(stripes, unrebuildable);
    }
}

// Sets up RAID 5. Each member has the same area of `stripes` blocks, and one block of each stripe
// is parity, so a stripe yields `disks - 1` blocks of volume.
void Volume::SetUpParity(std::int64_t stripes, Unrebuildable unrebuildable) {
    stripeBytes_ = static_cast<std::uint64_t>(layout_.disks - 1) * blockBytes_;
    size_ = static_cast<std::uint64_t>(stripes) * stripeBytes_;
    areaBytes_ = static_cast<std::uint64_t>(stripes) * blockBytes_;
    area_.assign(members_.size(), areaBytes_);
    for (std::size_t d = 0; d < members_.size(); ++d) {
        std::uint64_t holds = 0;
        if (members_[d] != nullptr) {
            const std::uint64_t start = AreaOffset(layout_, static_cast<std::int64_t>(d));
            const std::uint64_t end = members_[d]->Size();
            // A member that ends before its area starts holds nothing; the test keeps the unsigned
            // difference from wrapping. Bytes past the area are cut off, so holds_ never exceeds
            // areaBytes_. A missing member counts as one that holds 0 bytes.
            holds = std::min(areaBytes_, end > start ? end - start : 0);
        }
        holds_.push_back(holds);
    }
    // Parity rebuilds a stretch of the area that one disk lacks: up to where the second
    // shortest disk ends.
    std::vector<std::uint64_t> sorted = holds_;
    std::sort(sorted.begin(), sorted.end());
    // With holdings of 0, 800 and 1000 bytes in an area of 1000 this gives 800: below it just the
    // first disk lacks anything, from 800 on two do. So a disk that lacks a byte below this limit
    // is the single shortest one, and every other disk is present and holds that byte.
    rebuildableTo_ = sorted.size() < 2 ? areaBytes_ : sorted[1];
    for (std::size_t d = 0; d < holds_.size(); ++d) {
        const auto disk = static_cast<std::int64_t>(d);
        if (holds_[d] >= areaBytes_) {
            continue;
        }
        // The two amounts count volume bytes, so parity blocks are left out: first what parity
        // gives back, then what reads as zeros. For a disk that ends at or past rebuildableTo_ the
        // first range is empty and DataBytes returns 0.
        ShortMember lack{disk, holds_[d], DataBytes(disk, holds_[d], rebuildableTo_),
                         DataBytes(disk, std::max(holds_[d], rebuildableTo_), areaBytes_)};
        zeroBytes_ += lack.zeros;
        lacking_.push_back(lack);
        // lacking_ takes missing members too, short_ just those that are present but end early.
        if (members_[d] != nullptr) {
            short_.push_back(lack);
        }
    }
    if (rebuildableTo_ < areaBytes_ && unrebuildable == Unrebuildable::Fail) {
        // Rounded down to a whole stripe, because the volume's bytes go through a stripe block by
        // block: a limit of 2.5 blocks is reported as stripe 2, at volume byte 2 * stripeBytes_.
        const std::uint64_t stripe = rebuildableTo_ / blockBytes_;
        std::string message = "parity cannot rebuild the volume from stripe " +
                              std::to_string(stripe) + " of " + std::to_string(stripes) +
                              " on (byte " + std::to_string(stripe * stripeBytes_) +
                              " of the volume): " + Lacking(rebuildableTo_) +
                              ", and parity rebuilds what one member lacks, not two";
        if (const std::optional<std::string> difference = SizeDifference(layout_, members_)) {
            message += "; " + *difference;
        }
        throw ImageError{message + " (--short-as-zeros reads what they lack as zeros there)"};
    }
}

// For RAID 5 the answer is the start of the first stripe that parity cannot fully rebuild, so some
// bytes after it may still be readable. For the other levels it is the exact first lost byte that
// SetUpLevel found, or nothing when no byte is lost.
std::optional<std::uint64_t> Volume::UnrebuildableFrom() const {
    if (layout_.level != RaidLevel::Raid5) {
        return lostFrom_;
    }
    if (rebuildableTo_ >= areaBytes_) {
        return std::nullopt;
    }
    return rebuildableTo_ / blockBytes_ * stripeBytes_;
}

// Names the disks whose holding ends at or before `areaByte`, as a clause for the error message.
// At rebuildableTo_ there are at least two of them, the shortest and the second shortest, which is
// why the wording starts at "both".
std::string Volume::Lacking(std::uint64_t areaByte) const {
    std::vector<std::string> names;
    for (std::size_t d = 0; d < holds_.size(); ++d) {
        if (holds_[d] > areaByte) {
            continue;
        }
        if (members_[d] == nullptr) {
            names.push_back("disk " + std::to_string(d) + " (missing)");
        } else {
            names.push_back("'" + members_[d]->Name() + "' (it ends in stripe " +
                            std::to_string(holds_[d] / blockBytes_) + ", " +
                            std::to_string(holds_[d]) + " bytes into its striped area)");
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += i + 1 == names.size() ? " and " : ", ";
        }
        text += names[i];
    }
    return text + (names.size() == 2 ? " both" : " all") + " lack it";
}

// Counts the volume bytes that `disk` stores in its area before `areaByte`: the stripes before it,
// less those where the disk holds parity. Whole cycles are multiplied, so the cost depends on the
// number of disks and not on the size of the area.
std::uint64_t Volume::DataBytesBefore(std::int64_t disk, std::uint64_t areaByte) const {
    // Parity stays on one disk for a run of `delay` stripes; runs place it on the disks in a
    // cycle of `disks` runs.
    const auto stripe = static_cast<std::int64_t>(areaByte / blockBytes_);
    const std::int64_t delay = layout_.delay;
    const std::int64_t runs = stripe / delay;
    const std::int64_t cycles = runs / layout_.disks;
    std::int64_t perCycle = 0;
    for (std::int64_t k = 0; k < layout_.disks; ++k) {
        perCycle += layout_.ParityDiskOf(k * delay) == disk ? 1 : 0;
    }
    // With 3 disks, a delay of 2 and stripe 7 there are 3 runs, or 1 cycle. A disk with parity
    // once per cycle has 2 parity stripes so far; if run 3 is its own as well, stripe 6 adds one
    // more, which leaves 7 - 3 = 4 data blocks.
    std::int64_t parity = cycles * perCycle * delay;
    for (std::int64_t k = cycles * layout_.disks; k < runs; ++k) {
        parity += layout_.ParityDiskOf(k * delay) == disk ? delay : 0;
    }
    // The run that `areaByte` falls into is not complete, so just its stripes before that point
    // count.
    if (stripe % delay > 0 && layout_.ParityDiskOf(runs * delay) == disk) {
        parity += stripe % delay;
    }
    // The part of a block before `areaByte` counts when that block is data; inside a parity block
    // it adds nothing.
    const std::uint64_t within = areaByte % blockBytes_;
    return static_cast<std::uint64_t>(stripe - parity) * blockBytes_ +
           (within > 0 && layout_.ParityDiskOf(stripe) != disk ? within : 0);
}

// An empty or reversed range gives 0, which callers rely on when they pass limits that may lie
// either way round; without the test the unsigned subtraction could wrap.
std::uint64_t Volume::DataBytes(std::int64_t disk, std::uint64_t from, std::uint64_t to) const {
    return from < to ? DataBytesBefore(disk, to) - DataBytesBefore(disk, from) : 0;
}

// Cuts a volume range at block borders and hands `visit` the disk, the byte in that disk's area
// and the length, in volume order. With blocks of 64 KiB, 10 KiB from offset 60 KiB become 4 KiB
// at the end of block 0 and 6 KiB at the start of block 1. Read depends on the order, since it
// fills its buffer from front to back.
template <typename Visit>
void Volume::ForEachPiece(std::uint64_t offset, std::uint64_t size, Visit visit) const {
    while (size > 0) {
        const auto volumeBlock = static_cast<std::int64_t>(offset / blockBytes_);
        const std::uint64_t within = offset % blockBytes_;
        const std::uint64_t piece = std::min(size, blockBytes_ - within);
        const BlockPlace place = layout_.PlaceOf(volumeBlock);
        visit(place.disk, static_cast<std::uint64_t>(place.stripe) * blockBytes_ + within, piece);
        offset += piece;
        size -= piece;
    }
}

// For RAID 5, sorts the range into bytes to read, to rebuild and to zero, then reads, then
// rebuilds. The pieces point straight into `buffer`, so nothing is copied at the end.
void Volume::Read(std::uint64_t offset, std::byte* buffer, std::size_t size) {
    if (layout_.level != RaidLevel::Raid5) {
        ReadLevel(offset, buffer, size);
        return;
    }
    pieces_.clear();
    rebuilds_.clear();
    std::byte* target = buffer;
    ForEachPiece(offset, size, [&](std::int64_t disk, std::uint64_t at, std::uint64_t piece) {
        // What the disk holds is read, what one disk lacks is rebuilt, the rest is zeros.
        const std::uint64_t holds = holds_[static_cast<std::size_t>(disk)];
        const std::uint64_t end = at + piece;
        // Takes the bytes from `at` up to `to`, or to the end of the piece, and moves `at` and
        // `target` on, so each call continues where the one before it stopped. A limit already
        // passed takes nothing.
        const auto take = [&](std::uint64_t to, std::vector<Piece>* into) {
            if (at >= std::min(to, end)) {
                return;
            }
            const auto bytes = static_cast<std::size_t>(std::min(to, end) - at);
            if (into != nullptr) {
                into->push_back({disk, at, target, bytes});
            } else {
                std::memset(target, 0, bytes);
            }
            at += bytes;
            target += bytes;
        };
        // The order of the three calls matters. A piece from 50 to 400 on a disk that holds 100,
        // with rebuildableTo_ at 300, is read up to 100, rebuilt up to 300 and zeroed up to 400.
        // On a disk that holds more than rebuildableTo_ the second call finds nothing left.
        take(holds, &pieces_);
        take(rebuildableTo_, &rebuilds_);
        take(end, nullptr);
    });
    // Must come before the rebuilding: XorFrom needs pieces_ in sorted order and their targets
    // already filled.
    ReadPieces();
    // A lacking stretch is the XOR of the same stretch of every other disk, parity included;
    // what this read already holds is not read again.
    for (const Piece& lack : rebuilds_) {
        bool first = true;
        for (std::int64_t disk = 0; disk < static_cast<std::int64_t>(members_.size()); ++disk) {
            if (disk == lack.disk) {
                continue;
            }
            if (first) {
                // The XOR accumulates in the caller's buffer, whose old content must be cleared
                // before the first disk is added.
                std::memset(lack.target, 0, lack.size);
                first = false;
            }
            // No null check is needed for the other disks: stretches in rebuilds_ lie below
            // rebuildableTo_, where every disk but the lacking one holds its bytes.
            XorFrom(disk, lack.at, lack.target, lack.size);
        }
    }
}

// Fetches everything in pieces_ and leaves the list sorted by disk and position, which XorFrom and
// BytesOf need for their binary search. Pieces are made just for bytes within a member's holding,
// so a missing member, which holds 0, is never dereferenced here.
void Volume::ReadPieces() {
    // A member's blocks in consecutive stripes lie one after the other on it: each such run
    // is one scattered read instead of one read per block.
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.at < b.at;
    });
    for (std::size_t first = 0; first < pieces_.size();) {
        const std::int64_t disk = pieces_[first].disk;
        std::size_t last = first;
        std::uint64_t end = pieces_[first].at + pieces_[first].size;
        // Pieces join when they touch on the member, wherever their targets lie in memory. Two
        // blocks of 64 KiB at area bytes 0 and 65536 become one read with two parts; a parity
        // block between two data blocks ends the run.
        while (last + 1 < pieces_.size() && pieces_[last + 1].disk == disk &&
               pieces_[last + 1].at == end) {
            ++last;
            end += pieces_[last].size;
        }
        parts_.clear();
        for (std::size_t i = first; i <= last; ++i) {
            parts_.push_back({pieces_[i].target, pieces_[i].size});
        }
        members_[static_cast<std::size_t>(disk)]->ReadScattered(
            AreaOffset(layout_, disk) + pieces_[first].at, parts_);
        first = last + 1;
    }
}

// XORs a stretch of one disk into `target`, alternating between bytes that this Read has already
// fetched and gaps that it reads from the member through scratch_.
void Volume::XorFrom(std::int64_t disk, std::uint64_t areaByte, std::byte* target,
                     std::size_t size) {
    // Finds the first piece that ends after `areaByte` on this disk, or the first piece of a later
    // disk if there is none.
    auto next = std::partition_point(pieces_.begin(), pieces_.end(), [&](const Piece& p) {
        return p.disk < disk || (p.disk == disk && p.at + p.size <= areaByte);
    });
    const MemberImage& member = *members_[static_cast<std::size_t>(disk)];
    const std::uint64_t base = AreaOffset(layout_, disk);
    const std::uint64_t end = areaByte + size;
    std::uint64_t at = areaByte;
    while (at < end) {
        const bool held = next != pieces_.end() && next->disk == disk;
        // For a stretch from 100 to 200 with a held piece from 120 to 150, the loop reads 100 to
        // 120, takes 120 to 150 from the buffer, then reads 150 to 200. A piece that began before
        // the stretch is entered in its middle.
        if (held && next->at <= at) {
            const auto bytes = static_cast<std::size_t>(std::min(end, next->at + next->size) - at);
            XorInto(target + (at - areaByte), next->target + (at - next->at), bytes);
            at += bytes;
            ++next;
            continue;
        }
        const std::uint64_t gapEnd = held ? std::min(end, next->at) : end;
        // A gap may be longer than the scratch memory, so it is worked through in steps of at most
        // kScratchBytes.
        while (at < gapEnd) {
            const auto bytes =
                static_cast<std::size_t>(std::min<std::uint64_t>(kScratchBytes, gapEnd - at));
            member.ReadAt(base + at, scratch_.get(), bytes);
            XorInto(target + (at - areaByte), scratch_.get(), bytes);
            at += bytes;
        }
    }
}

// Passes on a hint about a coming read. A range past the volume's end is cut or ignored; the
// subtraction cannot wrap because the offset was checked first. For RAID 5 and 6 the hint covers
// whole rows, parity included, on each member that is present.
void Volume::WillRead(std::uint64_t offset, std::uint64_t size) const {
    if (offset >= size_ || size == 0) {
        return;
    }
    size = std::min(size, size_ - offset);
    if (layout_.level != RaidLevel::Raid5 && layout_.level != RaidLevel::Raid6) {
        WillReadCopies(offset, size);
        return;
    }
    // One hint per member for the stripes the range touches.
    const std::uint64_t first = offset / stripeBytes_;
    // Uses the last byte of the range and not the one after it, so a range that ends on a stripe
    // border does not draw in the next stripe.
    const std::uint64_t last = (offset + size - 1) / stripeBytes_;
    for (std::size_t d = 0; d < members_.size(); ++d) {
        if (members_[d] != nullptr) {
            members_[d]->WillRead(AreaOffset(layout_, static_cast<std::int64_t>(d)) +
                                      first * blockBytes_,
                                  (last - first + 1) * blockBytes_);
        }
    }
}

// The levels other than RAID 5: RAID 0 and spans (one copy of each block), RAID 1 and 10 (a
// block read from its first copy that holds it), RAID 6 (a block that members lack rebuilt
// from the rest of its row, P and Q included).

namespace {

// RAID 6's rebuilding works on a row a segment at a time, one segment per disk in memory.
constexpr std::size_t kRowBytes = 8 << 20;
constexpr std::size_t kLeastSegment = 4096;

// Keeps small and large shares from being rounded to a false 0 % or 100 %: a nonzero part below
// one percent is "less than 1 %", and "100 %" appears just when the part is the whole. In between
// it rounds to the nearest number, so 12.5 becomes "13 %".
std::string Percent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0 || part == 0) {
        return "0 %";
    }
    const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    if (percent < 1.0) {
        return "less than 1 %";
    }
    if (part < whole && percent > 99.0) {
        return "more than 99 %";
    }
    return std::to_string(static_cast<int>(percent + 0.5)) + " %";
}

} // namespace

// Gives how many leading bytes of its block in `row` a disk holds. With blocks of 64 KiB and a
// holding of 100 KiB that is 64 KiB in row 0, 36 KiB in row 1 and 0 from row 2 on. The first test
// also keeps the unsigned subtraction from wrapping.
std::uint64_t Volume::HoldsInRow(std::int64_t disk, std::int64_t row) const {
    const std::uint64_t holds = holds_[static_cast<std::size_t>(disk)];
    const std::uint64_t from = static_cast<std::uint64_t>(row) * blockBytes_;
    return holds <= from ? 0 : std::min(blockBytes_, holds - from);
}

// Sets up the levels other than RAID 5 in four steps: the volume's size and each member's area,
// what each member holds of it, how much of the rest can be had elsewhere, and the working memory
// for RAID 6. The accounting needs the first two steps complete, since a block's fate depends on
// all members of its row or on all its copies.
void Volume::SetUpLevel(std::int64_t stripes, Unrebuildable unrebuildable) {
    const std::int64_t disks = layout_.disks;
    const auto rows = static_cast<std::uint64_t>(std::max<std::int64_t>(stripes, 0));
    const auto bytesPast = [&](std::size_t d) -> std::uint64_t {
        if (members_[d] == nullptr) {
            return 0;
        }
        const std::uint64_t start = AreaOffset(layout_, static_cast<std::int64_t>(d));
        const std::uint64_t end = members_[d]->Size();
        return end > start ? end - start : 0;
    };
    std::uint64_t chunks = 0;
    std::uint64_t usedRows = rows;
    switch (layout_.level) {
    case RaidLevel::Raid0:
        chunks = rows * static_cast<std::uint64_t>(disks);
        stripeBytes_ = static_cast<std::uint64_t>(disks) * blockBytes_;
        break;
    case RaidLevel::Raid1:
        chunks = rows;
        stripeBytes_ = blockBytes_;
        break;
    case RaidLevel::Raid6:
        if (disks - 2 > static_cast<std::int64_t>(kRaid6MaxDataBlocks)) {
            throw ImageError{"RAID 6 of " + std::to_string(disks) + " disks holds more than " +
                             std::to_string(kRaid6MaxDataBlocks) +
                             " data blocks in a stripe, beyond what Q can tell apart"};
        }
        chunks = rows * static_cast<std::uint64_t>(disks - 2);
        stripeBytes_ = static_cast<std::uint64_t>(disks - 2) * blockBytes_;
        break;
    case RaidLevel::Raid10: {
        const auto copies = static_cast<std::uint64_t>(layout_.copies);
        const auto n = static_cast<std::uint64_t>(disks);
        stripeBytes_ = n * blockBytes_;
        if (layout_.arrangement == CopyArrangement::Near) {
            // Copies rows hold every disk's chunks; a last partial group holds the chunks
            // whose every copy fits.
            chunks = rows * n / copies;
            // Rounds up to the rows that hold a copy of some chunk. With 3 disks, 2 copies and 5
            // rows there are 15 places for 7 chunks; they use 14 places in 5 rows, and the place
            // left over belongs to no chunk of the volume.
            usedRows = (chunks * copies + n - 1) / n;
        } else if (layout_.arrangement == CopyArrangement::Offset) {
            // Chunks and their copies fill groups of `copies` rows, so an incomplete group at the
            // end is dropped: 5 rows with 2 copies on 4 disks give 2 groups, 8 chunks and 4 used
            // rows.
            chunks = rows / copies * n;
            usedRows = rows / copies * copies;
        } else {
            // As md does: each member cut into one section per copy, by the size the members
            // share where the layout gives none.
            if (layout_.sizes.empty()) {
                layout_.sizes = {stripes * layout_.block};
            }
            const auto section = static_cast<std::uint64_t>(layout_.FarSectionRows());
            chunks = section * n;
            usedRows = section * copies;
        }
        break;
    }
    case RaidLevel::Span:
    case RaidLevel::Raid5:
        break;
    }
    if (layout_.level == RaidLevel::Span) {
        if (layout_.sizes.empty()) {
            // Derives each member's size from its whole blocks after the start sector. A disk's
            // place in a span depends on the sizes of those before it, so one missing member
            // leaves the layout undetermined.
            for (std::size_t d = 0; d < members_.size(); ++d) {
                if (members_[d] == nullptr) {
                    throw ImageError{"disk " + std::to_string(d) +
                                     " of the span is missing, and without the members' sizes "
                                     "(--sizes) nothing says where the disks after it begin"};
                }
                layout_.sizes.push_back(StripesOnMember(members_[d]->Size(),
                                                        layout_.Start(static_cast<std::int64_t>(d)),
                                                        layout_.block) *
                                        layout_.block);
                if (layout_.sizes.back() == 0) {
                    throw ImageError{"'" + members_[d]->Name() +
                                     "' holds no whole block after its start sector: the span "
                                     "does not fit it"};
                }
            }
        }
        for (std::size_t d = 0; d < members_.size(); ++d) {
            // A single size in the layout applies to all members. The division drops a last
            // partial block, and areas may differ from member to member, so areaBytes_ becomes the
            // largest of them.
            const std::uint64_t blocks = static_cast<std::uint64_t>(
                layout_.sizes[layout_.sizes.size() == 1 ? 0 : d] / layout_.block);
            area_.push_back(blocks * blockBytes_);
            chunks += blocks;
            areaBytes_ = std::max(areaBytes_, area_.back());
        }
        stripeBytes_ = blockBytes_;
    } else {
        areaBytes_ = usedRows * blockBytes_;
        area_.assign(members_.size(), areaBytes_);
    }
    size_ = chunks * blockBytes_;
    for (std::size_t d = 0; d < members_.size(); ++d) {
        holds_.push_back(std::min(area_[d], bytesPast(d)));
    }
    // Every block that a member lacks (some of): what rebuilds or copies give of it, and what
    // is lost. Rows between two places where something changes (a member's end, with the rows
    // whose copies lie across it, a far section's start, the last row) repeat with the layout's
    // period: one period is counted and multiplied, so that a missing member of a large array
    // costs a few periods, not every row.
    std::vector<std::uint64_t> inRow(members_.size());
    // Adds up what `disk` lacks in rows `from` to `to`, each row standing for `times` equal ones.
    // An empty range adds nothing, so callers may pass limits that cross.
    const auto account = [&](std::int64_t disk, std::int64_t from, std::int64_t to,
                             std::uint64_t times, ShortMember& lack) {
        for (std::int64_t row = from; row < to; ++row) {
            const BlockContent content = layout_.ContentAt(row, disk);
            // Parity carries no volume bytes, and places past the last chunk belong to no part of
            // the volume, so neither counts as rebuilt or lost.
            if (content.role != BlockRole::Data || content.chunk < 0 ||
                static_cast<std::uint64_t>(content.chunk) >= chunks) {
                continue;
            }
            const std::uint64_t held = HoldsInRow(disk, row);
            // Bytes [held, given) of the block come from elsewhere, [given, block) from nowhere.
            std::uint64_t given = held;
            if (layout_.level == RaidLevel::Raid6) {
                // A byte is rebuilt where at most two disks of the row lack it: below the third
                // shortest holding of the row.
                for (std::size_t k = 0; k < members_.size(); ++k) {
                    inRow[k] = HoldsInRow(static_cast<std::int64_t>(k), row);
                }
                // Just the third smallest value is needed, so a full sort is avoided. If the disks
                // of a row hold 0, 0, 40 and 64 bytes, the result is 40: below it two disks lack
                // the byte, from there on three do.
                std::nth_element(inRow.begin(), inRow.begin() + 2, inRow.end());
                given = std::max(held, inRow[2]);
            } else if (layout_.level == RaidLevel::Raid1 || layout_.level == RaidLevel::Raid10) {
                // Copies each hold a leading part of the same block, so the longest part among
                // them bounds what can be read.
                for (const BlockPlace& place : layout_.PlacesOf(content.chunk)) {
                    given = std::max(given, HoldsInRow(place.disk, place.stripe));
                }
            }
            // These amounts are per member: a block lost on both of its mirrors appears in the
            // zeros of each, while zeroBytes_ counts it once.
            lack.rebuilt += (given - held) * times;
            lack.zeros += (blockBytes_ - given) * times;
            // A lost block counts once: at its first copy, which lacks it too. The first
            // period holds the first lost byte.
            if (given < blockBytes_ && content.copy == 0) {
                zeroBytes_ += (blockBytes_ - given) * times;
                const std::uint64_t lost =
                    static_cast<std::uint64_t>(content.chunk) * blockBytes_ + given;
                lostFrom_ = std::min(lostFrom_.value_or(lost), lost);
            }
        }
    };
    const auto lastRow = static_cast<std::int64_t>(areaBytes_ / blockBytes_);
    std::int64_t period = 1;
    // Exactly these three entries must come first, because the members' ends are later picked out
    // from the fourth on. The cut before the last row sets that row apart, as it may be filled
    // only in part.
    std::vector<std::int64_t> cuts = {0, std::max<std::int64_t>(lastRow - 1, 0), lastRow};
    for (std::size_t d = 0; d < members_.size(); ++d) {
        if (holds_[d] > 0 && holds_[d] < area_[d]) {
            // The row in which a member ends is partly held and unlike its neighbours, so it gets
            // a cut on both sides: a holding of 2.5 blocks cuts at 2 and 3. Members that hold
            // nothing need no cut beyond the one at 0.
            cuts.push_back(static_cast<std::int64_t>(holds_[d] / blockBytes_));
            cuts.push_back(static_cast<std::int64_t>(holds_[d] / blockBytes_) + 1);
        }
    }
    if (layout_.level == RaidLevel::Raid6) {
        period = layout_.delay * (layout_.qOnLastDisk ? disks - 1 : disks);
    } else if (layout_.level == RaidLevel::Raid10) {
        // A row's copies lie in the rows next to it (near), in its group of rows (offset), or
        // a whole number of sections away (far).
        const std::int64_t copies = layout_.copies;
        const bool far = layout_.arrangement == CopyArrangement::Far;
        const std::int64_t section = far ? layout_.FarSectionRows() : 0;
        // The number of rows after which the pattern of chunks and copies repeats for this
        // accounting; within a far section one row is like the next.
        period = far ? 1 : copies;
        const std::vector<std::int64_t> ends(cuts.begin() + 3, cuts.end());
        for (std::int64_t k = 0; far && k <= copies; ++k) {
            cuts.push_back(k * section);
        }
        for (const std::int64_t end : ends) {
            for (std::int64_t k = 1; k < copies; ++k) {
                // Where one member ends, the rows that hold the other copies of its blocks change
                // too, so each end is repeated at the distance of those copies. Cuts that fall
                // outside the area do no harm, because the ranges are clamped to the member's own
                // rows below.
                const std::int64_t step = far ? k * section : copies;
                cuts.push_back(end - step);
                cuts.push_back(end + step);
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t d = 0; d < members_.size(); ++d) {
        if (holds_[d] >= area_[d]) {
            continue;
        }
        const auto disk = static_cast<std::int64_t>(d);
        ShortMember lack{disk, holds_[d], 0, 0};
        const auto first = static_cast<std::int64_t>(holds_[d] / blockBytes_);
        const auto last = static_cast<std::int64_t>(area_[d] / blockBytes_);
        for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
            const std::int64_t from = std::max(first, cuts[c]);
            const std::int64_t to = std::min(last, cuts[c + 1]);
            // A short range is counted row by row, since one period and a remainder would save
            // little.
            if (to - from <= 2 * period) {
                account(disk, from, to, 1, lack);
                continue;
            }
            // With a period of 5, rows 3 to 30 give 5 repeats: rows 3 to 8 are counted five times
            // over, then rows 28 to 30 once.
            const std::int64_t repeats = (to - from) / period;
            account(disk, from, from + period, static_cast<std::uint64_t>(repeats), lack);
            account(disk, from + repeats * period, to, 1, lack);
        }
        lacking_.push_back(lack);
        if (members_[d] != nullptr) {
            short_.push_back(lack);
        }
    }
    // Checked after the loop over all members, so that the message can give the full loss. Short
    // or missing members alone are no error as long as copies or parity supply their bytes.
    if (zeroBytes_ > 0 && unrebuildable == Unrebuildable::Fail) {
        throw ImageError{LostMessage()};
    }
    if (layout_.level == RaidLevel::Raid6) {
        const std::size_t perDisk = kRowBytes / members_.size();
        // The 8 MiB are shared among the disks, but a segment is never longer than a block. With 8
        // disks the share is 1 MiB: blocks of 64 KiB get segments of 64 KiB, blocks of 4 MiB are
        // worked through in four segments.
        segment_ = static_cast<std::size_t>(
            std::min<std::uint64_t>(blockBytes_, std::max(kLeastSegment, perDisk)));
        rows_ = std::make_unique<std::byte[]>(segment_ * members_.size());
    }
}

// Builds the error text from lacking_, zeroBytes_ and lostFrom_, so it is called once the
// accounting is done. It names each member that lacks something, even one whose share others could
// supply.
std::string Volume::LostMessage() const {
    std::vector<std::string> names;
    for (const ShortMember& lack : lacking_) {
        const auto d = static_cast<std::size_t>(lack.disk);
        if (members_[d] == nullptr) {
            names.push_back("disk " + std::to_string(d) + " (missing)");
        } else {
            names.push_back("'" + members_[d]->Name() + "' (it ends " + std::to_string(holds_[d]) +
                            " bytes into its data area of " + std::to_string(area_[d]) + ")");
        }
    }
    std::string who;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            who += i + 1 == names.size() ? " and " : ", ";
        }
        who += names[i];
    }
    std::string why;
    switch (layout_.level) {
    case RaidLevel::Raid0:
        why = "RAID 0 keeps one copy of each block";
        break;
    case RaidLevel::Span:
        why = "a span keeps one copy of each block";
        break;
    case RaidLevel::Raid1:
    case RaidLevel::Raid10:
        why = "no other copy holds it";
        break;
    case RaidLevel::Raid6:
    case RaidLevel::Raid5:
        why = "P and Q rebuild what two members lack, not three";
        break;
    }
    std::string message =
        std::string(LevelWord(layout_.level)) + " with " + who + ": " + Percent(zeroBytes_, size_) +
        " of the volume is lost (" + std::to_string(zeroBytes_) + " of " + std::to_string(size_) +
        " bytes, the first at byte " + std::to_string(lostFrom_.value_or(0)) + "): " + why;
    // The members of a span may well differ in size, so a difference explains nothing there.
    if (layout_.level != RaidLevel::Span) {
        if (const std::optional<std::string> difference = SizeDifference(layout_, members_)) {
            message += "; " + *difference;
        }
    }
    return message + " (--short-as-zeros reads what is lost as zeros)";
}

// Reads every level but RAID 5, one block at a time. `within`, `end` and `at` are positions inside
// the block, and `target` runs through the caller's buffer in step with `at`.
void Volume::ReadLevel(std::uint64_t offset, std::byte* buffer, std::size_t size) {
    pieces_.clear();
    rebuilds_.clear();
    std::byte* target = buffer;
    const bool raid6 = layout_.level == RaidLevel::Raid6;
    while (size > 0) {
        const auto chunk = static_cast<std::int64_t>(offset / blockBytes_);
        const std::uint64_t within = offset % blockBytes_;
        const std::uint64_t end = within + std::min<std::uint64_t>(size, blockBytes_ - within);
        std::uint64_t at = within;
        if (raid6) {
            // What the disk holds is read, the rest rebuilt (or zeros) with its row.
            const BlockPlace place = layout_.PlaceOf(chunk);
            // Raised to at least `within`, so a read that starts past the disk's holding goes
            // wholly to rebuilds_. With 40 of 64 bytes held, a read of the whole block becomes a
            // piece of 40 and a rebuild of 24.
            const std::uint64_t held = std::max(within, HoldsInRow(place.disk, place.stripe));
            const std::uint64_t row = static_cast<std::uint64_t>(place.stripe) * blockBytes_;
            if (held > at) {
                const auto bytes = static_cast<std::size_t>(std::min(end, held) - at);
                pieces_.push_back({place.disk, row + at, target, bytes});
                at += bytes;
                target += bytes;
            }
            if (at < end) {
                const auto bytes = static_cast<std::size_t>(end - at);
                rebuilds_.push_back({place.disk, row + at, target, bytes});
                at += bytes;
                target += bytes;
            }
        } else {
            // Each stretch from the first copy that holds it; none holds it: lost, zeros.
            const std::vector<BlockPlace> places = layout_.PlacesOf(chunk);
            // Copies may end at different places: if the first holds 40 bytes of a block of 64 and
            // the second all 64, bytes 0 to 40 come from the first and 40 to 64 from the second.
            // Each pass takes at least one byte, because the chosen copy holds more than `at`.
            while (at < end) {
                const BlockPlace* from = nullptr;
                std::uint64_t held = 0;
                for (const BlockPlace& place : places) {
                    held = HoldsInRow(place.disk, place.stripe);
                    if (held > at) {
                        from = &place;
                        break;
                    }
                }
                const auto bytes =
                    static_cast<std::size_t>((from != nullptr ? std::min(end, held) : end) - at);
                if (from != nullptr) {
                    pieces_.push_back({from->disk,
                                       static_cast<std::uint64_t>(from->stripe) * blockBytes_ + at,
                                       target, bytes});
                } else {
                    std::memset(target, 0, bytes);
                }
                at += bytes;
                target += bytes;
            }
        }
        offset += end - within;
        size -= static_cast<std::size_t>(end - within);
    }
    // The rebuilding looks up fetched bytes in pieces_, so the reads and the sorting they bring
    // must be done first.
    ReadPieces();
    if (!rebuilds_.empty()) {
        RebuildFromSyndromes();
    }
}

// Returns where `size` bytes of a disk are in memory: inside the caller's buffer when one fetched
// piece covers them all, otherwise in `spare` after a read from the member. Partial cover is not
// pieced together. The member must be present and hold the whole range.
std::byte* Volume::BytesOf(std::int64_t disk, std::uint64_t areaByte, std::size_t size,
                           std::byte* spare) const {
    const auto held = std::partition_point(pieces_.begin(), pieces_.end(), [&](const Piece& p) {
        return p.disk < disk || (p.disk == disk && p.at + p.size <= areaByte);
    });
    if (held != pieces_.end() && held->disk == disk && held->at <= areaByte &&
        held->at + held->size >= areaByte + size) {
        return held->target + (areaByte - held->at);
    }
    members_[static_cast<std::size_t>(disk)]->ReadAt(AreaOffset(layout_, disk) + areaByte, spare,
                                                     size);
    return spare;
}

// Rebuilds the RAID 6 stretches that ReadLevel could not read. Working by row lets two lacking
// blocks of the same row be recovered in one pass over the other disks.
void Volume::RebuildFromSyndromes() {
    // The pieces to rebuild by row; within a row, the bytes between two of the row's
    // boundaries (a piece's ends, a member's end, a segment's end) lack the same disks, and
    // are rebuilt once for every piece there.
    std::sort(rebuilds_.begin(), rebuilds_.end(), [this](const Piece& a, const Piece& b) {
        const std::uint64_t rowA = a.at / blockBytes_;
        const std::uint64_t rowB = b.at / blockBytes_;
        return rowA != rowB ? rowA < rowB : a.at % blockBytes_ < b.at % blockBytes_;
    });
    const std::size_t disks = members_.size();
    const std::size_t data = disks - 2;
    std::vector<std::byte*> blocks(disks);
    std::vector<std::size_t> missing;
    std::vector<std::uint64_t> held(disks);
    std::vector<BlockContent> contents(disks);
    std::vector<std::uint64_t> cuts;
    for (std::size_t first = 0; first < rebuilds_.size();) {
        const std::uint64_t rowByte = rebuilds_[first].at / blockBytes_ * blockBytes_;
        const auto row = static_cast<std::int64_t>(rowByte / blockBytes_);
        std::size_t last = first;
        while (last + 1 < rebuilds_.size() &&
               rebuilds_[last + 1].at / blockBytes_ * blockBytes_ == rowByte) {
            ++last;
        }
        cuts.clear();
        for (std::size_t d = 0; d < disks; ++d) {
            held[d] = HoldsInRow(static_cast<std::int64_t>(d), row);
            contents[d] = layout_.ContentAt(row, static_cast<std::int64_t>(d));
            // With each member's end as a cut, a disk holds either all or none of the bytes
            // between two cuts. If one disk holds 0 and another 40 of 64 bytes, 0 to 40 lacks one
            // disk and 40 to 64 lacks two.
            cuts.push_back(held[d]);
        }
        for (std::size_t i = first; i <= last; ++i) {
            cuts.push_back(rebuilds_[i].at - rowByte);
            cuts.push_back(rebuilds_[i].at - rowByte + rebuilds_[i].size);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
            for (std::uint64_t from = cuts[c]; from < cuts[c + 1];) {
                // rows_ has room for segment_ bytes per disk, so a longer stretch is done in
                // several steps.
                const auto size =
                    static_cast<std::size_t>(std::min<std::uint64_t>(segment_, cuts[c + 1] - from));
                // The pieces that want these bytes, if any.
                std::vector<const Piece*> wanted;
                for (std::size_t i = first; i <= last; ++i) {
                    const std::uint64_t at = rebuilds_[i].at - rowByte;
                    // Cuts also lie at both ends of each piece, so a piece covers these bytes
                    // entirely or not at all.
                    if (at <= from && at + rebuilds_[i].size >= from + size) {
                        wanted.push_back(&rebuilds_[i]);
                    }
                }
                if (wanted.empty()) {
                    from += size;
                    continue;
                }
                missing.clear();
                for (std::size_t d = 0; d < disks; ++d) {
                    // Blocks are ordered for the recovery by their role and not by disk: data
                    // blocks at their qIndex, then P, then Q. `missing` uses the same numbering.
                    const std::size_t index = contents[d].role == BlockRole::P ? data
                                              : contents[d].role == BlockRole::Q
                                                  ? data + 1
                                                  : static_cast<std::size_t>(contents[d].qIndex);
                    std::byte* spare = rows_.get() + d * segment_;
                    // Looking at the first byte is enough, since no member's holding ends inside
                    // the segment.
                    if (held[d] > from) {
                        blocks[index] =
                            BytesOf(static_cast<std::int64_t>(d), rowByte + from, size, spare);
                        continue;
                    }
                    missing.push_back(index);
                    blocks[index] = spare;
                    // A wanted block is recovered straight into the caller's buffer. A lacking
                    // block that nobody asked for still needs memory of its own, and keeps the
                    // spare segment.
                    for (const Piece* piece : wanted) {
                        if (piece->disk == static_cast<std::int64_t>(d)) {
                            blocks[index] = piece->target + (rowByte + from - piece->at);
                        }
                    }
                }
                // With more than two blocks missing the recovery is not tried at all. In that
                // case, or when it reports failure, the wanted bytes become zeros, so no leftovers
                // of the buffer reach the caller.
                if (missing.size() > 2 || !Raid6Recover(blocks, missing, size)) {
                    for (const Piece* piece : wanted) {
                        std::memset(piece->target + (rowByte + from - piece->at), 0, size);
                    }
                }
                from += size;
            }
        }
        first = last + 1;
    }
}

// Expects a nonempty range already cut to the volume, as WillRead passes it.
void Volume::WillReadCopies(std::uint64_t offset, std::uint64_t size) const {
    // The rows of each member between the range's first and last chunk (rows grow with the
    // chunk at every level here). Mirrors: only the disks the reads take copies from, found
    // over the first chunks of the range, each at the rows of the copy it gives; a hint for
    // a copy that is not read would have the disk read it for nothing.
    const auto firstChunk = static_cast<std::int64_t>(offset / blockBytes_);
    const auto lastChunk = static_cast<std::int64_t>((offset + size - 1) / blockBytes_);
    const std::vector<BlockPlace> first = layout_.PlacesOf(firstChunk);
    const std::vector<BlockPlace> last = layout_.PlacesOf(lastChunk);
    if (first.empty() || last.size() != first.size()) {
        return;
    }
    const bool mirrors = layout_.level == RaidLevel::Raid1 || layout_.level == RaidLevel::Raid10;
    std::vector<std::optional<std::size_t>> copyOf(members_.size());
    if (mirrors) {
        // Two chunks per disk are looked at, so the cost of a hint does not grow with the range.
        // For each of them the first copy with any bytes held marks its disk, in the order in
        // which ReadLevel tries copies.
        const std::int64_t sample = std::min(lastChunk, firstChunk + 2 * layout_.disks);
        for (std::int64_t chunk = firstChunk; chunk <= sample; ++chunk) {
            const std::vector<BlockPlace> places = layout_.PlacesOf(chunk);
            for (std::size_t k = 0; k < places.size(); ++k) {
                if (HoldsInRow(places[k].disk, places[k].stripe) > 0) {
                    copyOf[static_cast<std::size_t>(places[k].disk)] = k;
                    break;
                }
            }
        }
    }
    for (std::size_t d = 0; d < members_.size(); ++d) {
        const auto disk = static_cast<std::int64_t>(d);
        if (members_[d] == nullptr || (mirrors && !copyOf[d])) {
            continue;
        }
        const std::size_t copy = mirrors ? *copyOf[d] : 0;
        // Uses the same copy number for the first and the last chunk, so that the rows belong to
        // the copy this disk gives; other levels have just copy 0.
        std::int64_t fromRow = first[copy].stripe;
        std::int64_t toRow = last[copy].stripe;
        if (layout_.level == RaidLevel::Span) {
            // For a span from row 90 of disk 0 to row 5 of disk 2, disk 0 is hinted from row 90 to
            // its last row, disk 1 over its whole area and disk 2 for rows 0 to 5. A disk outside
            // the range gets -1 and is skipped.
            fromRow = first.front().disk == disk ? fromRow : first.front().disk < disk ? 0 : -1;
            toRow = last.front().disk == disk ? toRow
                    : last.front().disk > disk
                        ? static_cast<std::int64_t>(area_[d] / blockBytes_) - 1
                        : -1;
        }
        if (fromRow < 0 || toRow < fromRow) {
            continue;
        }
        members_[d]->WillRead(AreaOffset(layout_, disk) +
                                  static_cast<std::uint64_t>(fromRow) * blockBytes_,
                              static_cast<std::uint64_t>(toRow - fromRow + 1) * blockBytes_);
    }
}
