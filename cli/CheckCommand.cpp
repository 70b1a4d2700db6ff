// check: proof by parity that members belong together and where their striped area is. The
// XOR of a stripe's blocks is zero whatever the order, so the answer needs only the block
// size, the start and the members, and it says nothing of the order.
#include <algorithm>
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
#include "cli/MemberFiles.h"
#include "cli/Progress.h"
#include "cli/Text.h"
#include "engine/array/ParityCheck.h"
#include "engine/output/Output.h"
#include "engine/volumesystems/MdArea.h"

namespace {

// Disagreeing stripes described in full; the rest are counted.
constexpr std::size_t kDescribed = 10;

const char* const kOrderUnknown =
    "Parity cannot tell the members' order, the rotation or the data order: the XOR of a "
    "stripe is the same whatever they are.";
const char* const kBlockUnknown =
    "Parity cannot tell the block size: the XOR holds sector by sector, so any multiple or "
    "divisor of the true block size agrees alike. detect finds it from the filesystem, or "
    "solve from where one parity block begins and ends (MEMBER=FIRST-LAST).";
const char* const kWhichUnknown =
    "Parity alone cannot tell which member holds the wrong bytes: any one of them, its bytes "
    "XORed with the last line, would make the stripe agree.";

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
    if (!request.placementGiven) {
        return "";
    }
    const auto block = request.layout.VolumeBlockAt(stripe, disk);
    return block ? "data block " + std::to_string(*block) : std::string("parity");
}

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
    return Json{{"stripe", d.stripe},
                {"member_sector", d.memberSectors.front()},
                {"sector_in_block", d.sectorInBlock},
                {"sectors", d.sectors},
                {"first_byte", d.firstByte},
                {"bytes", d.bytes},
                {"xor", Hex(d.syndrome)},
                {"members", std::move(members)}};
}

