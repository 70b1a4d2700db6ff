// check: proof by parity that members belong together and where their striped area is. The
// XOR of a stripe's blocks is zero whatever the order, so the answer needs only the block
// size, the start and the members, and it says nothing of the order. RAID 6 is proved by P and
// Q in the layout given, RAID 1 and 10 by their copies; RAID 0 and spans hold nothing to check
// the members against.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/Command.h"
#include "cli/Errors.h"
#include "cli/LayoutOptions.h"
#include "cli/MdLayout.h"
#include "cli/MemberFiles.h"
#include "cli/Progress.h"
#include "cli/Text.h"
#include "engine/array/LevelCheck.h"
#include "engine/array/ParityCheck.h"
#include "engine/media/Kernels.h"
#include "engine/output/Output.h"
#include "engine/volumesystems/MdArea.h"

namespace {

// Disagreeing stripes described in full; the rest are counted.
constexpr std::size_t kDescribed = 10;

// Printed at the end of each RAID 5 text report, whatever the verdict. The JSON answer says the
// same through parity_cannot_tell, so a change in what is claimed here has to be made there too.
const char* const kOrderUnknown =
    "Parity cannot tell the members' order, the rotation or the data order: the XOR of a "
    "stripe is the same whatever they are.";
// Example: if blocks of 128 sectors XOR to zero, each of their sectors does so by itself, and then
// blocks of 64 or 256 sectors over the same area XOR to zero as well.
const char* const kBlockUnknown =
    "Parity cannot tell the block size: the XOR holds sector by sector, so any multiple or "
    "divisor of the true block size agrees alike. detect finds it from the filesystem, or "
    "solve from where one parity block begins and ends (MEMBER=FIRST-LAST).";
// "The last line" is the XOR row that PrintDisagreement puts at the bottom of its table, so this
// text has to come straight after that table. Example: bytes 05, 03 and 07 XOR to 01; XORing 01
// into any one of the three brings the total to zero, so none of them is singled out.
const char* const kWhichUnknown =
    "Parity alone cannot tell which member holds the wrong bytes: any one of them, its bytes "
    "XORed with the last line, would make the stripe agree.";

// Two hex digits for each byte with a space between, so 0x0a, 0xff becomes "0a ff"; no bytes give
// an empty string. The cell needs three chars, two digits and the terminating zero. Making a
// std::string of it is what turns the + into concatenation, since two char pointers cannot be
// added.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        char cell[4];
        std::snprintf(cell, sizeof(cell), "%02x", b);
        text += (text.empty() ? "" : " ") + std::string(cell);
    }
    return text;
}

// What a disk holds in a stripe, when the layout says.
std::string Holds(const LayoutRequest& request, std::int64_t stripe, std::int64_t disk) {
    // Without a placement from the caller the layout's data order is only assumed, so the answer
    // is an empty string, meaning unknown. DisagreementJson turns that into null, and
    // PrintDisagreement leaves the whole column out.
    if (!request.placementGiven) {
        return "";
    }
    // No volume block at this place is read as parity. That suits the one-parity stripes of the
    // RAID 5 path, the only user of this helper; RAID 6 goes through Raid6Holds, which has to tell
    // P from Q.
    const auto block = request.layout.VolumeBlockAt(stripe, disk);
    return block ? "data block " + std::to_string(*block) : std::string("parity");
}

// The shown bytes, the member sectors and request.members are parallel lists indexed by disk
// number, so all three must have the same length and order.
Json DisagreementJson(const LayoutRequest& request, const Disagreement& d) {
    Json members = Json::array();
    for (std::size_t m = 0; m < d.shown.size(); ++m) {
        const auto disk = static_cast<std::int64_t>(m);
        const std::string holds = Holds(request, d.stripe, disk);
        members.push_back(Json{{"disk", disk},
                               {"member", request.members[m].Shown()},
                               {"sector", d.memberSectors[m]},
                               {"bytes", Hex(d.shown[m])},
                               {"holds", holds.empty() ? Json(nullptr) : Json(holds)}});
    }
    // The top-level member_sector is disk 0's alone. When the members have different starts the
    // others sit elsewhere, and each one's own sector is in its entry under members. The list must
    // not be empty, because front() is taken from it.
    return Json{{"stripe", d.stripe},
                {"member_sector", d.memberSectors.front()},
                {"sector_in_block", d.sectorInBlock},
                {"sectors", d.sectors},
                {"first_byte", d.firstByte},
                {"bytes", d.bytes},
                {"xor", Hex(d.syndrome)},
                {"members", std::move(members)}};
}

// Writes one sentence about the first disagreeing sector, then a table with one row per disk and
// the XOR last. Run's report calls it for the first kept stripe only; the later ones get a short
// row each.
void PrintDisagreement(std::ostream& out, const LayoutRequest& request, const Disagreement& d) {
    // With a single start all members are read at the same sector and the sentence can name it
    // once. With a start per member the sectors may differ, and the sentence points to the table
    // instead. At least one member sector is needed, since the first is the one compared with.
    const bool sameSector = std::all_of(d.memberSectors.begin(), d.memberSectors.end(),
                                        [&](std::int64_t s) { return s == d.memberSectors[0]; });
    out << "Stripe " << d.stripe << " disagrees first at sector " << d.sectorInBlock
        << " of its block ("
        << (sameSector ? "sector " + std::to_string(d.memberSectors[0]) + " of every member"
                       : std::string("each member's sector below"))
        << "): " << d.sectors << " of its " << request.layout.block
        << " sectors disagree; in this one " << d.bytes << " byte" << (d.bytes == 1 ? "" : "s")
        << ", the first at byte " << d.firstByte << ".\n";
    std::vector<std::vector<std::string>> rows = {
        {"disk", "member", "sector", "bytes from byte " + std::to_string(d.firstByte)}};
    // The header and the rows below must grow by the same test, or the table's columns would no
    // longer match its header.
    if (request.placementGiven) {
        rows.front().push_back("holds");
    }
    for (std::size_t m = 0; m < d.shown.size(); ++m) {
        rows.push_back({std::to_string(m), request.members[m].Shown(),
                        std::to_string(d.memberSectors[m]), Hex(d.shown[m])});
        if (request.placementGiven) {
            rows.back().push_back(Holds(request, d.stripe, static_cast<std::int64_t>(m)));
        }
    }
    // Keep this row last: kWhichUnknown, printed after the table, refers to it as the last line.
    rows.push_back({"XOR", "", "", Hex(d.syndrome)});
    PrintTable(out, rows, "  ");
}

// What the tally proves, member by member and as a whole.
struct Verdict {
    std::vector<std::size_t> blank;                          // members of zeros beside data
    std::vector<std::pair<std::size_t, std::size_t>> copies; // (member, the one it copies)
    std::optional<std::size_t> standsOut; // the one member every disagreeing sector points to
    bool startHolds = true;               // a start searched for is borne out after it
    bool proved = false;                  // the members belong together
    std::string name;                     // for JSON
};

