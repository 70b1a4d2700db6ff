// solve: block size, rotation rows and disk order from parity blocks seen on the members.
// The answer never claims more than the sightings show: when several block sizes fit, each
// order they give is shown, with what would decide between them.
#include <algorithm>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "calc/ParitySolver.h"
#include "calc/RaidLayout.h"
#include "cli/Command.h"
#include "cli/Errors.h"
#include "cli/Text.h"
#include "rtl/SysUtils.h"

namespace {

// The most lines taken from standard input. Blank and comment lines count too, since a line is
// counted before it is looked into.
constexpr std::size_t kMostLines = 100000;

// The layout's word in the JSON answer; LayoutTitle gives the longer heading of the text answer.
const char* LayoutName(ParityLayout layout) {
    return layout == ParityLayout::Hp ? "hp" : "ordinary";
}

std::string LayoutTitle(ParityLayout layout) {
    return layout == ParityLayout::Hp ? "HP-RAID layout (parity moves every 16 blocks)"
                                      : "Ordinary layout (parity moves every block)";
}

/// Collects members, sightings and extents from the words of the command line or of
/// standard input, in the order they come.
class SightingReader {
public:
    // Keeps a reference and fills the caller's input in place, so that input must outlive the
    // reader.
    explicit SightingReader(SolveInput& input) : input_(input) {}

    /// Reads one word: MEMBER, MEMBER=SECTOR or MEMBER=FIRST-LAST. `where` names the word's
    /// place for messages ("argument 2", "line 7").
    void Read(std::string_view word, const std::string& where) {
        // Without '=' the position is npos and substr takes the whole word, so a bare MEMBER needs
        // no case of its own here.
        const std::size_t equals = word.find('=');
        const std::string member(word.substr(0, equals));
        if (member.empty()) {
            throw InputError{where +
                             ": a sighting needs a member's label before '=': " + Quote(word)};
        }
        // The converted text is dropped: what counts is whether the label converts at all. The
        // label is kept in its UTF-8 bytes.
        if (!Utf8ToUtf16(member)) {
            throw InputError{where + ": the label " + Quote(member) +
                             " is not UTF-8 text; save the list as UTF-8"};
        }
        // insert reports true for a label's first appearance, so `members` holds each label once,
        // in the order first named. Run takes its size as the default number of disks, so a
        // duplicate here would add a disk.
        if (named_.insert(member).second) {
            input_.members.push_back(member);
        }
        // A bare MEMBER is now named but has no sighting, which leaves its row to be inferred.
        if (equals == std::string::npos) {
            return;
        }
        const std::string_view value = word.substr(equals + 1);
        // The search starts at the second character so that a leading minus is not taken for the
        // dash of a range: "-5" goes whole to ReadSector, which reads with a least value of 0. In
        // "100-163" the dash is at 3, giving 100 and 163.
        const std::size_t dash = value.find('-', 1);
        if (dash == std::string::npos) {
            input_.sightings.push_back({member, ReadSector(value, where)});
            return;
        }
        const std::int64_t first = ReadSector(value.substr(0, dash), where);
        const std::int64_t last = ReadSector(value.substr(dash + 1), where);
        // Both ends of a block seen whole also count as ordinary sightings, so they are listed and
        // checked with the rest; the extent is kept besides, for the length it gives.
        input_.sightings.push_back({member, first});
        input_.sightings.push_back({member, last});
        input_.extents.push_back({member, first, last});
    }

private:
    static std::int64_t ReadSector(std::string_view text, const std::string& where) {
        try {
            return ReadWide(text, 0, "a sighting's sector");
        } catch (const InputError& e) {
            throw InputError{where + ": " + e.message};
        }
    }

