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
#include <vector>

#include "cli/Command.h"
#include "cli/Errors.h"
#include "cli/LayoutOptions.h"
#include "cli/MemberFiles.h"
#include "cli/Text.h"
#include "cli/images/Output.h"
#include "cli/images/ParityCheck.h"
#include "cli/images/Progress.h"

namespace {

// Disagreeing stripes described in full; the rest are counted.
constexpr std::size_t kDescribed = 10;

const char* const kOrderUnknown =
    "Parity cannot tell the members' order, the rotation or the data order: the XOR of a "
    "stripe is the same whatever they are.";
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
member holds there. Parity proves which members belong together and where the striped area
is; it cannot tell their order, the rotation or the data order, which check does not need.
Members are only ever read.
  MEMBER            an image file, a block device or an EWF image (.E01), in disk order;
                    LABEL=PATH names it (a disk's serial, say)
  --block B         the block size in sectors of 512 bytes
  --start S         where the striped area begins on each member (sectors); a list gives
                    each member its own. Without it, check finds where agreement begins
  --disks N         the number of disks (default: the members given)
  --layout NAME|FILE, --rotation, --data, --delay, --hp
                    the rest of the layout, as assemble takes it: not needed, but with it
                    check says what each member holds where stripes disagree
  --short-as-zeros  a member shorter than the others reads as zeros past its end
  --json            {"command": "check", "layout": ..., "start_found": ..., ...}
Exit status: 0 when every stripe that is not all zeros agrees, 1 when some disagree or a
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
        LayoutRequest request = ReadLayout(arguments, arguments.Positional(), {false, true});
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
        ParityTally tally;
        try {
            if (!request.startGiven) {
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
            const std::int64_t stripes = CountStripes(request.layout, members.Set(), shortAsZeros);
            ProgressLine line(io.err, io.errIsTerminal, "checking");
            tally =
                CheckParity(request.layout, members.Set(), stripes, kDescribed, keepGoing(line));
        } catch (const ImageError& e) {
            ReportImageError(e);
        } catch (const CheckStopped&) {
            throw InputError{"check interrupted: no answer"};
        }

        if (arguments.Has("--json")) {
            Json disagreements = Json::array();
            for (const Disagreement& d : tally.disagreements) {
                disagreements.push_back(DisagreementJson(request, d));
            }
            WriteJson(io.out, Json{{"command", "check"},
                                   {"layout", LayoutJson(request)},
                                   {"start_found", found.has_value()},
                                   {"start_range",
                                    found ? Json::array({found->low, found->high}) : Json(nullptr)},
                                   {"stripes", tally.stripes},
                                   {"agree", tally.agree},
                                   {"zero", tally.zero},
                                   {"disagree", tally.disagree},
                                   {"disagreements", std::move(disagreements)}});
        } else {
            PrintReport(io.out, request, found, tally);
        }
        return tally.disagree == 0 ? kExitOk : kExitCalculation;
    }

private:
    static void PrintReport(std::ostream& out, const LayoutRequest& request,
                            const std::optional<StartRange>& found, const ParityTally& tally) {
        const ArrayLayout& layout = request.layout;
        out << request.members.size() << " members, blocks of " << layout.block
            << " sectors, striped area from sector ";
        if (layout.starts.size() == 1) {
            out << layout.starts.front();
        } else {
            out << NumberList(layout.starts) << " (disk 0 first)";
        }
        out << '\n';
        if (found) {
            if (found->low == found->high) {
                out << "  found by parity: the members agree from sector " << found->high
                    << ", and disagree just before it\n";
            } else {
                out << "  found by parity: the members "
                    << (found->low > 0
                            ? "disagree up to sector " + std::to_string(found->low - 1) + " and "
                            : std::string())
                    << "agree from sector " << found->high
                    << " on, with zeros between; parity cannot tell where in " << found->low << "-"
                    << found->high << " the area begins: " << found->chosen
                    << " is the roundest (--start decides)\n";
            }
        }
        out << "Stripes: " << tally.stripes << "; " << tally.agree << " agree, " << tally.zero
            << " all zeros (they prove nothing), " << tally.disagree << " disagree\n";
        if (!tally.disagreements.empty()) {
            out << '\n';
            PrintDisagreement(out, request, tally.disagreements.front());
            out << kWhichUnknown << '\n';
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
        if (tally.disagree > 0) {
            out << "Parity disagrees: these members, with this block size and start, are not "
                   "one consistent array, or some of their sectors are damaged.\n";
        } else if (tally.agree == 0) {
            out << "Every stripe is zeros: parity proves nothing here.\n";
        } else {
            out << "Parity agrees: these members belong together, striped from the sector "
                   "above.\n";
        }
        out << kOrderUnknown << '\n';
    }
};

} // namespace

const Command& TheCheckCommand() {
    static const CheckCommand command;
    return command;
}