// Turns the counts of CheckParity into findings. startSearched says that the start came from
// FindStart and not from the user or md, in which case it must also be borne out by the stripes
// after it.
Verdict Judge(const ParityTally& tally, bool startSearched) {
    Verdict v;
    // Stripes of zeros are left out: they agree with any array, so they count neither for nor
    // against the members.
    const std::int64_t withData = tally.agree + tally.disagree;
    for (std::size_t m = 0; m < tally.holdsData.size(); ++m) {
        // When no stripe holds data, every member looks blank, and naming them all would say
        // nothing; hence the test on withData. A blank member is not also tested as a copy, so two
        // blank disks among members with data are listed as two blanks and not as copies of each
        // other.
        if (withData > 0 && !tally.holdsData[m]) {
            v.blank.push_back(m);
        } else if (tally.sameAs[m] != m) {
            v.copies.emplace_back(m, tally.sameAs[m]);
        }
    }
    // One member is singled out only if no disagreeing sector is left unexplained and all the
    // explained ones point to the same disk. Counts of 0, 7, 0 with nothing unexplained name disk
    // 1; counts of 0, 7, 1 name nobody, as two disks are then under suspicion.
    if (tally.disagree > 0 && tally.unexplained == 0) {
        const auto pointed = std::count_if(tally.aloneWrong.begin(), tally.aloneWrong.end(),
                                           [](std::int64_t n) { return n > 0; });
        if (pointed == 1) {
            v.standsOut = static_cast<std::size_t>(
                std::find_if(tally.aloneWrong.begin(), tally.aloneWrong.end(),
                             [](std::int64_t n) { return n > 0; }) -
                tally.aloneWrong.begin());
        }
    }
    // Agreement is evidence only if each member adds something of its own. A blank member changes
    // no XOR, and a member XORed with its copy cancels out, so either one withdraws the proof
    // however many stripes agree.
    const bool witnessed = v.blank.empty() && v.copies.empty();
    // A given start is taken as it is. A start that was searched for needs strictly more agreeing
    // than disagreeing stripes: 60 against 40 holds, 50 against 50 does not, and neither does 0
    // against 0.
    v.startHolds = !startSearched || (witnessed && tally.agree > tally.disagree);
    // One disagreeing stripe is enough to refuse the proof, and at least one stripe with data must
    // agree, so an area of zeros never counts as proved.
    v.proved = witnessed && tally.disagree == 0 && tally.agree > 0;
    // The order of the cases matters. A start that does not hold is reported before the
    // disagreement that may have caused it. What reaches the last case has agreeing stripes and no
    // disagreeing one, so it is a blank or copied member that keeps it from being proved.
    v.name = v.proved             ? "agree"
             : !v.startHolds      ? "no_start"
             : tally.disagree > 0 ? "disagree"
             : withData == 0      ? "no_data"
                                  : "unproved";
    return v;
}

std::string Percent(std::int64_t part, std::int64_t whole) {
    // Also keeps an empty area, where whole is 0, away from the division below.
    if (whole <= 0 || part <= 0) {
        return "0 %";
    }
    // Multiplying first keeps the integer division useful: 1 of 3 gives 33, where dividing first
    // would give 0. The result is rounded down, so 999 of 1000 shows 99 % and 100 % means every
    // stripe. A share that rounds to 0 though part is positive, such as 1 of 1000, is shown as
    // under 1 %, so that a little data is not mistaken for none.
    const std::int64_t percent = part * 100 / whole;
    return percent == 0 ? "under 1 %" : std::to_string(percent) + " %";
}

// The exit status of a level with nothing to check the members against: neither a proof
// (0) nor a disagreement (1).
constexpr int kExitNoRedundancy = 3;

// Joins the progress display to Ctrl-C: each call updates the line, then returns false once an
// interrupt was seen, which asks the check to stop. The callback holds a reference to the line, so
// the line must live until the check using it has returned.
CheckProgress Following(ProgressLine& line) {
    return [&line](std::uint64_t done, std::uint64_t total) {
        line.Update(done, total);
        return !Interrupted();
    };
}

std::string Quoted(const LayoutRequest& request, std::size_t disk) {
    return "'" + request.members[disk].Shown() + "'";
}

// A single start is the one for all members, so it is printed bare. A list has one entry for each
// member, and the note says which end is disk 0.
std::string StartText(const ArrayLayout& layout) {
    return layout.starts.size() == 1 ? std::to_string(layout.starts.front())
                                     : NumberList(layout.starts) + " (disk 0 first)";
}

// Where a mismatch begins in its block, and on the members.
std::string WhereText(const char* what, std::int64_t number, std::size_t firstByte,
                      std::size_t lastByte, std::size_t bytes,
                      const std::vector<std::int64_t>& sectors, const char* verb) {
    // The sector is named in the sentence only if all copies or members share it; otherwise the
    // reader is sent to the table that both callers print next. The list must have an entry, as
    // front() is read.
    const bool sameSector = std::all_of(sectors.begin(), sectors.end(),
                                        [&](std::int64_t s) { return s == sectors.front(); });
    // The verb comes in its plural form, "disagree" or "differ", and gets its s here: "disagrees
    // first", "1 byte differs", "3 bytes differ". The offset counts from the start of the block,
    // so it is also split into sector and byte: with sectors of 512 bytes, byte 1300 is byte 276
    // of sector 2.
    return std::string(what) + " " + std::to_string(number) + " " + verb + "s first at byte " +
           std::to_string(firstByte) + " of its block (byte " +
           std::to_string(firstByte % kSectorBytes) + " of its sector " +
           std::to_string(firstByte / kSectorBytes) + ", " +
           (sameSector ? "sector " + std::to_string(sectors.front()) + " of every member"
                       : std::string("each member's sector below")) +
           "): " + std::to_string(bytes) + " byte" + (bytes == 1 ? "" : "s") + " " + verb +
           (bytes == 1 ? "s" : "") + ", the last at byte " + std::to_string(lastByte) + ".";
}

// What `disk` holds in RAID 6's `stripe`.
std::string Raid6Holds(const LayoutRequest& request, std::int64_t stripe, std::size_t disk) {
    // Unlike Holds, this asks the layout even without a placement from the caller, because the
    // rotation that RAID 6 requires already decides where P, Q and the data lie.
    const BlockContent content = request.layout.ContentAt(stripe, static_cast<std::int64_t>(disk));
    switch (content.role) {
    case BlockRole::P:
        return "P";
    case BlockRole::Q:
        return "Q";
    case BlockRole::Data:
        // The volume's block number is shown only if the data order was given. The index in Q is
        // shown either way, because it is the factor position that the Q arithmetic depends on.
        return (request.placementGiven ? "data block " + std::to_string(content.chunk) + ", "
                                       : std::string("data, ")) +
               "index " + std::to_string(content.qIndex) + " in Q";
    case BlockRole::Unused:
        break;
    }
    return "";
}

// Why one disk explains a stripe, by what it holds there.
std::string Raid6Why(const LayoutRequest& request, std::int64_t stripe, std::size_t disk) {
    // A wrong data block upsets both P and Q, as both are computed from it. If only one of the two
    // fails, the data still fit the other, and the fault lies in the parity block that does not
    // match.
    switch (request.layout.ContentAt(stripe, static_cast<std::int64_t>(disk)).role) {
    case BlockRole::P:
        return "Q holds, P does not: its P is wrong";
    case BlockRole::Q:
        return "P holds, Q does not: its Q is wrong";
    default:
        break;
    }
    // In the usual RAID 6 arithmetic an error e in data block i changes P by e and Q by e times
    // the generator to the power i. With generator 2, e = 01 and i = 3, P is off by 01 and Q by
    // 08, and that ratio gives the index back.
    return "P and Q both disagree, by amounts that point at its data block alone";
}

