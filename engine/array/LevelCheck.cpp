/*
 * Tests how well the members' bytes bear out a RAID layout, and finds where RAID 6 data starts
 * when no layout is known. Members are read side by side in windows. For RAID 6, windows are cut
 * at block bounds and fed to a stripe judge that is opened, given its pieces in rising order and
 * closed into the tally. For mirrored levels, each window is sorted into chunks whose copies are
 * compared and put to a vote. Stripes, chunks or sectors of zeros are kept apart from agreeing
 * ones, since zeros fit many layouts. A progress callback returning false ends a check by
 * exception, so no partial result is returned.
 */
#include "engine/array/LevelCheck.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "engine/array/Raid6.h"
#include "engine/media/Kernels.h"
#include "engine/media/LockstepReader.h"

namespace {

// Widened to 64 bits before multiplying, so a large block cannot overflow.
std::uint64_t BlockBytes(const ArrayLayout& layout) {
    return static_cast<std::uint64_t>(layout.block) * kSectorBytes;
}

std::vector<std::uint8_t> Bytes(const std::byte* from, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::memcpy(bytes.data(), from, size);
    return bytes;
}

// Windows holding a whole number of `unit` bytes, about as large as the parity check's.
std::size_t WindowOf(std::size_t streams, std::uint64_t unit) {
    // Rounds the wanted size down to whole units, but never below one: 1 MiB wanted with units of
    // 384 KiB gives two units, 768 KiB.
    const std::uint64_t wanted = LockstepWindowBytes(streams);
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, wanted / unit) * unit);
}

// One RAID 6 stripe, judged piece by piece as the windows bring it.
class Raid6Stripe {
public:
    // Needs more than two disks, as two of them hold P and Q. The layout is kept by reference and
    // must outlive this object.
    Raid6Stripe(const ArrayLayout& layout, std::size_t disks)
        : layout_(layout), disks_(disks), qOrder_(disks - 2), qIndex_(disks) {}

    // Starts `stripe`: where its P and Q are and the order of its data in Q.
    void Open(std::int64_t stripe) {
        // P and Q change disks from stripe to stripe, so the mapping is worked out anew each time.
        // The `qIndex_` entries of the P and Q disks keep old values; readers of it must skip
        // those two disks.
        stripe_ = stripe;
        p_ = static_cast<std::size_t>(layout_.ParityDiskOf(stripe));
        q_ = static_cast<std::size_t>(layout_.QDiskOf(stripe));
        for (std::size_t d = 0; d < disks_; ++d) {
            if (d != p_ && d != q_) {
                qIndex_[d] = static_cast<std::size_t>(
                    layout_.QIndexOf(stripe, static_cast<std::int64_t>(d)));
            }
        }
        data_ = false;
        mixed_ = false;
        suspect_.reset();
        bytes_ = 0;
        kept_ = false;
    }

