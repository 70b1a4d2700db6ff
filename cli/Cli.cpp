#include "cli/Cli.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "calc/FieldConversion.h"
#include "calc/ParityPosition.h"
#include "calc/ParitySolver.h"
#include "calc/RaidLayout.h"
#include "rtl/SysUtils.h"

namespace {

// ---- Errors

/// The command line is malformed: exit status 2, with the command's usage.
struct UsageError {
    std::string message;
};

/// A number or a combination of numbers cannot be used: exit status 1.
struct InputError {
    std::string message;
};

const char* const kGeneralHelp = R"(Usage: tarnovex-cli COMMAND [ARGUMENTS] [--json]

Commands:
  position  the rotation row of one parity block, as the window computes it
  solve     block size, rotation rows and disk order from parity sightings
  map       the layout as rows of stripes by disks: parity P, data blocks numbered

'tarnovex-cli COMMAND --help' describes a command. Exit status: 0 for an answer, 1 for a
number that cannot be used or sightings that nothing explains, 2 for a malformed command.
)";

const char* const kPositionHelp =
    R"(Usage: tarnovex-cli position BLOCK DISKS PARITY [START] [--hp] [--wide] [--json]

The zero-based row, within one cycle of the parity rotation, of the block that holds sector
PARITY, counting from START (default 0): the window's calculation, bit for bit. Each number
is read as the window reads a field (blanks before it, a sign, decimal or $, 0x hex) into
32 bits, and the arithmetic wraps as the window's does; errors are the window's messages.
  --hp     the HP-RAID layout: parity rotates every run of 16 blocks
  --wide   exact 64-bit sector numbers instead: PARITY and START from 0 to 2^63-1, BLOCK and
           DISKS positive, decimal digits only, no wrap-around
  --json   {"command": "position", "layout": ..., "wide": ..., "position": ...}
)";

const char* const kSolveHelp =
    R"(Usage: tarnovex-cli solve [MEMBER=SECTOR | MEMBER]... [--disks N] [--start S] [--block B] [--json]

From parity blocks seen on the members of an array, finds for the ordinary layout and for the
HP-RAID layout (runs of 16 blocks): the block sizes that explain every sighting (the powers
of two from 1 to 65536 sectors unless --block is given; the largest first, as the best), each
member's row of the parity rotation, and the disk each member is for either rotation:
with left rotation (parity moves from the last disk towards the first) the member in row r
is disk N-1-r, with right rotation disk r. MEMBER is any label (a disk's serial, say); a
member named without a sector takes the one row left, when exactly one is. With no
sightings on the command line, they are read from standard input, one per line ('#' starts
a comment). Sectors are decimal, from 0 to 2^63-1, in exact 64-bit arithmetic.
  --disks N   the number of disks (default: the number of members named)
  --start S   the sector where the striped area begins (default 0)
  --block B   try only this block size
  --json      the answer as JSON (see the README)
Sightings that no block size explains are reported with the sightings that clash (exit 1).
)";

const char* const kMapHelp =
    R"(Usage: tarnovex-cli map --block B --disks N --rotation left|right --data asymmetric|symmetric [--hp] [--rows K] [--start S] [--json]

The layout as a table: one row per stripe with its sectors on each member, one column per
disk; P marks the parity block and the data blocks are numbered over the whole array.
  --rotation  left: parity moves from the last disk towards the first; right: the reverse
  --data      asymmetric: data fills the disks from the first, skipping parity; symmetric:
              data starts on the disk after the parity disk and wraps round
  --hp        the HP-RAID layout: parity moves every run of 16 stripes
  --rows K    how many stripes (default: one full cycle of the rotation; at most 100000)
  --start S   the sector where the striped area begins (default 0)
)";

// ---- Reading the command line

struct CommandLine {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values; // --name VALUE or --name=VALUE
    std::vector<std::string> flags;            // --name
    bool Has(const std::string& flag) const {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    }
};

// Reads options and positional arguments. With `numbersFirst`, a word that looks like an
// option but is none is positional: the window's grammar decides what it is.
CommandLine ReadCommandLine(const std::vector<std::string>& args, std::size_t from,
                            const std::vector<std::string>& valueOptions,
                            const std::vector<std::string>& flagOptions,
                            bool numbersFirst = false) {
    CommandLine line;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
            if (arg == "-h") {
                line.flags.push_back("--help");
            } else {
                line.positional.push_back(arg);
            }
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (std::find(valueOptions.begin(), valueOptions.end(), name) != valueOptions.end()) {
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                throw UsageError{name + " needs a value"};
            }
            if (!line.values.emplace(name, value).second) {
                throw UsageError{name + " is given twice"};
            }
        } else if (equals == std::string::npos &&
                   std::find(flagOptions.begin(), flagOptions.end(), name) != flagOptions.end()) {
            line.flags.push_back(name);
        } else if (numbersFirst) {
            line.positional.push_back(arg);
        } else {
            throw UsageError{"unknown option '" + arg + "'"};
        }
    }
    return line;
}