// Builds the part of the answer that follows from the tally and the request. CheckOtherLevel adds
// start_found, start_range and md before writing it, so this object alone is not yet what Help
// describes.
Json Raid6Json(const LayoutRequest& request, const Raid6Tally& tally) {
    Json disagreements = Json::array();
    for (const Raid6Mismatch& m : tally.mismatches) {
        Json members = Json::array();
        for (std::size_t d = 0; d < m.shown.size(); ++d) {
            members.push_back(Json{{"disk", d},
                                   {"member", request.members[d].Shown()},
                                   {"sector", m.memberSectors[d]},
                                   {"bytes", Hex(m.shown[d])},
                                   {"holds", Raid6Holds(request, m.stripe, d)}});
        }
        // first_byte and last_byte count from the start of the block; sector_in_block and
        // byte_in_sector give the same first byte split up. p_from_data and q_from_data are the
        // values to compare with the bytes on the P and Q disks. wrong is null if no single disk
        // explains the stripe.
        disagreements.push_back(Json{
            {"stripe", m.stripe},
            {"first_byte", m.firstByte},
            {"last_byte", m.lastByte},
            {"bytes", m.bytes},
            {"sector_in_block", m.firstByte / kSectorBytes},
            {"byte_in_sector", m.firstByte % kSectorBytes},
            {"members", std::move(members)},
            {"p_from_data", Hex(m.pFromData)},
            {"q_from_data", Hex(m.qFromData)},
            {"wrong", m.wrongDisk ? Json{{"disk", *m.wrongDisk},
                                         {"member", request.members[*m.wrongDisk].Shown()},
                                         {"holds", Raid6Holds(request, m.stripe, *m.wrongDisk)}}
                                  : Json(nullptr)}});
    }
    Json wrong = Json::array();
    // The index is the disk number, so zero counts are skipped here and the disk number is stored
    // in the entry instead of being implied by its position.
    for (std::size_t d = 0; d < tally.wrongStripes.size(); ++d) {
        if (tally.wrongStripes[d] > 0) {
            wrong.push_back(Json{{"disk", d},
                                 {"member", request.members[d].Shown()},
                                 {"stripes", tally.wrongStripes[d]}});
        }
    }
    // The same test decides the closing sentence of PrintRaid6 and the exit status in
    // CheckOtherLevel. Change all three together, or the JSON, the text and the status could
    // contradict one another.
    const bool proved = tally.disagree == 0 && tally.agree > 0;
    return Json{{"command", "check"},
                {"layout", LayoutJson(request)},
                {"stripes", tally.stripes},
                {"agree", tally.agree},
                {"zero", tally.zero},
                {"disagree", tally.disagree},
                {"disagreements", std::move(disagreements)},
                {"wrong_members", std::move(wrong)},
                {"unexplained_stripes", tally.unexplained},
                {"verdict", proved               ? "agree"
                            : tally.disagree > 0 ? "disagree"
                                                 : "no_data"}};
}

void PrintRaid6(std::ostream& out, const LayoutRequest& request,
                const std::optional<StartRange>& found, const MdUse& md, const Raid6Tally& tally) {
    out << request.members.size() << " members, " << LayoutLine(request)
        << ", striped area from sector " << StartText(request.layout) << '\n';
    PrintMd(out, md, request.layout);
    // A range of one sector leaves nothing to choose, so the start is stated as found. The other
    // branch has to explain a choice among several possible starts.
    if (found && found->low == found->high) {
        out << "  found by P and Q: the members agree from sector " << found->high
            << " (the XOR of every member is one member's bytes, as Q's are), and disagree "
               "just before it\n";
    } else if (found) {
        // The zeros between the last disagreement and the first agreement fit any start. With low
        // 2000 and high 2056 the text says that the members disagree up to sector 1999 and agree
        // from 2056 on, and that the start lies in 2000-2056. When low is 0 no sector lies before
        // it, so that part is dropped.
        out << "  found by P and Q: the members "
            << (found->low > 0 ? "disagree up to sector " + std::to_string(found->low - 1) + " and "
                               : std::string())
            << "agree from sector " << found->high
            << " on, with zeros between; P and Q cannot tell where in " << found->low << "-"
            << found->high << " the area begins: " << found->chosen
            << " is the roundest (--start decides)\n";
    }
    // The share counts disagreeing stripes as data too: of 100 stripes, 20 that agree, 5 that
    // disagree and 75 of zeros give 25 %. A low share tells the reader how little of the area the
    // verdict rests on.
    out << "Stripes: " << tally.stripes << "; " << tally.agree << " agree (P and Q both hold), "
        << tally.zero << " all zeros (they prove nothing), " << tally.disagree << " disagree; "
        << Percent(tally.agree + tally.disagree, tally.stripes)
        << " of the striped area holds data\n";
    if (!tally.mismatches.empty()) {
        const Raid6Mismatch& m = tally.mismatches.front();
        out << '\n'
            << WhereText("Stripe", m.stripe, m.firstByte, m.lastByte, m.bytes, m.memberSectors,
                         "disagree")
            << '\n';
        // The shown bytes begin at the first wrong byte, and the heading gives its position within
        // the sector, to match the sector number in the same row. The sentence above the table
        // gives the position within the block.
        std::vector<std::vector<std::string>> rows = {
            {"disk", "member", "sector", "holds",
             "bytes from byte " + std::to_string(m.firstByte % kSectorBytes)}};
        for (std::size_t d = 0; d < m.shown.size(); ++d) {
            rows.push_back({std::to_string(d), request.members[d].Shown(),
                            std::to_string(m.memberSectors[d]), Raid6Holds(request, m.stripe, d),
                            Hex(m.shown[d])});
        }
        // The two computed rows have no disk, as they come from the data blocks. Comparing them
        // with the rows that hold P and Q shows which parity fails and by how much.
        rows.push_back({"", "P from the data", "", "", Hex(m.pFromData)});
        rows.push_back({"", "Q from the data", "", "", Hex(m.qFromData)});
        PrintTable(out, rows, "  ");
        // This is about the one stripe shown. Other stripes may point to another disk or to none,
        // which is why the totals for each disk follow further down.
        if (m.wrongDisk) {
            out << Quoted(request, *m.wrongDisk) << " (disk " << *m.wrongDisk
                << ") holds the wrong bytes: " << Raid6Why(request, m.stripe, *m.wrongDisk)
                << "; every byte that disagrees is explained by its block alone.\n";
        } else {
            out << "No single member explains it: two or more members hold wrong bytes in this "
                   "stripe.\n";
        }
        if (tally.mismatches.size() > 1) {
            out << "\nNext disagreeing stripes:\n";
            std::vector<std::vector<std::string>> next = {
                {"stripe", "first byte", "bytes", "wrong member"}};
            // Starts at 1 because the first mismatch was described in full above.
            for (std::size_t i = 1; i < tally.mismatches.size(); ++i) {
                const Raid6Mismatch& n = tally.mismatches[i];
                next.push_back({std::to_string(n.stripe), std::to_string(n.firstByte),
                                std::to_string(n.bytes),
                                n.wrongDisk ? "disk " + std::to_string(*n.wrongDisk) + " (" +
                                                  Raid6Holds(request, n.stripe, *n.wrongDisk) + ")"
                                            : std::string("no single member")});
            }
            PrintTable(out, next, "  ");
            // The tally counts all disagreeing stripes but keeps details of at most kDescribed:
            // with 25 disagreeing and 10 kept, this prints 15 more. It stands inside the test for
            // a second mismatch, so a kDescribed of 1 would lose this line as well.
            if (tally.disagree > static_cast<std::int64_t>(tally.mismatches.size())) {
                out << "  ... and "
                    << tally.disagree - static_cast<std::int64_t>(tally.mismatches.size())
                    << " more\n";
            }
        }
        out << '\n';
    }
    for (std::size_t d = 0; d < tally.wrongStripes.size(); ++d) {
        if (tally.wrongStripes[d] > 0) {
            out << Quoted(request, d) << " (disk " << d << ") alone explains "
                << tally.wrongStripes[d] << " disagreeing stripe"
                << (tally.wrongStripes[d] == 1 ? "" : "s") << ".\n";
        }
    }
    if (tally.unexplained > 0) {
        out << tally.unexplained << " disagreeing stripe" << (tally.unexplained == 1 ? "" : "s")
            << ": no single member explains "
            << (tally.unexplained == 1 ? "it: two or more members hold wrong bytes there.\n"
                                       : "them: two or more members hold wrong bytes there.\n");
    }
    // Unlike the RAID 5 verdict, this one also vouches for the order and the layout, because Q
    // weighs each data block by its index and so changes when the data disks are swapped.
    if (tally.disagree == 0 && tally.agree > 0) {
        out << "P and Q agree: these members belong together in this order and layout, striped "
               "from the sector above.\n";
    } else if (tally.disagree > 0) {
        out << "P and Q disagree: these members, in this order and layout, are not one "
               "consistent array, or some of their bytes are damaged.\n";
    } else {
        out << "Every stripe is zeros: P and Q prove nothing here.\n";
    }
}