    // Judges `size` bytes from byte `inBlock` of the block, each disk's at blocks[d].
    void Piece(const std::vector<const std::byte*>& blocks, std::size_t inBlock, std::size_t size,
               Raid6Tally& tally, std::size_t keep) {
        // Q weighs each data block by its position, so the pointers are put in Q's order, which
        // need not be the disks' order.
        for (std::size_t d = 0; d < disks_; ++d) {
            if (d != p_ && d != q_) {
                qOrder_[qIndex_[d]] = blocks[d];
            }
        }
        const Raid6Verdict verdict = Raid6Check(qOrder_, blocks[p_], blocks[q_], size);
        if (verdict.Holds()) {
            // Stops scanning once something other than zeros has been seen in the stripe; the flag
            // then holds until the next Open.
            for (std::size_t d = 0; d < disks_ && !data_; ++d) {
                data_ = !AllZero(blocks[d], size);
            }
            return;
        }
        data_ = true;
        // More ranges than a verdict lists means more than one suspect: ranges of one
        // suspect in a row are one range.
        mixed_ = mixed_ || verdict.truncated;
        // One suspect has to explain every range in the stripe. Ranges blaming disk 3 and again
        // disk 3 leave it the suspect; a later one blaming disk 5, or no single disk, makes the
        // stripe mixed, and it stays so.
        for (const Raid6Disagreement& range : verdict.ranges) {
            const std::size_t disk = DiskOf(range);
            if (disk == disks_ || (suspect_ && *suspect_ != disk)) {
                mixed_ = true;
            } else {
                suspect_ = disk;
            }
        }
        // No disagreeing bytes so far means this is the stripe's first disagreement, the only one
        // described. Once `keep` descriptions are held, later stripes are only counted.
        if (bytes_ == 0) {
            if (tally.mismatches.size() < keep) {
                tally.mismatches.push_back(
                    Describe(blocks, inBlock, verdict.ranges.front().begin, size));
                kept_ = true;
            }
        }
        // A range's end is exclusive and counts from the piece, hence the block offset and the
        // minus one: a piece at byte 65536 whose range ends at 100 gives 65635.
        last_ = inBlock + verdict.ranges.back().end - 1;
        bytes_ += verdict.disagreeingBytes;
    }

    // Counts the stripe.
    void Close(Raid6Tally& tally) const {
        // Lets the caller close before opening each stripe, the first included, when none is open
        // yet.
        if (stripe_ < 0) {
            return;
        }
        // A disk is blamed only if all the stripe's disagreements point to it; otherwise the
        // stripe counts as unexplained.
        const bool single = bytes_ > 0 && !mixed_ && suspect_.has_value();
        if (bytes_ > 0) {
            ++tally.disagree;
            if (single) {
                ++tally.wrongStripes[*suspect_];
            } else {
                ++tally.unexplained;
            }
            if (kept_) {
                // The last description is this stripe's, because stripes are judged one after
                // another and `kept_` says this one added it. Its end, byte count and culprit are
                // filled in here, since later pieces can change them.
                Raid6Mismatch& m = tally.mismatches.back();
                m.lastByte = last_;
                m.bytes = bytes_;
                m.wrongDisk = single ? suspect_ : std::nullopt;
            }
        } else if (data_) {
            // Only a stripe with some data counts as agreeing; zeros satisfy P and Q wherever
            // those are placed.
            ++tally.agree;
        } else {
            ++tally.zero;
        }
    }

private:
    // The disk a range's suspect is on; disks_ for none.
    std::size_t DiskOf(const Raid6Disagreement& range) const {
        switch (range.suspect) {
        case Raid6Suspect::kP:
            return p_;
        case Raid6Suspect::kQ:
            return q_;
        case Raid6Suspect::kData:
            // Turns a position in Q's order back into a disk. P's and Q's disks are passed over,
            // as their entries may be left from another stripe and match by chance.
            for (std::size_t d = 0; d < disks_; ++d) {
                if (d != p_ && d != q_ && qIndex_[d] == range.dataIndex) {
                    return d;
                }
            }
            return disks_;
        case Raid6Suspect::kNoSingleBlock:
            break;
        }
        return disks_;
    }