// A whole number written in decimal digits alone, within [least, 2^63 - 1].
std::int64_t ReadWide(const std::string& text, std::int64_t least, const std::string& what) {
    const std::string invalid = Utf16ToUtf8(InvalidIntegerMessage(Utf8ToUtf16Lossy(text)));
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw InputError{invalid};
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw InputError{invalid};
    }
    const auto number = static_cast<std::int64_t>(value);
    if (number < least) {
        throw InputError{what + " must be at least " + std::to_string(least) + ", found " + text};
    }
    return number;
}

std::optional<std::int64_t> ReadWideOption(const CommandLine& line, const std::string& name,
                                           std::int64_t least, const std::string& what) {
    const auto it = line.values.find(name);
    if (it == line.values.end()) {
        return std::nullopt;
    }
    return ReadWide(it->second, least, what);
}

std::string Required(const CommandLine& line, const std::string& name) {
    const auto it = line.values.find(name);
    if (it == line.values.end()) {
        throw UsageError{name + " is required"};
    }
    return it->second;
}

// ---- Writing

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static const char* const hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    // Bytes that are not UTF-8 stay as they are: JSON readers see them as the input's.
    return out + "\"";
}

std::string JsonNumber(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

/// Prints rows of cells in columns as wide as their widest cell (counted in code points).
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                const std::string& indent) {
    const auto width = [](const std::string& cell) {
        return static_cast<std::size_t>(std::count_if(cell.begin(), cell.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], width(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line = indent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - width(row[i]) + 2, ' ');
            }
        }
        out << line << '\n';
    }
}

std::string LayoutName(ParityLayout layout) {
    return layout == ParityLayout::Hp ? "hp" : "ordinary";
}

std::string LayoutTitle(ParityLayout layout) {
    return layout == ParityLayout::Hp ? "HP-RAID layout (parity moves every 16 blocks)"
                                      : "Ordinary layout (parity moves every block)";
}

// ---- position

int Position(const std::vector<std::string>& args, std::ostream& out) {
    const CommandLine line =
        ReadCommandLine(args, 1, {}, {"--hp", "--wide", "--json", "--help"}, true);
    if (line.Has("--help")) {
        out << kPositionHelp;
        return kExitOk;
    }
    if (line.positional.size() < 3 || line.positional.size() > 4) {
        throw UsageError{"position takes BLOCK DISKS PARITY and an optional START"};
    }
    const ParityLayout layout = line.Has("--hp") ? ParityLayout::Hp : ParityLayout::Ordinary;
    const auto& p = line.positional;
    std::string shown;
    std::int64_t position = 0;
    if (line.Has("--wide")) {
        const std::int64_t block = ReadWide(p[0], 1, "the block size");
        const std::int64_t disks = ReadWide(p[1], 1, "the number of disks");
        const std::int64_t parity = ReadWide(p[2], 0, "the parity sector");
        const std::int64_t start = p.size() > 3 ? ReadWide(p[3], 0, "the start sector") : 0;
        position = ParityRow(block, disks, parity, start, layout);
        shown = std::to_string(position);
    } else {
        // The window's fields, converted in its order; an error is the window's error.
        const RaidParams params =
            ParseRaidParams(Utf8ToUtf16Lossy(p[0]), Utf8ToUtf16Lossy(p[1]), Utf8ToUtf16Lossy(p[2]),
                            p.size() > 3 ? Utf8ToUtf16Lossy(p[3]) : u"0");
        const std::int32_t result =
            layout == ParityLayout::Hp ? HpRaidPosition(params) : PutongRaidPosition(params);
        position = result;
        shown = Utf16ToUtf8(FormatResult(result));
    }
    if (line.Has("--json")) {
        out << "{\"command\": \"position\", \"layout\": \"" << LayoutName(layout)
            << "\", \"wide\": " << (line.Has("--wide") ? "true" : "false")
            << ", \"position\": " << position << "}\n";
    } else {
        out << shown << '\n';
    }
    return kExitOk;
}