    SolveInput& input_;
    // The labels this reader has already put into input_.members, kept as a set so that a long
    // list needs no search through the vector for each word.
    std::unordered_set<std::string> named_;
};

// Splits standard input into words and hands them to the same reader that takes the command line's
// words, so both sources follow one syntax. The prompt goes to the error stream, which keeps the
// output stream for the answer.
void ReadStandardInput(CommandIo& io, SightingReader& reader) {
    if (io.inIsTerminal) {
        io.err << "tarnovex-cli: reading sightings from standard input, MEMBER=SECTOR, one or "
                  "more per line; end with Ctrl-D (Ctrl-Z, Enter on Windows)\n";
        // The prompt has to be out before getline waits for the person to type.
        io.err.flush();
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(io.in, line)) {
        if (++number > kMostLines) {
            throw InputError{"more than " + std::to_string(kMostLines) + " lines of sightings"};
        }
        // Left in place, these three bytes would become part of the first label, and that member
        // would differ from the same label on later lines.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3); // the byte order mark some editors write first
        }
        // The cut is made at the first '#', even inside a word, so a label that contains '#'
        // cannot be given here, though it can be as an argument.
        if (const std::size_t comment = line.find('#'); comment != std::string::npos) {
            line.erase(comment);
        }
        std::size_t from = 0;
        for (;;) {
            // '\r' counts as a blank, so a list saved with Windows line ends does not leave it
            // stuck to the last word of a line.
            from = line.find_first_not_of(" \t\r", from);
            if (from == std::string::npos) {
                break;
            }
            const std::size_t end = line.find_first_of(" \t\r", from);
            // For the last word of a line `end` may be npos. The length is then larger than what
            // remains and substr stops at the end of the line; `from` becomes npos and the next
            // search ends the loop. The view points into `line`, which the next getline
            // overwrites.
            reader.Read(std::string_view(line).substr(from, end - from),
                        "line " + std::to_string(number));
            from = end;
        }
    }
}

/// The orders a layout's fitting block sizes give: block sizes that put every member in the
/// same row give the same order and are shown together.
struct Order {
    std::vector<std::int64_t> blocks;
    // The first fit that gave this order, not owned: it points into the fits of the LayoutAnswer,
    // which must outlive the Order.
    const Explanation* explanation = nullptr;
};

// Groups fits by their list of rows. Say blocks 8 and 16 both give rows 0, 2 and block 32 gives 0,
// 1: the result is two orders, {8, 16} and {32}. Rows are compared by position, so the fits must
// list their members in the same sequence.
std::vector<Order> OrdersOf(const LayoutAnswer& answer) {
    std::vector<Order> orders;
    std::vector<std::vector<std::int64_t>> rowsOf;
    // `fit` must stay a reference: its address is stored below, and a copy made by the loop would
    // be gone after its round.
    for (const Explanation& fit : answer.fits) {
        std::vector<std::int64_t> rows;
        for (const MemberPlace& m : fit.members) {
            // -1 stands for a member without a row, so two fits that leave the same member open
            // can still match.
            rows.push_back(m.row.value_or(-1));
        }
        const auto same = std::find(rowsOf.begin(), rowsOf.end(), rows);
        if (same == rowsOf.end()) {
            rowsOf.push_back(std::move(rows));
            orders.push_back({{fit.block}, &fit});
        } else {
            // rowsOf and orders grow together, so an index found in one is valid in the other.
            orders[static_cast<std::size_t>(same - rowsOf.begin())].blocks.push_back(fit.block);
        }
    }
    return orders;
}

/// Pairs of an HP-RAID block size b and the ordinary block size 16b that both fit: the same
/// rows for every sighting, so the sightings cannot tell the two arrays apart.
std::vector<std::pair<std::int64_t, std::int64_t>>
SameRows(const std::vector<LayoutAnswer>& answers) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    // Relies on the sequence of the answers: the ordinary layout first, HP-RAID second. Swapped,
    // the comparison below would pair the wrong block sizes.
    const LayoutAnswer& ordinary = answers[0];
    const LayoutAnswer& hp = answers[1];
    for (const Explanation& h : hp.fits) {
        for (const Explanation& o : ordinary.fits) {
            // HP-RAID keeps parity in place for 16 blocks, so its block size 4 moves parity every
            // 64 sectors, just as the ordinary layout does with block size 64. The pair is stored
            // with the ordinary size first, and both printers unpack it that way.
            if (o.block == h.block * BlocksPerUnit(ParityLayout::Hp)) {
                pairs.emplace_back(o.block, h.block);
            }
        }
    }
    return pairs;
}

/// What the sightings settle, over both layouts: one fit; several fits that all put each
/// member in the same row; fits that give different orders; nothing.
enum class Verdict { Unique, RowsCertain, Ambiguous, None };