    // Relies on Piece having just filled `qOrder_`. `at` counts from the start of the piece,
    // `inBlock + at` from the start of the block.
    Raid6Mismatch Describe(const std::vector<const std::byte*>& blocks, std::size_t inBlock,
                           std::size_t at, std::size_t size) {
        Raid6Mismatch m;
        m.stripe = stripe_;
        m.firstByte = inBlock + at;
        m.lastByte = m.firstByte;
        // The excerpt ends with the piece at the latest, because the buffers are only known to
        // hold that much.
        const std::size_t shown = std::min(kShownBytes, size - at);
        // Counts sectors into the block, not bytes: with 512-byte sectors, byte 1300 gives 2.
        const auto blockByte = static_cast<std::int64_t>(m.firstByte / kSectorBytes);
        for (std::size_t d = 0; d < disks_; ++d) {
            // A sector number on the member itself: a start of 2048, stripe 3 of 128-sector blocks
            // and sector 2 in the block give 2434.
            m.memberSectors.push_back(layout_.Start(static_cast<std::int64_t>(d)) +
                                      stripe_ * layout_.block + blockByte);
            m.shown.push_back(Bytes(blocks[d] + at, shown));
        }
        // Works out what P and Q should be from the data for the excerpt alone, so that they can
        // be shown beside the stored ones.
        std::vector<const std::byte*> data(qOrder_.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = qOrder_[i] + at;
        }
        std::vector<std::byte> p(shown);
        std::vector<std::byte> q(shown);
        Raid6Syndromes(data, p.data(), q.data(), shown);
        m.pFromData = Bytes(p.data(), shown);
        m.qFromData = Bytes(q.data(), shown);
        return m;
    }

    const ArrayLayout& layout_;
    std::size_t disks_;
    // The current piece's data blocks in Q's order. They point into the reader's window and are
    // set again for each piece.
    std::vector<const std::byte*> qOrder_;
    std::vector<std::size_t> qIndex_;
    // -1 until the first Open.
    std::int64_t stripe_ = -1;
    std::size_t p_ = 0;
    std::size_t q_ = 0;
    bool data_ = false;
    bool mixed_ = false;
    std::optional<std::size_t> suspect_;
    std::size_t bytes_ = 0;
    // Last disagreeing byte, counted from the start of the block; meaningful only when `bytes_` is
    // not zero.
    std::size_t last_ = 0;
    bool kept_ = false;
};

// Where a RAID 1 or 10 member's bytes are read from: a disk, from a row of its own.
struct Stream {
    std::size_t disk = 0;
    // Zero except for RAID 10 far, where each section of a disk is a stream with its own first
    // row.
    std::int64_t firstRow = 0;
};

// Reads RAID 10 far's streams window by window in this thread: several streams read one
// member, and a member is read by one thread at a time.
class SectionReader {
public:
    // Each stream gets its own buffer, even when several read the same member, because their data
    // has to be in memory together for comparing.
    SectionReader(std::vector<const MemberImage*> members, std::vector<std::uint64_t> bases,
                  std::uint64_t length, std::size_t window)
        : members_(std::move(members)), bases_(std::move(bases)), length_(length), window_(window),
          buffers_(members_.size(), std::vector<std::byte>(window)) {}

    std::optional<LockstepReader::Window> Next() {
        if (done_ >= length_) {
            return std::nullopt;
        }
        // The window points into buffers that the next call overwrites, so a caller must be done
        // with it by then. The last window may be shorter.
        LockstepReader::Window w;
        w.offset = done_;
        w.size = static_cast<std::size_t>(std::min<std::uint64_t>(window_, length_ - done_));
        for (std::size_t s = 0; s < members_.size(); ++s) {
            ReadOrZeros(*members_[s], bases_[s] + done_, buffers_[s].data(), w.size);
            w.data.push_back(buffers_[s].data());
        }
        done_ += w.size;
        return w;
    }

private:
    std::vector<const MemberImage*> members_;
    std::vector<std::uint64_t> bases_;
    std::uint64_t length_;
    std::size_t window_;
    std::vector<std::vector<std::byte>> buffers_;
    std::uint64_t done_ = 0;
};

// The block rows within which every chunk's copies lie, from a row that is a multiple of it.
std::int64_t RowsPerGroup(const ArrayLayout& layout) {
    // Near copies run on from one row into the next when the disks are not a multiple of the
    // copies: 5 disks with 2 copies repeat after lcm(5, 2) / 5 = 2 rows, 4 disks with 2 copies
    // after 1. Offset copies take one row each.
    if (layout.level == RaidLevel::Raid10) {
        if (layout.arrangement == CopyArrangement::Near) {
            return std::lcm(layout.disks, layout.copies) / layout.disks;
        }
        if (layout.arrangement == CopyArrangement::Offset) {
            return layout.copies;
        }
    }
    return 1;
}