// ---- solve

void ReadSighting(const std::string& text, SolveInput& input) {
    const std::size_t equals = text.rfind('=');
    const std::string member = text.substr(0, equals);
    if (member.empty()) {
        throw InputError{"a sighting needs a member's label before '=': '" + text + "'"};
    }
    if (std::find(input.members.begin(), input.members.end(), member) == input.members.end()) {
        input.members.push_back(member);
    }
    if (equals != std::string::npos) {
        input.sightings.push_back(
            {member, ReadWide(text.substr(equals + 1), 0, "a sighting's sector")});
    }
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string SectorList(const std::vector<std::int64_t>& sectors) {
    std::string list;
    for (const std::int64_t sector : sectors) {
        if (!list.empty()) {
            list += ", ";
        }
        list += std::to_string(sector);
    }
    return list.empty() ? "-" : list;
}

void PrintContradictions(std::ostream& out, const Explanation& e) {
    for (const Contradiction& c : e.contradictions) {
        std::string seen;
        for (std::size_t i = 0; i < c.sightings.size(); ++i) {
            if (i > 0) {
                seen += ", ";
            }
            seen += c.sightings[i].member + "=" + std::to_string(c.sightings[i].sector) + " (row " +
                    std::to_string(c.rows[i]) + ")";
        }
        out << "    "
            << (c.kind == Contradiction::Kind::MemberInTwoRows
                    ? "one member's sightings in different rows: "
                    : "different members in one row: ")
            << seen << '\n';
    }
}

void PrintSolveTable(std::ostream& out, const SolveInput& input,
                     const std::vector<LayoutAnswer>& answers) {
    out << input.disks << " disks, striped area from sector " << input.start << "\n";
    for (const LayoutAnswer& answer : answers) {
        out << '\n' << LayoutTitle(answer.layout) << ":\n";
        if (answer.fits.empty()) {
            out << "  no block size explains every sighting";
            if (answer.nearest) {
                out << "; nearest, " << answer.nearest->block << " sectors:\n";
                PrintContradictions(out, *answer.nearest);
            } else {
                out << '\n';
            }
            continue;
        }
        const Explanation& best = answer.fits.front();
        out << "  block size " << best.block << " sectors";
        if (input.block) {
            out << " (as given)\n";
        } else if (answer.fits.size() == 1) {
            out << " (unique: no other power of two from 1 to " << kLargestBlockTried << " fits)\n";
        } else {
            out << " (not unique:";
            for (const Explanation& fit : answer.fits) {
                out << ' ' << fit.block;
            }
            out << " all fit; the largest is shown; more sightings or --block decide)\n";
        }
        std::vector<std::vector<std::string>> rows = {
            {"member", "sightings", "row", "disk (left)", "disk (right)"}};
        for (const MemberPlace& m : best.members) {
            const auto show = [](const std::optional<std::int64_t>& v) {
                return v ? std::to_string(*v) : std::string("?");
            };
            rows.push_back({m.member, m.inferred ? "none: the one row left" : SectorList(m.sectors),
                            show(m.row), show(m.LeftDisk(input.disks)),
                            show(m.RightDisk(input.disks))});
        }
        PrintTable(out, rows, "  ");
    }
}

std::string ExplanationJson(const Explanation& e, std::int64_t disks) {
    std::ostringstream json;
    json << "{\"block\": " << e.block << ", \"members\": [";
    for (std::size_t i = 0; i < e.members.size(); ++i) {
        const MemberPlace& m = e.members[i];
        json << (i ? ", " : "") << "{\"member\": " << JsonString(m.member) << ", \"sectors\": [";
        for (std::size_t k = 0; k < m.sectors.size(); ++k) {
            json << (k ? ", " : "") << m.sectors[k];
        }
        json << "], \"row\": " << JsonNumber(m.row)
             << ", \"left_disk\": " << JsonNumber(m.LeftDisk(disks))
             << ", \"right_disk\": " << JsonNumber(m.RightDisk(disks))
             << ", \"inferred\": " << (m.inferred ? "true" : "false") << "}";
    }
    json << "], \"contradictions\": [";
    for (std::size_t i = 0; i < e.contradictions.size(); ++i) {
        const Contradiction& c = e.contradictions[i];
        json << (i ? ", " : "") << "{\"kind\": \""
             << (c.kind == Contradiction::Kind::MemberInTwoRows ? "member_in_two_rows"
                                                                : "members_share_a_row")
             << "\", \"sightings\": [";
        for (std::size_t k = 0; k < c.sightings.size(); ++k) {
            json << (k ? ", " : "") << "{\"member\": " << JsonString(c.sightings[k].member)
                 << ", \"sector\": " << c.sightings[k].sector << ", \"row\": " << c.rows[k] << "}";
        }
        json << "]}";
    }
    json << "]}";
    return json.str();
}

void PrintSolveJson(std::ostream& out, const SolveInput& input,
                    const std::vector<LayoutAnswer>& answers) {
    out << "{\"command\": \"solve\", \"disks\": " << input.disks << ", \"start\": " << input.start
        << ", \"block\": " << JsonNumber(input.block) << ", \"layouts\": [";
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const LayoutAnswer& a = answers[i];
        out << (i ? ", " : "") << "{\"layout\": \"" << LayoutName(a.layout)
            << "\", \"blocks_per_unit\": " << BlocksPerUnit(a.layout) << ", \"fits\": [";
        for (std::size_t k = 0; k < a.fits.size(); ++k) {
            out << (k ? ", " : "") << a.fits[k].block;
        }
        out << "], \"unique\": " << (a.fits.size() == 1 ? "true" : "false") << ", \"best\": "
            << (a.fits.empty() ? "null" : ExplanationJson(a.fits.front(), input.disks))
            << ", \"nearest\": " << (a.nearest ? ExplanationJson(*a.nearest, input.disks) : "null")
            << "}";
    }
    out << "]}\n";
}