// Judges the fits of both layouts together. If ordinary 64 and HP-RAID 4 are the only fits, there
// are two fits but one list of rows, and the verdict is RowsCertain.
Verdict VerdictOf(const std::vector<LayoutAnswer>& answers) {
    std::size_t fits = 0;
    std::vector<std::vector<std::int64_t>> orders;
    for (const LayoutAnswer& answer : answers) {
        for (const Explanation& fit : answer.fits) {
            ++fits;
            std::vector<std::int64_t> rows;
            for (const MemberPlace& m : fit.members) {
                rows.push_back(m.row.value_or(-1));
            }
            // Stores a list of rows once however many fits share it, so the size of `orders` is
            // the number of different orders.
            if (std::find(orders.begin(), orders.end(), rows) == orders.end()) {
                orders.push_back(std::move(rows));
            }
        }
    }
    if (fits == 0) {
        return Verdict::None;
    }
    // A single fit also has a single order, so the count of fits must be tested first; otherwise
    // Unique would never be returned.
    return fits == 1            ? Verdict::Unique
           : orders.size() == 1 ? Verdict::RowsCertain
                                : Verdict::Ambiguous;
}

// The verdict's word in the JSON answer, which scripts may compare. The default branch serves None
// and gives the function a return on every path.
const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Unique:
        return "unique";
    case Verdict::RowsCertain:
        return "rows_certain";
    case Verdict::Ambiguous:
        return "ambiguous";
    default:
        return "none";
    }
}

std::string VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Unique:
        return "Answer: unique: one block size of one layout explains every sighting.";
    case Verdict::RowsCertain:
        return "Answer: the rows are certain, the block size is not: every block size that fits "
               "puts each member in the same row.";
    case Verdict::Ambiguous:
        return "Answer: ambiguous: the block sizes that fit give different orders; each is shown "
               "below with what decides.";
    default:
        return "Answer: none: no block size explains every sighting.";
    }
}

// Advice for a layout that several block sizes fit; both the text and the JSON answer use it.
std::string WhatDecides(const SolveInput& input) {
    std::string text =
        "What decides: a parity block seen whole, MEMBER=FIRST-LAST from its first to its last "
        "sector (its length is the block size), or a sighting inside a parity block rather "
        "than at its first sector.";
    // Take a parity block that begins q blocks after the start, in row q mod N. With half the
    // block size it is in row 2q mod N. For odd N doubling only reorders the rows: with 3 disks 0,
    // 1, 2 become 0, 2, 1, and no clash appears. With 4 disks rows 0 and 2 both become 0, which
    // can rule the smaller size out.
    if (input.disks % 2 == 1) {
        text += " With an odd number of disks, more sightings at the first sectors of parity "
                "blocks never decide: every smaller power of two fits them too.";
    }
    return text;
}

// A question mark stands for a row or disk that is not known; MemberJson writes null for the same
// case.
std::string Show(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("?");
}

// Gathers the header and all members as text first and prints them in one call. The disk columns
// show both rotations side by side, since a row alone does not tell which one the array uses.
void PrintMembers(std::ostream& out, const Explanation& e, std::int64_t disks,
                  const std::string& indent) {
    std::vector<std::vector<std::string>> rows = {
        {"member", "sightings", "row", "disk (left)", "disk (right)"}};
    for (const MemberPlace& m : e.members) {
        // An inferred member has no sectors to list, so the cell says where its row came from.
        rows.push_back({m.member, m.inferred ? "none: the one row left" : NumberList(m.sectors),
                        Show(m.row), Show(m.LeftDisk(disks)), Show(m.RightDisk(disks))});
    }
    // This PrintTable comes from outside this namespace. The one defined further down has the same
    // name, and moved above this line it would hide the outer one from this call.
    PrintTable(out, rows, indent);
}

void PrintContradictions(std::ostream& out, const Explanation& e) {
    for (const Contradiction& c : e.contradictions) {
        std::string seen;
        // rows[i] is the row of sightings[i], so the two lists must keep equal length and order.
        // One entry reads like "A=100 (row 1)", joined to the next by a comma.
        for (std::size_t i = 0; i < c.sightings.size(); ++i) {
            seen += (i > 0 ? ", " : "") + c.sightings[i].member + "=" +
                    std::to_string(c.sightings[i].sector) + " (row " + std::to_string(c.rows[i]) +
                    ")";
        }
        out << "    "
            << (c.kind == Contradiction::Kind::MemberInTwoRows
                    ? "one member's sightings in different rows: "
                    : "different members in one row: ")
            << seen << '\n';
    }
}

std::string BlockList(const std::vector<std::int64_t>& blocks) {
    return (blocks.size() == 1 ? "block size " : "block sizes ") + NumberList(blocks);
}