// One copy of a chunk found in the current window; stream and row lead back to its bytes.
struct CopyPlace {
    std::int64_t chunk = 0;
    std::int64_t copy = 0;
    std::size_t stream = 0;
    std::size_t row = 0; // in the window
};

class CopyJudge {
public:
    // Keeps references to the layout, the streams and the tally, which must outlive it;
    // `tally.copies` has to be set before the first window.
    CopyJudge(const ArrayLayout& layout, const std::vector<Stream>& streams, CopyTally& tally,
              std::size_t keep)
        : layout_(layout), streams_(streams), tally_(tally), keep_(keep),
          blockBytes_(static_cast<std::size_t>(BlockBytes(layout))) {}

    void Window(const LockstepReader::Window& window) {
        const std::size_t rows = window.size / blockBytes_;
        // Windows hold whole groups of rows, so this row starts a group and a chunk's copies do
        // not fall into two windows.
        const auto firstRow = static_cast<std::int64_t>(window.offset / blockBytes_);
        places_.clear();
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t s = 0; s < streams_.size(); ++s) {
                // The stream's first row is added because the layout counts rows from the member's
                // start, while the window counts them from the stream's.
                const BlockContent content = layout_.ContentAt(
                    streams_[s].firstRow + firstRow + static_cast<std::int64_t>(r),
                    static_cast<std::int64_t>(streams_[s].disk));
                if (content.role == BlockRole::Data) {
                    places_.push_back({content.chunk, content.copy, s, r});
                }
            }
        }
        // Brings a chunk's copies together, with the lowest copy number first; that one becomes
        // the reference in Chunk and Describe.
        std::sort(places_.begin(), places_.end(), [](const CopyPlace& a, const CopyPlace& b) {
            return a.chunk != b.chunk ? a.chunk < b.chunk : a.copy < b.copy;
        });
        const auto copies = static_cast<std::size_t>(tally_.copies);
        for (std::size_t i = 0; i < places_.size();) {
            std::size_t j = i;
            while (j < places_.size() && places_[j].chunk == places_[i].chunk) {
                ++j;
            }
            // A chunk whose copies are not all in the rows read is left out.
            if (j - i == copies) {
                Chunk(window, firstRow, i);
            }
            i = j;
        }
    }