int Solve(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    const CommandLine line =
        ReadCommandLine(args, 1, {"--disks", "--start", "--block"}, {"--json", "--help"});
    if (line.Has("--help")) {
        out << kSolveHelp;
        return kExitOk;
    }
    SolveInput input;
    for (const std::string& text : line.positional) {
        ReadSighting(text, input);
    }
    if (line.positional.empty()) {
        std::string text;
        std::size_t lines = 0;
        while (std::getline(in, text)) {
            if (++lines > 100000) {
                throw InputError{"more than 100000 lines of sightings"};
            }
            text = Trim(text.substr(0, text.find('#')));
            if (!text.empty()) {
                ReadSighting(text, input);
            }
        }
    }
    if (input.sightings.empty()) {
        throw UsageError{"solve needs at least one sighting MEMBER=SECTOR"};
    }
    input.disks = ReadWideOption(line, "--disks", 2, "the number of disks")
                      .value_or(static_cast<std::int64_t>(input.members.size()));
    input.start = ReadWideOption(line, "--start", 0, "the start sector").value_or(0);
    input.block = ReadWideOption(line, "--block", 1, "the block size");
    if (const auto problem = CheckSolveInput(input)) {
        throw InputError{*problem};
    }
    const std::vector<LayoutAnswer> answers = Solve(input);
    if (line.Has("--json")) {
        PrintSolveJson(out, input, answers);
    } else {
        PrintSolveTable(out, input, answers);
    }
    const bool explained = std::any_of(answers.begin(), answers.end(),
                                       [](const LayoutAnswer& a) { return !a.fits.empty(); });
    return explained ? kExitOk : kExitCalculation;
}

// ---- map