// Prints the verdict over both layouts, then a section for each layout, then the pairs that the
// sightings cannot tell apart. A section takes one of three forms, by whether no, one or several
// block sizes fit.
void PrintTable(std::ostream& out, const SolveInput& input,
                const std::vector<LayoutAnswer>& answers) {
    out << input.disks << " disks, striped area from sector " << input.start << "\n";
    // This verdict covers both layouts, while the sections below judge one at a time: a layout can
    // have a single fit and the whole answer still be ambiguous.
    out << VerdictText(VerdictOf(answers)) << '\n';
    // With 4 disks and a start one block later, row 2 becomes 1 and row 0 becomes 3.
    out << "Rows count from sector " << input.start
        << ": were the striped area to start k blocks later, every row would be k less (mod "
        << input.disks << ") and the order would rotate by k.\n";
    for (const LayoutAnswer& answer : answers) {
        out << '\n' << LayoutTitle(answer.layout) << ":\n";
        if (answer.fits.empty()) {
            out << "  no block size explains every sighting";
            // The nearest attempt, when there is one, is more use than a bare refusal, because its
            // clashes point at the sightings to look at again.
            if (answer.nearest) {
                out << "; nearest, " << answer.nearest->block << " sectors:\n";
                PrintContradictions(out, *answer.nearest);
            } else if (!input.extents.empty()) {
                // For HP-RAID an extent covers a run of 16 blocks: 64 sectors make blocks of 4,
                // while 24 sectors make no whole block size.
                out << ": the extents' length, " << input.extents.front().Length()
                    << " sectors, is no whole run of " << BlocksPerUnit(answer.layout) << " blocks"
                    << (input.block ? " of the block size given" : "") << '\n';
            } else {
                out << '\n';
            }
            continue;
        }
        // These orders point into `answer`, which the loop holds by reference, so the pointers
        // stay good for this round.
        const std::vector<Order> orders = OrdersOf(answer);
        if (answer.fits.size() == 1) {
            const std::int64_t block = answer.fits.front().block;
            out << "  block size " << block << " sectors";
            // An extent is named as the source even when --block was given too. The last wording
            // speaks of powers of two, so it must be kept for the case where neither narrowed the
            // search.
            if (!input.extents.empty()) {
                out << " (as the extents give)\n";
            } else if (input.block) {
                out << " (as given)\n";
            } else {
                out << " (the only power of two from 1 to " << kLargestBlockTried
                    << " that fits this layout)\n";
            }
            // One fit gives exactly one order, so front() exists.
            PrintMembers(out, *orders.front().explanation, input.disks, "  ");
            continue;
        }
        out << "  not unique: " << answer.fits.size() << " block sizes fit, giving "
            << orders.size() << (orders.size() == 1 ? " order" : " different orders") << '\n';
        for (const Order& order : orders) {
            out << "  " << BlockList(order.blocks) << ":\n";
            // One table serves every block size of the order, since they were grouped for having
            // the same rows.
            PrintMembers(out, *order.explanation, input.disks, "    ");
        }
        out << "  " << WhatDecides(input) << '\n';
    }
    const auto same = SameRows(answers);
    if (!same.empty()) {
        // The pairs are split into two lists that stay in step, so that "respectively" matches
        // them by position: HP-RAID 2, 4 with ordinary 32, 64.
        std::vector<std::int64_t> hp, ordinary;
        for (const auto& [o, h] : same) {
            ordinary.push_back(o);
            hp.push_back(h);
        }
        out << "\nHP-RAID with " << BlockList(hp) << " and the ordinary layout with "
            << BlockList(ordinary) << (same.size() == 1 ? " are" : " respectively are")
            << " one pattern of rows: the sightings cannot tell them apart; the data decides (map "
               "shows where each block should be).\n";
    }
}

// One member with its disk under either rotation. Values that are not known become null, so the
// keys are present in every case.
Json MemberJson(const MemberPlace& m, std::int64_t disks) {
    const auto number = [](const std::optional<std::int64_t>& v) {
        return v ? Json(*v) : Json(nullptr);
    };
    return Json{{"member", m.member},
                {"sectors", m.sectors},
                {"row", number(m.row)},
                {"left_disk", number(m.LeftDisk(disks))},
                {"right_disk", number(m.RightDisk(disks))},
                {"inferred", m.inferred}};
}