private:
    const std::byte* At(const LockstepReader::Window& window, const CopyPlace& place) const {
        return window.data[place.stream] + place.row * blockBytes_;
    }

    // Expects exactly `tally_.copies` places of one chunk, in copy order, from index `from`.
    void Chunk(const LockstepReader::Window& window, std::int64_t firstRow, std::size_t from) {
        const auto copies = static_cast<std::size_t>(tally_.copies);
        ++tally_.chunks;
        const std::byte* first = At(window, places_[from]);
        // Each copy's class: the first copy holding the same bytes.
        classes_.assign(copies, 0);
        bool same = true;
        // Copies reading A, B, A, B get the classes 0, 1, 0, 1. Comparing with the first of each
        // class is enough, as its other members hold the same bytes.
        for (std::size_t k = 1; k < copies; ++k) {
            classes_[k] = k;
            for (std::size_t c = 0; c < k; ++c) {
                if (classes_[c] == c &&
                    std::memcmp(At(window, places_[from + c]), At(window, places_[from + k]),
                                blockBytes_) == 0) {
                    classes_[k] = c;
                    break;
                }
            }
            same = same && classes_[k] == 0;
        }
        if (same) {
            ++(AllZero(first, blockBytes_) ? tally_.zero : tally_.agree);
            return;
        }
        ++tally_.differ;
        std::vector<std::size_t> outvoted;
        for (std::size_t c = 0; c < copies; ++c) {
            const auto members =
                static_cast<std::size_t>(std::count(classes_.begin(), classes_.end(), c));
            // Takes a strict majority, which at most one class can have. Classes 0, 0, 1 blame the
            // third copy's disk; two copies that differ, or four split two and two, blame none.
            if (members >= 2 && members * 2 > copies) {
                for (std::size_t k = 0; k < copies; ++k) {
                    if (classes_[k] != c) {
                        outvoted.push_back(streams_[places_[from + k].stream].disk);
                    }
                }
            }
        }
        // No majority: the copies differ, but nothing tells which is right.
        if (outvoted.empty()) {
            ++tally_.undecided;
        }
        for (const std::size_t disk : outvoted) {
            ++tally_.outvotedChunks[disk];
        }
        // Every differing chunk has been counted by now; `keep` limits only the descriptions.
        if (tally_.mismatches.size() < keep_) {
            tally_.mismatches.push_back(Describe(window, firstRow, from, std::move(outvoted)));
        }
    }

    CopyMismatch Describe(const LockstepReader::Window& window, std::int64_t firstRow,
                          std::size_t from, std::vector<std::size_t> outvoted) const {
        const auto copies = static_cast<std::size_t>(tally_.copies);
        CopyMismatch m;
        m.chunk = places_[from].chunk;
        m.outvoted = std::move(outvoted);
        const std::byte* first = At(window, places_[from]);
        bool found = false;
        for (std::size_t b = 0; b < blockBytes_; ++b) {
            bool differs = false;
            // A byte counts once however many copies differ from the first: differences at bytes
            // 10 and 12 give first 10, last 12 and a count of 2.
            for (std::size_t k = 1; k < copies && !differs; ++k) {
                differs = At(window, places_[from + k])[b] != first[b];
            }
            if (differs) {
                m.firstByte = found ? m.firstByte : b;
                m.lastByte = b;
                ++m.bytes;
                found = true;
            }
        }
        // Chunk calls this only when some copy differs, so `firstByte` was set above and at least
        // one byte is left to show.
        const std::size_t shown = std::min(kShownBytes, blockBytes_ - m.firstByte);
        for (std::size_t k = 0; k < copies; ++k) {
            const CopyPlace& place = places_[from + k];
            const Stream& stream = streams_[place.stream];
            // Adds up the stream's first row, the window's and the place's to get the row on the
            // member.
            const std::int64_t row =
                stream.firstRow + firstRow + static_cast<std::int64_t>(place.row);
            m.disks.push_back(stream.disk);
            m.memberSectors.push_back(layout_.Start(static_cast<std::int64_t>(stream.disk)) +
                                      row * layout_.block +
                                      static_cast<std::int64_t>(m.firstByte / kSectorBytes));
            m.shown.push_back(Bytes(At(window, place) + m.firstByte, shown));
        }
        return m;
    }

    const ArrayLayout& layout_;
    const std::vector<Stream>& streams_;
    CopyTally& tally_;
    std::size_t keep_;
    std::size_t blockBytes_;
    std::vector<CopyPlace> places_;
    // The votes for the chunk in hand; a member so that its storage is reused from chunk to chunk.
    std::vector<std::size_t> classes_;
};

} // namespace