int Map(const std::vector<std::string>& args, std::ostream& out) {
    const CommandLine line = ReadCommandLine(
        args, 1, {"--block", "--disks", "--rotation", "--data", "--rows", "--start"},
        {"--hp", "--json", "--help"});
    if (line.Has("--help")) {
        out << kMapHelp;
        return kExitOk;
    }
    if (!line.positional.empty()) {
        throw UsageError{"map takes options only, found '" + line.positional.front() + "'"};
    }
    const std::string rotationName = Required(line, "--rotation");
    const std::string dataName = Required(line, "--data");
    const std::string blockText = Required(line, "--block");
    const std::string disksText = Required(line, "--disks");
    if (rotationName != "left" && rotationName != "right") {
        throw UsageError{"--rotation is left or right, found '" + rotationName + "'"};
    }
    if (dataName != "asymmetric" && dataName != "symmetric") {
        throw UsageError{"--data is asymmetric or symmetric, found '" + dataName + "'"};
    }
    const Rotation rotation = rotationName == "left" ? Rotation::Left : Rotation::Right;
    const DataOrder order = dataName == "asymmetric" ? DataOrder::Asymmetric : DataOrder::Symmetric;
    const ParityLayout layout = line.Has("--hp") ? ParityLayout::Hp : ParityLayout::Ordinary;
    const std::int64_t block = ReadWide(blockText, 1, "the block size");
    const std::int64_t disks = ReadWide(disksText, 2, "the number of disks");
    if (disks > 1024) {
        throw InputError{"the map shows at most 1024 disks, found " + disksText};
    }
    const std::int64_t start = ReadWideOption(line, "--start", 0, "the start sector").value_or(0);
    const std::int64_t cycle = disks * BlocksPerUnit(layout);
    const std::int64_t rows =
        ReadWideOption(line, "--rows", 1, "the number of rows").value_or(cycle);
    if (rows > 100000) {
        throw InputError{"the map shows at most 100000 rows, found " + std::to_string(rows)};
    }
    if (rows * disks > 1000000) {
        throw InputError{"the map shows at most 1000000 blocks, found " +
                         std::to_string(rows * disks)};
    }
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    // The last stripe ends on sector start + rows * block - 1, at most 2^63 - 1.
    const std::uint64_t room = static_cast<std::uint64_t>(kLast - start) + 1;
    if (static_cast<std::uint64_t>(rows) > room / static_cast<std::uint64_t>(block)) {
        throw InputError{"the map would run past sector 2^63-1"};
    }
    const bool json = line.Has("--json");
    std::vector<std::vector<std::string>> table;
    if (json) {
        out << "{\"command\": \"map\", \"block\": " << block << ", \"disks\": " << disks
            << ", \"rotation\": \"" << rotationName << "\", \"data\": \"" << dataName
            << "\", \"layout\": \"" << LayoutName(layout) << "\", \"start\": " << start
            << ", \"stripes\": [";
    } else {
        std::vector<std::string> head = {"stripe", "sectors"};
        for (std::int64_t d = 0; d < disks; ++d) {
            head.push_back("disk " + std::to_string(d));
        }
        table.push_back(std::move(head));
    }
    for (std::int64_t stripe = 0; stripe < rows; ++stripe) {
        const std::int64_t first = start + stripe * block;
        const std::int64_t last = first + (block - 1); // at most 2^63 - 1: no overflow on the way
        std::vector<std::string> cells = {std::to_string(stripe),
                                          std::to_string(first) + "-" + std::to_string(last)};
        std::string data;
        std::int64_t parityDisk = 0;
        for (std::int64_t d = 0; d < disks; ++d) {
            const auto number = DataBlockAt(stripe, d, disks, rotation, order, layout);
            cells.push_back(number ? std::to_string(*number) : "P");
            if (d > 0) {
                data += ", ";
            }
            data += number ? std::to_string(*number) : std::string("null");
            if (!number) {
                parityDisk = d;
            }
        }
        if (json) {
            out << (stripe ? ", " : "") << "{\"stripe\": " << stripe
                << ", \"first_sector\": " << first << ", \"last_sector\": " << last
                << ", \"parity_disk\": " << parityDisk << ", \"data\": [" << data << "]}";
        } else {
            table.push_back(std::move(cells));
        }
    }
    if (json) {
        out << "]}\n";
    } else {
        PrintTable(out, table, "");
    }
    return kExitOk;
}

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    if (args.empty()) {
        throw UsageError{"a command is needed"};
    }
    const std::string& command = args.front();
    if (command == "--help" || command == "-h" || command == "help") {
        out << kGeneralHelp;
        return kExitOk;
    }
    if (command == "position") {
        return Position(args, out);
    }
    if (command == "solve") {
        return Solve(args, in, out);
    }
    if (command == "map") {
        return Map(args, out);
    }
    throw UsageError{"unknown command '" + command + "'"};
}

} // namespace

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) noexcept {
    try {
        try {
            return Run(args, in, out);
        } catch (const UsageError& e) {
            err << "tarnovex-cli: " << e.message << "\n"
                << "Try 'tarnovex-cli --help'"
                << (args.empty() || args.front().rfind("-", 0) == 0
                        ? ""
                        : " or 'tarnovex-cli " + args.front() + " --help'")
                << ".\n";
            return kExitUsage;
        } catch (const InputError& e) {
            err << Utf16ToUtf8(ErrorMessageText(Utf8ToUtf16Lossy(e.message))) << '\n';
            return kExitCalculation;
        } catch (const Exception& e) {
            // The window's own errors, with its full stop.
            err << Utf16ToUtf8(ErrorMessageText(e.Message())) << '\n';
            return kExitCalculation;
        }
    } catch (...) {
        // Out of memory, or a stream that failed: nothing sensible is left to print.
        return kExitCalculation;
    }
}