// Builds the tally's part of the RAID 1 and RAID 10 answer; CheckOtherLevel adds md. There are no
// start fields, because the start of these levels is never searched for.
Json CopiesJson(const LayoutRequest& request, const CopyTally& tally) {
    const auto member = [&](std::size_t d) {
        return Json{{"disk", d}, {"member", request.members[d].Shown()}};
    };
    Json differences = Json::array();
    for (const CopyMismatch& m : tally.mismatches) {
        Json copies = Json::array();
        // Here the lists are indexed by copy and not by disk: m.disks[k] is the disk that holds
        // copy k. In RAID 10 a chunk lies on some of the disks only, so k must not be used to
        // index request.members.
        for (std::size_t k = 0; k < m.disks.size(); ++k) {
            copies.push_back(Json{{"copy", k},
                                  {"disk", m.disks[k]},
                                  {"member", request.members[m.disks[k]].Shown()},
                                  {"sector", m.memberSectors[k]},
                                  {"bytes", Hex(m.shown[k])}});
        }
        Json outvoted = Json::array();
        // An empty list means that no majority exists, so the reader of the JSON must not take it
        // as a sign that all copies are right.
        for (const std::size_t d : m.outvoted) {
            outvoted.push_back(member(d));
        }
        differences.push_back(Json{{"chunk", m.chunk},
                                   {"first_byte", m.firstByte},
                                   {"last_byte", m.lastByte},
                                   {"bytes", m.bytes},
                                   {"sector_in_block", m.firstByte / kSectorBytes},
                                   {"byte_in_sector", m.firstByte % kSectorBytes},
                                   {"copies", std::move(copies)},
                                   {"outvoted", std::move(outvoted)}});
    }
    Json outvoted = Json::array();
    for (std::size_t d = 0; d < tally.outvotedChunks.size(); ++d) {
        if (tally.outvotedChunks[d] > 0) {
            // Starts from the same disk and member pair as the other lists and adds the count to
            // it, so a disk is named alike everywhere in the answer.
            Json entry = member(d);
            entry["chunks"] = tally.outvotedChunks[d];
            outvoted.push_back(std::move(entry));
        }
    }
    // The sentence at the end of PrintCopies and the exit status in CheckOtherLevel use this same
    // test and have to change along with it.
    const bool proved = tally.differ == 0 && tally.agree > 0;
    return Json{{"command", "check"},
                {"layout", LayoutJson(request)},
                {"copies", tally.copies},
                {"chunks", tally.chunks},
                {"agree", tally.agree},
                {"zero", tally.zero},
                {"differ", tally.differ},
                {"differences", std::move(differences)},
                {"outvoted_members", std::move(outvoted)},
                {"undecided_chunks", tally.undecided},
                {"verdict", proved             ? "agree"
                            : tally.differ > 0 ? "differ"
                                               : "no_data"}};
}

// Why the copies of a chunk cannot say which is right, or which of them a majority outvotes.
std::string Outvoted(const LayoutRequest& request, const CopyTally& tally, const CopyMismatch& m) {
    // Two copies are treated apart because they can never form a majority against each other. With
    // three or more it depends on the bytes found, so the text speaks of this chunk only.
    if (m.outvoted.empty()) {
        return tally.copies == 2 ? "The two copies differ, and nothing says which is right: two "
                                   "copies have no majority."
                                 : "No majority of the copies holds the same bytes: nothing says "
                                   "which is right.";
    }
    std::string names;
    for (std::size_t i = 0; i < m.outvoted.size(); ++i) {
        // Joins the names as in a sentence: one stands alone, two give "A and B", three give "A, B
        // and C". The word "and" goes before the last name, where i + 1 equals the size.
        names += (i == 0                       ? ""
                  : i + 1 == m.outvoted.size() ? " and "
                                               : ", ") +
                 Quoted(request, m.outvoted[i]) + " (disk " + std::to_string(m.outvoted[i]) + ")";
    }
    // With 3 copies and 1 outvoted, 2 agree. The outvoted must be fewer than the copies, or this
    // unsigned subtraction would wrap round. The sentence can use the plural because a majority
    // has at least two copies.
    const std::size_t agreeing = static_cast<std::size_t>(tally.copies) - m.outvoted.size();
    return names +
           (m.outvoted.size() == 1 ? " holds the copy that differs"
                                   : " hold the copies that differ") +
           ": the other " + std::to_string(agreeing) + " copies hold the same bytes.";
}