Raid6Tally CheckRaid6(const ArrayLayout& layout, const MemberSet& members, std::int64_t stripes,
                      std::size_t keep, const CheckProgress& progress) {
    const std::size_t disks = members.size();
    // Checked before the stripe judge is built, which subtracts two from the number of disks. Four
    // members means two data blocks beside P and Q.
    if (disks < 4 || disks - 2 > kRaid6MaxDataBlocks) {
        throw ImageError{"RAID 6 is checked over 4 to " + std::to_string(kRaid6MaxDataBlocks + 2) +
                         " members, not " + std::to_string(disks)};
    }
    const std::uint64_t blockBytes = BlockBytes(layout);
    std::vector<std::uint64_t> bases;
    for (std::size_t d = 0; d < disks; ++d) {
        bases.push_back(AreaOffset(layout, static_cast<std::int64_t>(d)));
    }
    // Bytes read from each member, not from all together.
    const std::uint64_t length = static_cast<std::uint64_t>(stripes) * blockBytes;
    LockstepReader reader(members, bases, length, LockstepWindowBytes(disks));

    Raid6Tally tally;
    tally.stripes = stripes;
    tally.wrongStripes.assign(disks, 0);
    Raid6Stripe stripe(layout, disks);
    std::int64_t open = -1;
    std::vector<const std::byte*> blocks(disks);
    while (const auto window = reader.Next()) {
        const std::uint64_t end = window->offset + window->size;
        // Cuts the window at block bounds, as a window need not end with a block. With 64 KiB
        // blocks and 100 KiB windows, the first gives pieces of 64 and 36 KiB, and the second
        // starts with the remaining 28 KiB of stripe 1.
        for (std::uint64_t at = window->offset; at < end;) {
            const auto here = static_cast<std::int64_t>(at / blockBytes);
            const std::uint64_t inBlock = at % blockBytes;
            const std::uint64_t size = std::min(blockBytes - inBlock, end - at);
            // Only a new stripe closes the one before; a block continued from the last window goes
            // on with the same state.
            if (here != open) {
                stripe.Close(tally);
                stripe.Open(here);
                open = here;
            }
            for (std::size_t d = 0; d < disks; ++d) {
                blocks[d] = window->data[d] + (at - window->offset);
            }
            stripe.Piece(blocks, static_cast<std::size_t>(inBlock), static_cast<std::size_t>(size),
                         tally, keep);
            at += size;
        }
        if (progress && !progress(end, length)) {
            throw CheckStopped{};
        }
    }
    // The loop closes a stripe when the next begins, so the last one is counted here.
    stripe.Close(tally);
    return tally;
}

// Needs no block size, disk order or parity place. P is the XOR of the data, so data and P cancel
// out and the XOR of all members is Q itself: one member must equal that sum. With data bytes 5
// and 3, P is 6, and 5 ^ 3 ^ 6 ^ Q leaves Q.
std::optional<StartRange> FindRaid6Start(const MemberSet& members, bool shortAsZeros,
                                         const CheckProgress& progress) {
    std::uint64_t length = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
        const std::uint64_t size = members[m]->Size() / kSectorBytes * kSectorBytes;
        // The first member sets the length; then the longest wins if short members count as zeros,
        // else the shortest. Sizes of 100, 90 and 120 sectors give 120 or 90.
        length = m == 0 ? size : shortAsZeros ? std::max(length, size) : std::min(length, size);
    }
    if (length == 0) {
        return std::nullopt;
    }
    // Reads from byte 0 of each member, because where the data starts is what is being looked for.
    LockstepReader reader(members, std::vector<std::uint64_t>(members.size(), 0), length,
                          LockstepWindowBytes(members.size()));
    StartSearch search;
    std::byte sum[kSectorBytes];
    while (const auto window = reader.Next()) {
        const std::size_t sectors = window->size / kSectorBytes;
        const auto first = static_cast<std::int64_t>(window->offset / kSectorBytes);
        for (std::size_t i = 0; i < sectors; ++i) {
            const std::size_t at = i * kSectorBytes;
            std::memset(sum, 0, sizeof(sum));
            // Counts the members whose sector is not all zeros.
            std::size_t holding = 0;
            for (const std::byte* member : window->data) {
                XorInto(sum, member + at, kSectorBytes);
                holding += AllZero(member + at, kSectorBytes) ? 0U : 1U;
            }
            std::uint8_t verdict = holding == 0 ? kSectorZero : kSectorDisagrees;
            // Data that is not zeros makes P or a second data block, and Q, not zeros: a
            // sector of one member alone is no stripe's, though it is the XOR of them all.
            if (holding >= 2) {
                for (const std::byte* member : window->data) {
                    if (std::memcmp(member + at, sum, kSectorBytes) == 0) {
                        verdict = kSectorAgrees;
                        break;
                    }
                }
            }
            // Sectors are handed over one by one in rising order. The search can settle early,
            // which saves reading the rest of the members.
            if (search.Take(first + static_cast<std::int64_t>(i), verdict)) {
                return search.Start();
            }
        }
        if (progress && !progress(window->offset + window->size, length)) {
            throw CheckStopped{};
        }
    }
    // The members ended before the search settled; its answer rests on all the sectors read.
    return search.Start();
}