// Serves both a fitting order and the nearest miss. It carries the same clashes that
// PrintContradictions writes as text, with each sighting next to its own row.
Json ExplanationJson(const Explanation& e, std::int64_t disks) {
    Json members = Json::array();
    for (const MemberPlace& m : e.members) {
        members.push_back(MemberJson(m, disks));
    }
    Json contradictions = Json::array();
    for (const Contradiction& c : e.contradictions) {
        Json sightings = Json::array();
        for (std::size_t k = 0; k < c.sightings.size(); ++k) {
            sightings.push_back(Json{{"member", c.sightings[k].member},
                                     {"sector", c.sightings[k].sector},
                                     {"row", c.rows[k]}});
        }
        contradictions.push_back(
            Json{{"kind", c.kind == Contradiction::Kind::MemberInTwoRows ? "member_in_two_rows"
                                                                         : "members_share_a_row"},
                 {"sightings", std::move(sightings)}});
    }
    return Json{{"block", e.block},
                {"members", std::move(members)},
                {"contradictions", std::move(contradictions)}};
}

/// One fitting block size and rotation as a layout that check and assemble read: the members
/// in disk order, the data order left open.
Json CandidateJson(const SolveInput& input, const Explanation& e, ParityLayout layout,
                   Rotation rotation) {
    // The parentheses matter: they make an array of `disks` nulls, while braces would make a list
    // of two values. A disk that no member is placed on keeps its null.
    Json members(static_cast<std::size_t>(input.disks), nullptr);
    for (const MemberPlace& m : e.members) {
        // With 4 disks a member in row 1 is disk 2 under left rotation (4-1-1) and disk 1 under
        // right rotation.
        const auto disk =
            rotation == Rotation::Left ? m.LeftDisk(input.disks) : m.RightDisk(input.disks);
        if (disk) {
            members[static_cast<std::size_t>(*disk)] = m.member;
        }
    }
    // Parity sightings say nothing about the order of the data blocks, hence the null for "data".
    // "block" is the size of a single block even for HP-RAID; the run of 16 is carried by "delay".
    return Json{{"block", e.block},
                {"disks", input.disks},
                {"rotation", rotation == Rotation::Left ? "left" : "right"},
                {"data", nullptr},
                {"delay", BlocksPerUnit(layout)},
                {"start", input.start},
                {"members", std::move(members)}};
}

// Builds the whole answer before writing it. Each layout gets its own entry, while candidates from
// both layouts go into one flat list.
void PrintJson(std::ostream& out, const SolveInput& input,
               const std::vector<LayoutAnswer>& answers) {
    Json layouts = Json::array();
    Json candidates = Json::array();
    for (const LayoutAnswer& a : answers) {
        Json fits = Json::array();
        for (const Explanation& fit : a.fits) {
            fits.push_back(fit.block);
            // The sightings fix rows but not the direction of rotation, so each fit yields two
            // candidates: three fits give six.
            for (const Rotation rotation : {Rotation::Left, Rotation::Right}) {
                candidates.push_back(CandidateJson(input, fit, a.layout, rotation));
            }
        }
        Json orders = Json::array();
        for (const Order& order : OrdersOf(a)) {
            orders.push_back(
                Json{{"blocks", order.blocks},
                     {"explanation", ExplanationJson(*order.explanation, input.disks)}});
        }
        // "unique" is about this layout alone and can be true while the overall verdict is
        // "ambiguous". "decided_by" is null unless several block sizes fit.
        layouts.push_back(Json{
            {"layout", LayoutName(a.layout)},
            {"blocks_per_unit", BlocksPerUnit(a.layout)},
            {"fits", std::move(fits)},
            {"unique", a.fits.size() == 1},
            {"orders", std::move(orders)},
            {"decided_by", a.fits.size() > 1 ? Json(WhatDecides(input)) : Json(nullptr)},
            {"nearest", a.nearest ? ExplanationJson(*a.nearest, input.disks) : Json(nullptr)}});
    }
    Json sameRows = Json::array();
    // The names must follow the sequence in which SameRows stores its pairs, ordinary first.
    for (const auto& [ordinary, hp] : SameRows(answers)) {
        sameRows.push_back(Json{{"ordinary_block", ordinary}, {"hp_block", hp}});
    }
    // The top-level "block" repeats what --block asked for and is null without it; the sizes found
    // are under "layouts".
    WriteJson(out, Json{{"command", "solve"},
                        {"disks", input.disks},
                        {"start", input.start},
                        {"block", input.block ? Json(*input.block) : Json(nullptr)},
                        {"verdict", VerdictName(VerdictOf(answers))},
                        {"layouts", std::move(layouts)},
                        {"same_rows", std::move(sameRows)},
                        {"candidates", std::move(candidates)}});
}