void PrintCopies(std::ostream& out, const LayoutRequest& request, const MdUse& md,
                 const CopyTally& tally) {
    out << request.members.size() << " members, " << LayoutLine(request)
        << ", striped area from sector " << StartText(request.layout) << '\n';
    PrintMd(out, md, request.layout);
    out << "Chunks: " << tally.chunks << ", each held " << tally.copies << " times; " << tally.agree
        << " agree, " << tally.zero << " all zeros (they prove nothing), " << tally.differ
        << " differ; " << Percent(tally.agree + tally.differ, tally.chunks)
        << " of the chunks hold data\n";
    // As for RAID 6, the first mismatch gets a sentence and a table with a row for each copy, and
    // the later ones get one row each.
    if (!tally.mismatches.empty()) {
        const CopyMismatch& m = tally.mismatches.front();
        out << '\n'
            << WhereText("Chunk", m.chunk, m.firstByte, m.lastByte, m.bytes, m.memberSectors,
                         "differ")
            << '\n';
        std::vector<std::vector<std::string>> rows = {
            {"copy", "disk", "member", "sector",
             "bytes from byte " + std::to_string(m.firstByte % kSectorBytes)}};
        for (std::size_t k = 0; k < m.disks.size(); ++k) {
            rows.push_back({std::to_string(k), std::to_string(m.disks[k]),
                            request.members[m.disks[k]].Shown(), std::to_string(m.memberSectors[k]),
                            Hex(m.shown[k])});
        }
        PrintTable(out, rows, "  ");
        out << Outvoted(request, tally, m) << '\n';
        if (tally.mismatches.size() > 1) {
            out << "\nNext chunks whose copies differ:\n";
            std::vector<std::vector<std::string>> next = {
                {"chunk", "first byte", "bytes", "outvoted"}};
            for (std::size_t i = 1; i < tally.mismatches.size(); ++i) {
                const CopyMismatch& n = tally.mismatches[i];
                std::string disks;
                // Collects the outvoted disks into "disk 1, disk 3". If none was outvoted the text
                // stays empty, and the row below says "no majority" instead.
                for (const std::size_t d : n.outvoted) {
                    disks += (disks.empty() ? "disk " : ", disk ") + std::to_string(d);
                }
                next.push_back({std::to_string(n.chunk), std::to_string(n.firstByte),
                                std::to_string(n.bytes), disks.empty() ? "no majority" : disks});
            }
            PrintTable(out, next, "  ");
            // differ counts all the chunks whose copies differ, while the kept list stops at
            // kDescribed; the difference is what the tables did not show.
            if (tally.differ > static_cast<std::int64_t>(tally.mismatches.size())) {
                out << "  ... and "
                    << tally.differ - static_cast<std::int64_t>(tally.mismatches.size())
                    << " more\n";
            }
        }
        out << '\n';
    }
    for (std::size_t d = 0; d < tally.outvotedChunks.size(); ++d) {
        if (tally.outvotedChunks[d] > 0) {
            out << Quoted(request, d) << " (disk " << d << ") holds the copy outvoted in "
                << tally.outvotedChunks[d] << " chunk" << (tally.outvotedChunks[d] == 1 ? "" : "s")
                << ".\n";
        }
    }
    if (tally.undecided > 0) {
        out << tally.undecided << " chunk" << (tally.undecided == 1 ? "" : "s")
            << " whose copies differ with no majority: nothing says which copy is right.\n";
    }
    // Zeros prove nothing, so agreement needs at least one chunk with data and no chunk that
    // differs. What is left for the last branch is an area where neither occurs.
    if (tally.differ == 0 && tally.agree > 0) {
        out << "The copies agree: every chunk's copies hold the same bytes, in this layout from "
               "the sector above.\n";
    } else if (tally.differ > 0) {
        out << "The copies differ: these members, in this layout, are not one consistent "
               "array, or some of their bytes are damaged.\n";
    } else {
        out << "Every chunk is zeros: the copies prove nothing here.\n";
    }
}