CopyTally CheckCopies(const ArrayLayout& layout, const MemberSet& members, std::int64_t rows,
                      std::size_t keep, const CheckProgress& progress) {
    const std::size_t disks = members.size();
    const std::uint64_t blockBytes = BlockBytes(layout);
    const bool far =
        layout.level == RaidLevel::Raid10 && layout.arrangement == CopyArrangement::Far;
    CopyTally tally;
    // In RAID 1 every disk is a copy; otherwise the layout says how many there are.
    tally.copies = layout.level == RaidLevel::Raid1 ? layout.disks : layout.copies;
    tally.outvotedChunks.assign(disks, 0);

    std::vector<Stream> streams;
    std::int64_t read = rows;
    if (far) {
        // Each section beside the first: a chunk's copies sit in the same row of each.
        const std::int64_t section = layout.FarSectionRows();
        // Dividing the rows, rather than multiplying the section, avoids an overflow. With 1000
        // rows and 2 copies, a section may have up to 500 rows.
        if (section < 1 || section > rows / layout.copies) {
            throw ImageError{"the members hold " + std::to_string(rows) + " rows of blocks from " +
                             "their start: RAID 10 far's " + std::to_string(layout.copies) +
                             " sections of " + std::to_string(section) + " rows do not fit"};
        }
        // One section's rows are enough, since the other sections are read beside it as streams of
        // their own.
        read = section;
        // Four disks with two copies make eight streams: disks 0 to 3 from row 0, then the same
        // disks from row `section`. Streams and disks differ in number here, so votes are counted
        // by a stream's disk.
        for (std::int64_t c = 0; c < layout.copies; ++c) {
            for (std::size_t d = 0; d < disks; ++d) {
                streams.push_back({d, c * section});
            }
        }
    } else {
        for (std::size_t d = 0; d < disks; ++d) {
            streams.push_back({d, 0});
        }
    }
    std::vector<const MemberImage*> sources;
    std::vector<std::uint64_t> bases;
    for (const Stream& s : streams) {
        sources.push_back(members[s.disk]);
        bases.push_back(AreaOffset(layout, static_cast<std::int64_t>(s.disk)) +
                        static_cast<std::uint64_t>(s.firstRow) * blockBytes);
    }
    const std::uint64_t length = static_cast<std::uint64_t>(read) * blockBytes;
    // A whole number of row groups per window keeps each chunk's copies in one window, as the
    // judge compares within a window only.
    const std::size_t window =
        WindowOf(streams.size(), static_cast<std::uint64_t>(RowsPerGroup(layout)) * blockBytes);
    CopyJudge judge(layout, streams, tally, keep);
    // Generic, because the two readers share no type here, only a Next() that returns the same
    // kind of window.
    const auto run = [&](auto& reader) {
        while (const auto w = reader.Next()) {
            judge.Window(*w);
            if (progress && !progress(w->offset + w->size, length)) {
                throw CheckStopped{};
            }
        }
    };
    if (far) {
        SectionReader reader(sources, bases, length, window);
        run(reader);
    } else {
        LockstepReader reader(sources, bases, length, window);
        run(reader);
    }
    return tally;
}