void PrintDisagreement(std::ostream& out, const LayoutRequest& request, const Disagreement& d) {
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

Verdict Judge(const ParityTally& tally, bool startSearched) {
    Verdict v;
    const std::int64_t withData = tally.agree + tally.disagree;
    for (std::size_t m = 0; m < tally.holdsData.size(); ++m) {
        if (withData > 0 && !tally.holdsData[m]) {
            v.blank.push_back(m);
        } else if (tally.sameAs[m] != m) {
            v.copies.emplace_back(m, tally.sameAs[m]);
        }
    }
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
    const bool witnessed = v.blank.empty() && v.copies.empty();
    v.startHolds = !startSearched || (witnessed && tally.agree > tally.disagree);
    v.proved = witnessed && tally.disagree == 0 && tally.agree > 0;
    v.name = v.proved             ? "agree"
             : !v.startHolds      ? "no_start"
             : tally.disagree > 0 ? "disagree"
             : withData == 0      ? "no_data"
                                  : "unproved";
    return v;
}

std::string Percent(std::int64_t part, std::int64_t whole) {
    if (whole <= 0 || part <= 0) {
        return "0 %";
    }
    const std::int64_t percent = part * 100 / whole;
    return percent == 0 ? "under 1 %" : std::to_string(percent) + " %";
}

Json MdJson(const MdReading& md, const LayoutRequest& request) {
    if (md.sentence.empty()) {
        return Json(nullptr);
    }
    if (!md.area) {
        return Json{{"agree", false},         {"version", nullptr}, {"starts", nullptr},
                    {"sectors", nullptr},     {"chunk", nullptr},   {"layout", nullptr},
                    {"start_differs", false}, {"says", md.sentence}};
    }
    const MdArea& area = *md.area;
    bool differs = false;
    for (std::size_t d = 0; d < area.starts.size(); ++d) {
        differs = differs || request.layout.Start(static_cast<std::int64_t>(d)) != area.starts[d];
    }
    return Json{{"agree", true},
                {"version", area.version},
                {"starts", area.starts},
                {"sectors", area.bytes.front() / 512},
                {"chunk", area.superblock.chunkBytes / 512},
                {"layout", MdLayoutName(area.superblock.layout)},
                {"start_differs", differs},
                {"says", md.sentence}};
}

class CheckCommand final : public Command {
public:
    std::string_view Name() const override { return "check"; }
    std::string_view Summary() const override {
        return "proof by parity that members belong together, and where they are striped";
    }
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
RAID 5 set, check reads md's data area: from its data offset (unless --start says otherwise)
to the size the array uses. Members are only ever read.
  MEMBER            an image file, a block device or an EWF image (.E01), in disk order;
                    LABEL=PATH names it (a disk's serial, say)
  --block B         the block size in sectors of 512 bytes
  --start S         where the striped area begins on each member (sectors); a list gives
                    each member its own. Without it, md's data offset, else check finds
                    where agreement begins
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
Exit status: 0 when parity proves the members belong together (every stripe with data
agrees, and every member holds data that no other member copies), 1 otherwise or when a
member cannot be read, 2 for a malformed command.
)";
    }
    CommandOptions Options() const override {
        CommandOptions accepted{{}, {"--json", "--short-as-zeros"}};
        AddLayoutOptions(accepted);
        return accepted;
    }

    int Run(const Arguments& arguments, CommandIo& io) const override {
        if (arguments.Positional().empty()) {
            throw UsageError{"check needs the members: MEMBER..."};
        }
        LayoutRequest request =
            ReadLayout(arguments, arguments.Positional(), {false, true, "check"});
        for (const MemberWord& member : request.members) {
            if (member.Missing()) {
                throw InputError{"check needs every member: with one missing, parity has "
                                 "nothing to be checked against"};
            }
        }
        const OpenedMembers members = OpenMembers(request.members);
        const bool shortAsZeros = arguments.Has("--short-as-zeros");
        CatchInterrupts();
        const auto keepGoing = [&](ProgressLine& line) {
            return [&line](std::uint64_t done, std::uint64_t total) {
                line.Update(done, total);
                return !Interrupted();
            };
        };
        std::optional<StartRange> found;
        MdReading md;
        ParityTally tally;
        try {
            md = ReadMdArea(members.Set());
            if (md.area && !request.startGiven) {
                request.layout.starts = md.area->starts;
                if (std::all_of(md.area->starts.begin(), md.area->starts.end(),
                                [&](std::int64_t s) { return s == md.area->starts.front(); })) {
                    request.layout.starts = {md.area->starts.front()};
                }
            } else if (!request.startGiven) {
                ProgressLine line(io.err, io.errIsTerminal, "finding the start");
                found = FindStart(members.Set(), shortAsZeros, keepGoing(line));
                if (!found) {
                    throw InputError{"no start found: after the last sector where the members "
                                     "disagree, no sector with data agrees by parity (they are "
                                     "not the members of one array with parity, one of them is "
                                     "wrong, or they hold only zeros there); --start checks a "
                                     "start you know"};
                }
                request.layout.starts = {found->chosen};
            }
            const std::int64_t stripes =
                md.area ? StripesInMdArea(request.layout, *md.area, members.Set(), shortAsZeros)
                        : CountStripes(request.layout, members.Set(), shortAsZeros);
            ProgressLine line(io.err, io.errIsTerminal, "checking");
            tally =
                CheckParity(request.layout, members.Set(), stripes, kDescribed, keepGoing(line));
        } catch (const ImageError& e) {
            ReportImageError(e);
        } catch (const CheckStopped&) {
            throw InputError{"check interrupted: no answer"};
        }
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
        return verdict.proved ? kExitOk : kExitCalculation;
    }

private:
    static void PrintReport(std::ostream& out, const LayoutRequest& request,
                            const std::optional<StartRange>& found, const MdReading& md,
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
        if (!md.sentence.empty()) {
            out << "  " << md.sentence << '\n';
        }
        if (md.area) {
            const MdArea& area = *md.area;
            bool differs = false;
            for (std::size_t d = 0; d < area.starts.size(); ++d) {
                differs = differs || layout.Start(static_cast<std::int64_t>(d)) != area.starts[d];
            }
            if (differs) {
                const bool one = std::all_of(area.starts.begin(), area.starts.end(),
                                             [&](std::int64_t s) { return s == area.starts[0]; });
                out << "  md says the data begins elsewhere (sector "
                    << (one ? std::to_string(area.starts[0]) : NumberList(area.starts))
                    << "): the start given is used, and md's end is kept\n";
            } else {
                out << "  md's data area is used: from its data offset to its end\n";
            }
            const auto chunk = static_cast<std::int64_t>(area.superblock.chunkBytes / 512);
            if (chunk != layout.block) {
                out << "  md says blocks of " << chunk << " sectors, not " << layout.block << '\n';
            }
        }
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
                out << "  found by parity: the members "
                    << (found->low > 0
                            ? "disagree up to sector " + std::to_string(found->low - 1) + " and "
                            : std::string())
                    << "agree from sector " << found->high
                    << " on, with zeros between; parity cannot tell where in " << found->low << "-"
                    << found->high << " the area begins: " << found->chosen
                    << " is the roundest (--start decides)";
            }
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
            out << "Every stripe is zeros: parity proves nothing here.\n";
        } else {
            out << "Parity agrees where the members hold data, but that proves nothing of the "
                   "members named above.\n";
        }
        out << kBlockUnknown << '\n';
        out << kOrderUnknown << '\n';
    }
};

} // namespace

const Command& TheCheckCommand() {
    static const CheckCommand command;
    return command;
}