// Run reads the layout, opens the members and lets md superblocks fill in what the options leave
// out. Then it branches by level: RAID 0 and spans end in NoRedundancy, RAID 5 is checked by XOR
// in Run itself, and the rest goes to CheckOtherLevel. The class has no fields, so one shared
// constant object serves all calls.
class CheckCommand final : public Command {
public:
    std::string_view Name() const override { return "check"; }
    std::string_view Summary() const override {
        return "proof by parity or copies that members belong together, and where they are "
               "striped";
    }
    // The keys, the verdict words and the exit statuses listed here are written out by hand, apart
    // from the code that produces them. A change in Run, Judge, Raid6Json, CopiesJson or
    // NoRedundancy has to be repeated in this text.
    std::string_view Help() const override {
        return R"(Usage: tarnovex-cli check --block B [--start S | --start S0,S1,...] MEMBER... [--short-as-zeros] [--json]

Reads the members' striped area stripe by stripe and XORs their blocks: in an array with
parity the XOR is zero. Counts the stripes that agree, the ones that are all zeros (they
prove nothing) and the ones that disagree, with the first disagreeing sectors and what each
member holds there, and says what share of the area holds data. Parity proves which members
belong together and where the striped area is; it cannot tell the block size (any multiple or
divisor agrees alike), their order, the rotation or the data order. It proves nothing of a
member that holds only zeros, nor of a member given twice: check names them. A member is
named as the one that differs only where, without it, the others agree and hold data.
Where every member carries a Linux md superblock (0.90, 1.0, 1.1, 1.2) and they describe one
set (RAID 0, 1, 10, 4, 5, 6 or linear), check reads md's data area: from its data offset
(unless --start says otherwise) to the size the array uses, and takes md's level, layout,
copies and sizes where the options give none; where they give another, theirs is used and
the difference is said, as is a block size other than md's chunk or members given out of
md's order. Members are only ever read.
Other levels (--level, a layout name that says it, or md's), from the --start given or md's
(RAID 6's is found when neither is):
  RAID 6            P and Q are proved stripe by stripe in the layout given (its rotation is
                    needed: where P and Q are decides the order of the data in Q); where they
                    disagree, the one member whose bytes alone explain every byte that
                    disagrees is named (a data disk, P or Q), else no single member does (two
                    members damaged alike at the same bytes can look like one: P and Q
                    cannot tell those apart)
  RAID 1, RAID 10   every chunk's copies are compared (near, far and offset copies, as many
                    as --copies or the layout name says; far needs --sizes, and --sizes
                    keeps any level to each member's data area); where they differ, the
                    copy that a majority of two or more outvotes is named, else nothing says
                    which copy is right
  RAID 0, spans     nothing to check: no parity and no copy. check says so and exits 3
  MEMBER            an image file, a block device or an EWF image (.E01), in disk order;
                    LABEL=PATH names it (a disk's serial, say)
  --block B         the block size in sectors of 512 bytes
  --start S         where the striped area begins on each member (sectors); a list gives
                    each member its own. Without it, md's data offset (at every level),
                    else check finds where agreement begins (RAID 6 too: where the XOR of
                    every member is one member's bytes, as Q's are)
  --disks N         the number of disks (default: the members given)
  --layout NAME|FILE, --rotation, --data, --delay, --hp
                    the rest of the layout, as assemble takes it: not needed, but with it
                    check says what each member holds where stripes disagree
  --short-as-zeros  a member shorter than the others reads as zeros past its end
  --json            {"command": "check", "layout", "start_found", "start_range", "stripes",
                    "agree", "zero", "disagree", "disagreements", "verdict": "agree" |
                    "disagree" | "unproved" | "no_data" | "no_start", "start_searched",
                    "blank_members", "copies", "stands_out", "unexplained_sectors",
                    "parity_cannot_tell": ["block", "order", "rotation", "data"],
                    "block_decided_by": ["detect", "solve MEMBER=FIRST-LAST"], "md"}
RAID 6's --json: {"command", "layout", "start_found", "start_range", "stripes", "agree", "zero", "disagree",
"disagreements", "wrong_members", "unexplained_stripes", "verdict": "agree" | "disagree" |
"no_data"}; RAID 1's and 10's: {"command", "layout", "copies", "chunks", "agree", "zero",
"differ", "differences", "outvoted_members", "undecided_chunks", "verdict": "agree" |
"differ" | "no_data"}; RAID 0's and spans': {"command", "layout", "verdict":
"no_redundancy", "says"}. Each has "md": null without superblocks, else {"agree", "version",
"level", "layout", "starts", "sectors", "sizes", "chunk", "clashes", "start_differs", "says"}.
Exit status: 0 when parity proves the members belong together (every stripe with data
agrees, and every member holds data that no other member copies; RAID 6: P and Q hold in
every stripe with data; RAID 1 and 10: every chunk's copies hold the same bytes), 1 otherwise
or when a member cannot be read, 2 for a malformed command, 3 for RAID 0 and spans, which
hold nothing to check the members against.
)";
    }
    // The two flags are those read with Has further down. Run passes this same set to
    // ReadLevelOrMds, so a new flag has to be added here as well as where it is used.
    CommandOptions Options() const override {
        CommandOptions accepted{{}, {"--json", "--short-as-zeros"}};
        AddLayoutOptions(accepted);
        return accepted;
    }

    // Returns 0 only for a proof and 3 for levels without redundancy. Bad usage and bad input
    // leave by exception, so neither text nor JSON is written for them.
    int Run(const Arguments& arguments, CommandIo& io) const override {
        if (arguments.Positional().empty()) {
            throw UsageError{"check needs the members: MEMBER..."};
        }
        LayoutRequest request =
            ReadLevelOrMds(arguments, Options(), arguments.Positional(), {false, true});
        // A level named by the options as RAID 0 or span is answered before any member is opened,
        // with an empty MdUse since no superblock was read. The same test comes again after UseMd,
        // because the level may be known only from md.
        if (request.layout.level == RaidLevel::Raid0 || request.layout.level == RaidLevel::Span) {
            return NoRedundancy(arguments, io, request, MdUse{});
        }
        // A missing member could be computed from the others, but the XOR would then be zero by
        // construction and prove nothing. So it is refused here, before any file is opened.
        for (const MemberWord& member : request.members) {
            if (member.Missing()) {
                throw InputError{request.layout.level == RaidLevel::Raid5 ||
                                         request.layout.level == RaidLevel::Raid6
                                     ? "check needs every member: with one missing, parity has "
                                       "nothing to be checked against"
                                     : "check needs every member: a missing member's copies "
                                       "have nothing to be compared with"};
            }
        }
        // The checks below read through members.Set(), so this object has to stay alive until the
        // last of them has returned; CheckOtherLevel only borrows it.
        const OpenedMembers members = OpenMembers(request.members);
        // Ctrl-C is watched for from md's reads on: they read past the members' first bytes.
        CatchInterrupts();
        MdUse md;
        try {
            md.reading = ReadMdArea(members.Set());
        } catch (const ImageError& e) {
            ReportImageError(e);
        }
        // Must come before the level is read below, because md's level, layout and sizes stand in
        // for what the options do not give. The clashes it returns are kept in md for the reports.
        md.clashes = UseMd(arguments, md.reading, request);
        const RaidLevel level = request.layout.level;
        if (level == RaidLevel::Raid0 || level == RaidLevel::Span) {
            return NoRedundancy(arguments, io, request, md);
        }
        // Only levels proved by the plain XOR go on from here. The others need to know where P and
        // Q or the copies lie, and have their own tallies and reports.
        if (level != RaidLevel::Raid5) {
            return CheckOtherLevel(arguments, io, request, members, md);
        }
        const bool shortAsZeros = arguments.Has("--short-as-zeros");
        // Does the same as Following: it reports progress and asks for a stop after Ctrl-C. The
        // inner lambda refers to the line, which must therefore outlive the call it is passed to.
        const auto keepGoing = [&](ProgressLine& line) {
            return [&line](std::uint64_t done, std::uint64_t total) {
                line.Update(done, total);
                return !Interrupted();
            };
        };
        // Declared outside the try block because the verdict and both reports need them. An empty
        // found means that no search was made, since a search that fails throws.
        std::optional<StartRange> found;
        ParityTally tally;
        // Refers into md, so md.reading must not be replaced while area is in use.
        const std::optional<MdArea>& area = md.reading.area;
        try {
            // The search runs only if neither md nor --start tells the start. The block gives the
            // search its own progress line, which is gone before the one for the check is made.
            if (!area && !request.startGiven) {
                ProgressLine line(io.err, io.errIsTerminal, "finding the start");
                found = FindStart(members.Set(), shortAsZeros, keepGoing(line));
                if (!found) {
                    throw InputError{"no start found: after the last sector where the members "
                                     "disagree, no sector with data agrees by parity (they are "
                                     "not the members of one array with parity, one of them is "
                                     "wrong, or they hold only zeros there); --start checks a "
                                     "start you know"};
                }
                // Has to be set before the stripes are counted and checked, because both work from
                // request.layout. The single entry applies to all members alike, so members whose
                // areas begin at different sectors need a list in --start.
                request.layout.starts = {found->chosen};
            }
            // With superblocks the area ends where md says the array ends, so what lies behind it
            // on a member is not checked as if it were stripes. Without them the count comes from
            // the layout and the members alone.
            const std::int64_t stripes =
                area ? StripesInMdArea(request.layout, *area, members.Set(), shortAsZeros)
                     : CountStripes(request.layout, members.Set(), shortAsZeros);
            ProgressLine line(io.err, io.errIsTerminal, "checking");
            tally =
                CheckParity(request.layout, members.Set(), stripes, kDescribed, keepGoing(line));
        } catch (const ImageError& e) {
            ReportImageError(e);
        } catch (const CheckStopped&) {
            // The stripes counted so far are thrown away: the unread ones might disagree, so a
            // verdict on a part could be wrong.
            throw InputError{"check interrupted: no answer"};
        }
        // After a search, Judge also demands that the stripes bear the start out; a start from
        // --start or md is not held to that.
        const Verdict verdict = Judge(tally, found.has_value());

        if (arguments.Has("--json")) {
            Json disagreements = Json::array();
            for (const Disagreement& d : tally.disagreements) {
                disagreements.push_back(DisagreementJson(request, d));
            }
            const auto shown = [&](std::size_t m) { return request.members[m].Shown(); };
            Json blank = Json::array();
            for (const std::size_t m : verdict.blank) {
                blank.push_back(Json{{"disk", m}, {"member", shown(m)}});
            }
            Json copies = Json::array();
            for (const auto& [m, of] : verdict.copies) {
                copies.push_back(Json{{"disk", m},
                                      {"member", shown(m)},
                                      {"same_as_disk", of},
                                      {"same_as", shown(of)}});
            }
            // start_searched says that a search was made, start_found that its result also held. A
            // search whose start fails gives true and false, and start_range still shows what was
            // found. verdict is the name chosen by Judge, and stands_out is null unless one member
            // explains all the disagreement.
            WriteJson(
                io.out,
                Json{
                    {"command", "check"},
                    {"layout", LayoutJson(request)},
                    {"start_found", found.has_value() && verdict.startHolds},
                    {"start_range", found ? Json::array({found->low, found->high}) : Json(nullptr)},
                    {"stripes", tally.stripes},
                    {"agree", tally.agree},
                    {"zero", tally.zero},
                    {"disagree", tally.disagree},
                    {"disagreements", std::move(disagreements)},
                    {"verdict", verdict.name},
                    {"start_searched", found.has_value()},
                    {"blank_members", std::move(blank)},
                    {"copies", std::move(copies)},
                    {"stands_out", verdict.standsOut ? Json{{"disk", *verdict.standsOut},
                                                            {"member", shown(*verdict.standsOut)}}
                                                     : Json(nullptr)},
                    {"unexplained_sectors", tally.unexplained},
                    {"parity_cannot_tell", Json::array({"block", "order", "rotation", "data"})},
                    {"block_decided_by", Json::array({"detect", "solve MEMBER=FIRST-LAST"})},
                    {"md", MdJson(md, request)}});
        } else {
            PrintReport(io.out, request, found, md, tally, verdict);
        }
        // Anything but a proof gives the failing status, including stripes that all agree beside a
        // blank or copied member. Scripts can rely on the status without reading the verdict.
        return verdict.proved ? kExitOk : kExitCalculation;
    }

private:
    // Serves both exits of Run for RAID 0 and spans. The text and the JSON share one sentence, so
    // they cannot drift apart.
    static int NoRedundancy(const Arguments& arguments, CommandIo& io, const LayoutRequest& request,
                            const MdUse& md) {
        std::string level = LevelWord(request.layout.level);
        // The word opens the sentence, so its first letter is raised. The cast to unsigned char is
        // needed because toupper is undefined for negative values other than EOF, which a plain
        // char may have. The word must not be empty, as front() is used.
        level.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(level.front())));
        const std::string says = level +
                                 " has no redundancy: no parity and no copy, so nothing to check "
                                 "the members against. check proves nothing of them; detect "
                                 "proves a layout by the filesystem its volume holds.";
        if (arguments.Has("--json")) {
            WriteJson(io.out, Json{{"command", "check"},
                                   {"layout", LayoutJson(request)},
                                   {"verdict", "no_redundancy"},
                                   {"says", says},
                                   {"md", MdJson(md, request)}});
        } else {
            io.out << says << '\n';
            PrintMd(io.out, md, request.layout);
        }
        return kExitNoRedundancy;
    }

