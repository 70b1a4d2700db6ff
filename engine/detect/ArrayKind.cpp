/*
 * Judges how an array's members relate (copies, parity, P with Q, or nothing) by comparing the
 * same sectors on all of them. JudgeKind reads windows of every member into memory and passes them
 * to CountKinds with their sector numbers and the window starts. ReadRows boils each sector down
 * to a Row of facts, and Tally counts those and names the kind. Tally never needs the bytes, so
 * CountKinds can judge again from a later start at little cost. Bytes, sector numbers and Rows
 * share one index, and the sector numbers must ascend.
 */
#include "engine/detect/ArrayKind.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

constexpr std::size_t kSectorBytes = 512;
// What JudgeKind reads of each member: this many windows of this size, spread over the part
// read, or all of it when it is smaller.
constexpr std::size_t kWindows = 64;
constexpr std::size_t kWindowBytes = std::size_t{64} << 10;

bool Zero(std::span<const std::byte> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

bool Equal(std::span<const std::byte> a, std::span<const std::byte> b) {
    // Compares a.size() bytes, so `b` must be at least as long.
    return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// True when at least 99 in 100 of `rows` fit.
bool Fits(std::int64_t fitting, std::int64_t rows) {
    // The least row count keeps a tiny sample from passing, and products avoid rounding: of 200
    // rows, 198 meet the ratio (19800 against 19800) and 197 do not.
    return rows >= kLeastKindRows && fitting * 100 >= rows * 99;
}

} // namespace

const char* KindWords(ArrayKind kind) {
    switch (kind) {
    case ArrayKind::Copies:
        return "copies (RAID 1)";
    case ArrayKind::NearCopies:
        return "copies side by side (RAID 10 near)";
    case ArrayKind::Parity:
        return "parity (RAID 5 or 4)";
    case ArrayKind::ParityAndQ:
        return "parity and Q (RAID 6)";
    case ArrayKind::NoRedundancy:
        return "no redundancy row by row (RAID 0, a span, or RAID 10 with offset copies)";
    case ArrayKind::Undecided:
        break;
    }
    return "undecided";
}

namespace {

// What one row showed.
struct Row {
    std::int64_t sector = 0;
    std::size_t holding = 0; ///< members that hold data
    bool allEqual = false;
    std::vector<std::size_t> labels; ///< each member's first equal member
    bool grouped = false;            ///< equal members in groups of two or more, not one
    bool xorZero = false;
    bool q = false;      ///< the XOR of every member but one is zero, that one not
    std::size_t qOn = 0; ///< that member, when one alone fits
    // Exactly one member fits. Where several do, qOn holds just the last of them and says nothing
    // about which one is Q.
    bool qUnique = false;
};

std::vector<Row> ReadRows(const std::vector<std::span<const std::byte>>& rows,
                          const std::vector<std::int64_t>& memberSectors) {
    const std::size_t n = rows.size();
    std::vector<Row> out;
    std::vector<std::byte> total(kSectorBytes);
    std::vector<std::span<const std::byte>> row(n);
    std::vector<std::size_t> label(n);
    std::vector<std::size_t> size(n);
    for (std::size_t s = 0; s < memberSectors.size(); ++s) {
        Row r;
        r.sector = memberSectors[s];
        for (std::size_t m = 0; m < n; ++m) {
            // Each member's bytes must cover every entry of memberSectors, as subspan does not
            // check its range.
            row[m] = rows[m].subspan(s * kSectorBytes, kSectorBytes);
            if (!Zero(row[m])) {
                ++r.holding;
            }
        }
        if (r.holding == 0) {
            // An all-zero sector still gets its Row, or the Rows would no longer line up with
            // memberSectors.
            out.push_back(std::move(r));
            continue;
        }
        // Equal members: each labelled by the first member equal to it.
        std::fill(size.begin(), size.end(), 0);
        // Comparing with the first member of each group is enough, as equality carries over.
        // Contents A B A B give the labels 0 1 0 1, and both sizes are 2.
        for (std::size_t m = 0; m < n; ++m) {
            label[m] = m;
            for (std::size_t e = 0; e < m; ++e) {
                if (label[e] == e && Equal(row[e], row[m])) {
                    label[m] = e;
                    break;
                }
            }
            ++size[label[m]];
        }
        r.labels = label;
        // Member 0 is always labelled 0, so size[0] counts the members equal to it.
        if (size[0] == n) {
            r.allEqual = true;
        } else {
            r.grouped = std::all_of(label.begin(), label.end(),
                                    [&](std::size_t l) { return size[l] >= 2; });
        }
        std::fill(total.begin(), total.end(), std::byte{0});
        for (std::size_t m = 0; m < n; ++m) {
            for (std::size_t b = 0; b < kSectorBytes; ++b) {
                total[b] ^= row[m][b];
            }
        }
        if (Zero(total)) {
            r.xorZero = true;
        } else if (r.holding >= 3) {
            // The XOR of every member but q is zero where q holds the XOR of them all.
            std::size_t found = 0;
            // Data and P cancel out, which leaves Q: for the bytes 5, 3, 6 (their parity) and 9,
            // the XOR is 9, equal to the last member. A lone member holding data would equal the
            // total too, so three must hold some.
            for (std::size_t m = 0; m < n; ++m) {
                if (Equal(row[m], total)) {
                    ++found;
                    r.qOn = m;
                }
            }
            r.q = found > 0;
            r.qUnique = found == 1;
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Counts the Rows from index `from` on, finds which members go together over all of them, then
// goes through the Rows again to see how many keep to those groups. `members` is the number
// present, without the missing one.
KindCounts Tally(const std::vector<Row>& rows, std::size_t from, std::size_t members,
                 bool oneMissing) {
    KindCounts k;
    k.qOn.assign(members, 0);
    // Rows where each two members are equal.
    std::vector<std::int64_t> pairEqual(members * members, 0);
    for (std::size_t i = from; i < rows.size(); ++i) {
        const Row& r = rows[i];
        ++k.sectorsCompared;
        if (r.holding == 0) {
            continue;
        }
        ++k.rows;
        k.oneHolds += r.holding == 1 ? 1 : 0;
        k.allEqual += r.allEqual ? 1 : 0;
        for (std::size_t a = 0; a < members; ++a) {
            for (std::size_t b = a + 1; b < members; ++b) {
                // Equal labels mean equal sectors. Only cells with a < b are used.
                pairEqual[a * members + b] += r.labels[a] == r.labels[b] ? 1 : 0;
            }
        }
        k.xorZero += r.xorZero ? 1 : 0;
        k.qRows += r.q ? 1 : 0;
        if (!r.allEqual && !r.grouped && !r.xorZero && !r.q) {
            ++k.noRedundancy;
        }
        if (r.qUnique) {
            ++k.qOn[r.qOn];
        }
    }
    const std::int64_t r = k.rows;
    // The groups: members equal on at least 99 in 100 rows, each labelled by the first.
    std::vector<std::size_t> group(members);
    std::vector<std::size_t> size(members, 0);
    for (std::size_t b = 0; b < members; ++b) {
        group[b] = b;
        for (std::size_t a = 0; a < b; ++a) {
            if (group[a] == a && Fits(pairEqual[a * members + b], r)) {
                group[b] = a;
                break;
            }
        }
        ++size[group[b]];
    }
    // With one member missing, its copy stands alone: one member may be in no group.
    const auto alone = static_cast<std::size_t>(
        std::count_if(group.begin(), group.end(), [&](std::size_t g) { return size[g] < 2; }));
    // Refuses one group of everybody, which is plain copies. Three members grouped 0 0 2 pass only
    // with oneMissing, member 2 being the one whose copy is gone.
    const bool groups =
        size[0] < members && (alone == 0 || (oneMissing && alone == 1)) && alone < members - 1;
    if (groups) {
        k.groups = group;
        for (std::size_t i = from; i < rows.size(); ++i) {
            const Row& row = rows[i];
            // All-equal rows fit any grouping but are already in allEqual; skipping them lets the
            // two counts be added without counting a row twice.
            if (row.holding == 0 || row.allEqual) {
                continue;
            }
            bool equal = true;
            for (std::size_t m = 0; m < members && equal; ++m) {
                equal = row.labels[m] == row.labels[group[m]];
            }
            k.inGroups += equal ? 1 : 0;
        }
    }
    const bool several = members + (oneMissing ? 1 : 0) >= 4;
    // The order matters. Two equal copies XOR to zero, and so do pairs such as A A B B, so both
    // kinds of copies must be tried before parity.
    if (r < kLeastKindRows) {
        k.kind = ArrayKind::Undecided;
    } else if (Fits(k.allEqual, r)) {
        k.kind = ArrayKind::Copies;
        k.fitting = k.allEqual;
    } else if (several && k.inGroups > 0 && Fits(k.allEqual + k.inGroups, r)) {
        k.kind = ArrayKind::NearCopies;
        k.fitting = k.allEqual + k.inGroups;
    } else if (Fits(k.xorZero, r)) {
        k.kind = ArrayKind::Parity;
        k.fitting = k.xorZero;
    } else if (several && Fits(k.qRows, r)) {
        k.kind = ArrayKind::ParityAndQ;
        k.fitting = k.qRows;
    } else if (2 * k.noRedundancy > r) {
        // Redundancy would show on every row; most of these show none (the others by chance:
        // equal sectors, or one member's data alone).
        k.kind = ArrayKind::NoRedundancy;
        // It takes more than half: 51 rows of 100 get here, 50 do not.
        k.fitting = k.noRedundancy;
    }
    // Groups may have been found although another kind won; they are kept only where they explain
    // the rows.
    if (k.kind != ArrayKind::NearCopies) {
        k.groups.clear();
    }
    if (k.kind == ArrayKind::ParityAndQ) {
        for (std::size_t i = from; i < rows.size(); ++i) {
            if (rows[i].qUnique) {
                k.qAt.emplace_back(rows[i].sector, rows[i].qOn);
            }
        }
    }
    if (from < rows.size()) {
        k.fromSector = rows[from].sector;
    }
    return k;
}

bool Redundant(ArrayKind kind) {
    return kind != ArrayKind::Undecided && kind != ArrayKind::NoRedundancy;
}

} // namespace

// The whole range is judged first. Only if it shows no redundancy are the restarts tried in turn,
// so that a beginning laid out differently does not hide what follows. The first restart that
// shows redundancy wins, else the result for the whole stands.
KindCounts CountKinds(const std::vector<std::span<const std::byte>>& rows,
                      const std::vector<std::int64_t>& memberSectors,
                      const std::vector<std::int64_t>& restarts, bool oneMissing) {
    const std::vector<Row> read = ReadRows(rows, memberSectors);
    KindCounts whole = Tally(read, 0, rows.size(), oneMissing);
    if (Redundant(whole.kind)) {
        return whole;
    }
    for (const std::int64_t sector : restarts) {
        // The binary search needs ascending sectors; a restart not in the list becomes the next
        // sector that is.
        const auto from = static_cast<std::size_t>(
            std::lower_bound(memberSectors.begin(), memberSectors.end(), sector) -
            memberSectors.begin());
        // Index 0 would repeat the first judgement, and a start past the middle would leave less
        // than half: of 1000 sectors, 500 is tried and 501 is not.
        if (from == 0 || 2 * from > memberSectors.size()) {
            continue;
        }
        KindCounts later = Tally(read, from, rows.size(), oneMissing);
        if (Redundant(later.kind)) {
            return later;
        }
    }
    return whole;
}

KindCounts JudgeKind(const std::vector<const MemberImage*>& members, std::uint64_t maxRead,
                     const std::atomic<bool>* cancel, bool oneMissing) {
    // Windows stay within the first maxRead bytes and within the shortest member, so every member
    // has each sector compared.
    std::uint64_t common = maxRead;
    for (const MemberImage* m : members) {
        common = std::min(common, m->Size());
    }
    common -= common % kSectorBytes;
    std::vector<std::uint64_t> at;
    std::size_t window = kWindowBytes;
    if (common <= kWindows * kWindowBytes) {
        for (std::uint64_t o = 0; o < common; o += kWindowBytes) {
            at.push_back(o);
        }
    } else {
        // The last window starts no later than common - kWindowBytes. For 8 MiB the step is
        // 132112, and the second window starts at 132096 after rounding down to a sector. The step
        // is at least a window here, so windows do not overlap and sectors ascend.
        const std::uint64_t step = (common - kWindowBytes) / (kWindows - 1);
        for (std::size_t i = 0; i < kWindows; ++i) {
            at.push_back(i * step - (i * step) % kSectorBytes);
        }
    }
    std::vector<std::vector<std::byte>> bytes(members.size());
    std::size_t total = 0;
    std::vector<std::int64_t> sectors;
    std::vector<std::int64_t> restarts;
    for (const std::uint64_t o : at) {
        // Cancelling stops between windows; what was read so far is still judged.
        if (cancel != nullptr && cancel->load()) {
            break;
        }
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(window, common - o));
        restarts.push_back(static_cast<std::int64_t>(o / kSectorBytes));
        for (std::size_t s = 0; s < size / kSectorBytes; ++s) {
            sectors.push_back(static_cast<std::int64_t>(o / kSectorBytes + s));
        }
        for (std::size_t m = 0; m < members.size(); ++m) {
            bytes[m].resize(total + size);
            members[m]->ReadAt(o, bytes[m].data() + total, size);
        }
        total += size;
    }
    // The spans are taken only after the last resize, which may move the bytes.
    std::vector<std::span<const std::byte>> rows;
    for (const std::vector<std::byte>& b : bytes) {
        rows.emplace_back(b.data(), total);
    }
    return CountKinds(rows, sectors, restarts, oneMissing);
}