class SolveCommand final : public Command {
public:
    std::string_view Name() const override { return "solve"; }
    std::string_view Summary() const override {
        return "block size, rotation rows and disk order from parity sightings";
    }
    std::string_view Help() const override {
        return R"(Usage: tarnovex-cli solve [MEMBER=SECTOR | MEMBER=FIRST-LAST | MEMBER]... [--disks N] [--start S] [--block B] [--json]

From parity blocks seen on the members of an array, finds for the ordinary layout and for the
HP-RAID layout (runs of 16 blocks): the block sizes that explain every sighting (the powers
of two from 1 to 65536 sectors unless --block or an extent gives it), each member's row of
the parity rotation, and the disk each member is for either rotation: with left rotation
(parity moves from the last disk towards the first) the member in row r is disk N-1-r, with
right rotation disk r. When several block sizes fit, every order they give is shown, and
what would decide.
  MEMBER=SECTOR      a sector of a parity block seen on MEMBER (any label: a disk's serial)
  MEMBER=FIRST-LAST  a parity block seen whole, from its first to its last sector (with
                     HP-RAID the run of 16 blocks): its length is the block size
  MEMBER             a member without a sighting: it takes the one row left, when one is
With none on the command line, they are read from standard input, one or more per line ('#'
starts a comment). Sectors are decimal, from 0 to 2^63-1, in exact 64-bit arithmetic. Rows
count from the start: a start k blocks later rotates the order by k.
  --disks N   the number of disks (default: the number of members named)
  --start S   the sector where the striped area begins (default 0)
  --block B   try only this block size
  --json      the answer as JSON (see the README); its "candidates" feed --layout of check
              and assemble
Sightings that no block size explains are reported with the sightings that clash (exit 1).
)";
    }
    // The options in the first list take a value, which Run reads with ReadWideOption; --json is a
    // plain switch.
    CommandOptions Options() const override {
        return {{"--disks", "--start", "--block"}, {"--json"}};
    }

    // The words are read before the options because the default number of disks is the count of
    // members named. The input must be complete and checked before Solve gets it.
    int Run(const Arguments& arguments, CommandIo& io) const override {
        SolveInput input;
        SightingReader reader(input);
        const auto& words = arguments.Positional();
        for (std::size_t i = 0; i < words.size(); ++i) {
            reader.Read(words[i], "argument " + std::to_string(i + 1));
        }
        // A single word on the command line, even a bare MEMBER, keeps standard input from being
        // read.
        if (words.empty()) {
            ReadStandardInput(io, reader);
        }
        // Reached with empty input or with bare members alone: labels without a sector leave
        // nothing to solve from.
        if (input.sightings.empty()) {
            throw UsageError{"solve needs at least one sighting MEMBER=SECTOR"};
        }
        // Giving --disks matters when some members are not named: with three labels of a four-disk
        // array the default would be 3 and the rows would be counted modulo 3.
        input.disks = ReadWideOption(arguments, "--disks", 2, "the number of disks")
                          .value_or(static_cast<std::int64_t>(input.members.size()));
        input.start = ReadWideOption(arguments, "--start", 0, "the start sector").value_or(0);
        input.block = ReadWideOption(arguments, "--block", 1, "the block size");
        // A returned text is the problem to report; an empty optional lets the run go on.
        if (const auto problem = CheckSolveInput(input)) {
            throw InputError{*problem};
        }
        const std::vector<LayoutAnswer> answers = Solve(input);
        if (arguments.Has("--json")) {
            PrintJson(io.out, input, answers);
        } else {
            PrintTable(io.out, input, answers);
        }
        // One fit in either layout is enough for success, so an ambiguous answer also ends with
        // kExitOk. The answer has been printed by now in both cases, so a failing exit still comes
        // with the clashes found.
        const bool explained = std::any_of(answers.begin(), answers.end(),
                                           [](const LayoutAnswer& a) { return !a.fits.empty(); });
        return explained ? kExitOk : kExitCalculation;
    }
};

} // namespace

// Built on the first call and kept until the program ends, so the returned reference does not go
// stale.
const Command& TheSolveCommand() {
    static const SolveCommand command;
    return command;
}