    // RAID 6, 1 and 10, from the start given, in the layout given.
    static int CheckOtherLevel(const Arguments& arguments, CommandIo& io, LayoutRequest& request,
                               const OpenedMembers& members, const MdUse& md) {
        // A reference and not a copy: the start found below is written through it into the
        // request, which the reports read afterwards.
        ArrayLayout& layout = request.layout;
        const std::optional<MdArea>& area = md.reading.area;
        // RAID 1 and 10 have no search here, so their start must come from --start or md. This
        // comes before any checking, so the user learns at once what is missing.
        if (!request.startGiven && !area && layout.level != RaidLevel::Raid6) {
            throw UsageError{std::string("check needs --start S for ") + LevelWord(layout.level) +
                             ": it searches for RAID 5's and RAID 6's start only, and no md "
                             "superblocks give it"};
        }
        // P is the same whatever the order of the data, but Q is not. A guessed rotation would
        // make a sound array disagree, so the command refuses rather than assume one.
        if (layout.level == RaidLevel::Raid6 && !request.rotationGiven) {
            throw UsageError{"check needs RAID 6's rotation (--layout NAME or --rotation): "
                             "where P and Q are decides the order of the data in Q"};
        }
        const bool shortAsZeros = arguments.Has("--short-as-zeros");
        // Only the tally that fits the level gets filled; the other stays empty and is not read,
        // as each branch below returns on its own.
        Raid6Tally raid6;
        CopyTally copies;
        std::optional<StartRange> found;
        try {
            // After the tests above, only RAID 6 can get here without a start. The XOR of all its
            // members cancels the data against P and leaves Q, which equals the bytes of the
            // member holding Q; that is the sign searched for.
            if (!request.startGiven && !area) {
                ProgressLine line(io.err, io.errIsTerminal, "finding the start");
                found = FindRaid6Start(members.Set(), shortAsZeros, Following(line));
                if (!found) {
                    throw InputError{"no start found: after the last sector where the members "
                                     "disagree, no sector with data has the XOR of every member "
                                     "equal to one member's bytes, as Q's are in RAID 6 (they "
                                     "are not the members of one RAID 6, one of them is wrong, "
                                     "or they hold only zeros there); --start checks a start "
                                     "you know"};
                }
                layout.starts = {found->chosen};
            }
            std::int64_t rows = area ? StripesInMdArea(layout, *area, members.Set(), shortAsZeros)
                                     : CountStripes(layout, members.Set(), shortAsZeros);
            // Given sizes can be smaller than the members, so the count is cut to the smallest of
            // them, in whole blocks. A smallest size of 1000 sectors with blocks of 128 gives 7
            // rows, and the last 104 sectors are not compared. RAID 6 is left out of this step.
            if (layout.level != RaidLevel::Raid6 && !layout.sizes.empty()) {
                rows = std::min(rows, *std::min_element(layout.sizes.begin(), layout.sizes.end()) /
                                          layout.block);
            }
            ProgressLine line(io.err, io.errIsTerminal, "checking");
            if (layout.level == RaidLevel::Raid6) {
                raid6 = CheckRaid6(layout, members.Set(), rows, kDescribed, Following(line));
            } else {
                copies = CheckCopies(layout, members.Set(), rows, kDescribed, Following(line));
            }
        } catch (const ImageError& e) {
            ReportImageError(e);
        } catch (const CheckStopped&) {
            // As for RAID 5, an interrupted check gives no partial result.
            throw InputError{"check interrupted: no answer"};
        }
        const bool json = arguments.Has("--json");
        if (layout.level == RaidLevel::Raid6) {
            if (json) {
                // These three keys depend on the search and on md, which Raid6Json does not see.
                // They are filled in for both outcomes, with false and null when no search was
                // made, so the answer keeps the same shape.
                Json answer = Raid6Json(request, raid6);
                answer["start_found"] = found.has_value();
                answer["start_range"] =
                    found ? Json::array({found->low, found->high}) : Json(nullptr);
                answer["md"] = MdJson(md, request);
                WriteJson(io.out, answer);
            } else {
                PrintRaid6(io.out, request, found, md, raid6);
            }
            // The status is worked out here from the tally, by the same rule as the verdict in
            // Raid6Json: no stripe disagrees and at least one with data agrees.
            return raid6.disagree == 0 && raid6.agree > 0 ? kExitOk : kExitCalculation;
        }
        if (json) {
            Json answer = CopiesJson(request, copies);
            answer["md"] = MdJson(md, request);
            WriteJson(io.out, answer);
        } else {
            PrintCopies(io.out, request, md, copies);
        }
        // Chunks of zeros alone do not earn the successful status: at least one chunk with data
        // must agree and none may differ.
        return copies.differ == 0 && copies.agree > 0 ? kExitOk : kExitCalculation;
    }

    // Goes from the setting to the evidence to the conclusion: layout and start, stripe counts,
    // the first disagreement, members that prove nothing, then the verdict and what parity cannot
    // tell. Some sentences point to "above" or "below", so the order of the parts cannot be
    // changed without rewording them.
    static void PrintReport(std::ostream& out, const LayoutRequest& request,
                            const std::optional<StartRange>& found, const MdUse& md,
                            const ParityTally& tally, const Verdict& verdict) {
        const ArrayLayout& layout = request.layout;
        const auto shown = [&](std::size_t m) { return "'" + request.members[m].Shown() + "'"; };
        out << request.members.size() << " members, blocks of " << layout.block
            << " sectors, striped area from sector ";
        if (layout.starts.size() == 1) {
            out << layout.starts.front();
        } else {
            out << NumberList(layout.starts) << " (disk 0 first)";
        }
        out << '\n';
        PrintMd(out, md, layout);
        // The same condition as in Judge, needed again to say why a start failed: too few stripes
        // agree, or the agreement rests on blank or copied members.
        const bool witnessed = verdict.blank.empty() && verdict.copies.empty();
        if (found && !verdict.startHolds) {
            out << "  no start holds: parity agrees from sector " << found->high << " on, but "
                << (witnessed ? "after it " + std::to_string(tally.disagree) +
                                    " stripes with data disagree and only " +
                                    std::to_string(tally.agree) + " agree"
                              : std::string("members named below prove nothing there"))
                << '\n';
        } else if (found) {
            if (found->low == found->high) {
                out << "  found by parity: the members agree from sector " << found->high
                    << ", and disagree just before it";
            } else {
                // Example: with low 0 and high 64 nothing is known to disagree, so the text begins
                // at "agree from sector 64 on" and names 0-64 as the possible range. With low 10
                // it would first say that the members disagree up to sector 9.
                out << "  found by parity: the members "
                    << (found->low > 0
                            ? "disagree up to sector " + std::to_string(found->low - 1) + " and "
                            : std::string())
                    << "agree from sector " << found->high
                    << " on, with zeros between; parity cannot tell where in " << found->low << "-"
                    << found->high << " the area begins: " << found->chosen
                    << " is the roundest (--start decides)";
            }
            // A start can hold and yet have some disagreeing stripes after it, as long as they are
            // the minority. Saying so here keeps "found by parity" from being read as a full
            // proof.
            if (tally.disagree > 0) {
                out << "; after it " << tally.disagree << " of the " << tally.agree + tally.disagree
                    << " stripes with data disagree (below)";
            }
            out << '\n';
        }
        out << "Stripes: " << tally.stripes << "; " << tally.agree << " agree, " << tally.zero
            << " all zeros (they prove nothing), " << tally.disagree << " disagree; "
            << Percent(tally.agree + tally.disagree, tally.stripes)
            << " of the striped area holds data\n";
        if (!tally.disagreements.empty()) {
            out << '\n';
            PrintDisagreement(out, request, tally.disagreements.front());
            // The member is named only if the whole tally points to it. Otherwise the general
            // remark is printed, which relies on the XOR row just above.
            if (verdict.standsOut) {
                out << shown(*verdict.standsOut)
                    << " stands out: in every disagreeing sector, the other members agree "
                       "without it and hold data, while its bytes are the whole difference.\n";
            } else {
                out << kWhichUnknown << '\n';
            }
            if (tally.disagreements.size() > 1) {
                out << "\nNext disagreeing stripes:\n";
                std::vector<std::vector<std::string>> rows = {
                    {"stripe", "member sector", "sectors", "bytes in the first"}};
                // The short rows give disk 0's sector only. With a start for each member, the
                // sectors of the others are in the JSON answer.
                for (std::size_t i = 1; i < tally.disagreements.size(); ++i) {
                    const Disagreement& d = tally.disagreements[i];
                    rows.push_back({std::to_string(d.stripe), std::to_string(d.memberSectors[0]),
                                    std::to_string(d.sectors), std::to_string(d.bytes)});
                }
                PrintTable(out, rows, "  ");
                if (tally.disagree > static_cast<std::int64_t>(tally.disagreements.size())) {
                    out << "  ... and "
                        << tally.disagree - static_cast<std::int64_t>(tally.disagreements.size())
                        << " more\n";
                }
            }
            out << '\n';
        }
        // These findings are printed even if all stripes agree, because they are then the reason
        // why agreement is not a proof.
        for (const std::size_t m : verdict.blank) {
            out << shown(m) << " (disk " << m
                << ") holds only zeros in the striped area, where the others hold data: zeros "
                   "agree with any array, so parity proves nothing of it (a blank or wiped "
                   "disk in a member's place?).\n";
        }
        for (const auto& [m, of] : verdict.copies) {
            out << shown(m) << " (disk " << m << ") holds the same bytes as " << shown(of)
                << " (disk " << of
                << ") wherever the members hold data: one member given twice, or two copies of "
                   "one disk; a member XORed with its copy is zeros, so parity proves nothing "
                   "of either.\n";
        }
        // Follows the same order of cases as the name in Judge, so text and JSON give the same
        // verdict. Testing the start before the proof changes nothing: a proved tally has agreeing
        // stripes and none that disagree, so its start holds.
        if (found && !verdict.startHolds) {
            out << (witnessed ? "No start holds: after where parity's agreement begins, most "
                                "stripes with data disagree: these members are not one "
                                "consistent array, or one of them is damaged throughout.\n"
                              : "No start holds: parity's agreement rests on members that "
                                "prove nothing.\n");
        } else if (verdict.proved) {
            out << "Parity agrees: these members belong together, striped from the sector "
                   "above.\n";
        } else if (tally.disagree > 0) {
            out << "Parity disagrees: these members, with this block size and start, are not "
                   "one consistent array, or some of their sectors are damaged.\n";
        } else if (tally.agree == 0) {
            // No stripe disagrees at this point, so zero agreeing stripes means that none held
            // data.
            out << "Every stripe is zeros: parity proves nothing here.\n";
        } else {
            // Reached only if stripes with data agree and none disagrees, yet the proof failed.
            // That leaves a blank or copied member as the cause, so the members named above do
            // exist.
            out << "Parity agrees where the members hold data, but that proves nothing of the "
                   "members named above.\n";
        }
        out << kBlockUnknown << '\n';
        out << kOrderUnknown << '\n';
    }
};

} // namespace

// The object is made on the first call and lives until the program ends, so the returned reference
// stays valid and the caller must not delete it. Making it inside the function avoids any
// dependence on the order in which globals of different source files are set up.
const Command& TheCheckCommand() {
    static const CheckCommand command;
    return command;
}
