// map: the layout as rows of stripes by disks, to hold against what a disk editor shows.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "calc/ArrayLayout.h"
#include "calc/LayoutNames.h"
#include "calc/RaidLayout.h"
#include "cli/Command.h"
#include "cli/Errors.h"
#include "cli/LayoutOptions.h"
#include "cli/Text.h"

namespace {

// The default view is one cycle of the rotation: disks rows of disks blocks, 16 times as many
// rows with --hp. The limits let every default view through.
constexpr std::int64_t kMostDisks = 1024;
// With --hp each disk adds 16 rows to the cycle, so 256 disks give 4096 rows of 256 blocks,
// exactly the 1048576 blocks of kMostBlocks. Raising one of these limits means working out that
// product again.
constexpr std::int64_t kMostDisksHp = 256;
constexpr std::int64_t kMostBlocks = kMostDisks * kMostDisks;
// The row limit is the tighter one up to 10 disks (10 * 100000 blocks is under kMostBlocks); from
// 11 disks on the block limit is reached first.
constexpr std::int64_t kMostRows = 100000;

// The rows that show a level whole: one cycle of parity, one row per disk for stripes and
// mirrors, two groups of offset copies, every section of far copies, the longest member of
// a span. Nothing when a long parity delay makes the cycle longer than 64 bits count.
std::optional<std::int64_t> NaturalRows(const ArrayLayout& layout) {
    std::int64_t rows = 0;
    switch (layout.level) {
    case RaidLevel::Raid5:
    case RaidLevel::Raid6: {
        // With Q fixed on the last disk, P rotates over the others only, so the cycle is one disk
        // shorter: 5 disks with a delay of 16 repeat after 4 * 16 = 64 rows, not 80.
        const std::int64_t ring = layout.level == RaidLevel::Raid6 && layout.qOnLastDisk
                                      ? layout.disks - 1
                                      : layout.disks;
        // The builtin stores the product in rows and returns true when it does not fit, so an
        // overflowed count is never returned; the caller then falls back to the most rows it can
        // show.
        if (__builtin_mul_overflow(ring, layout.delay, &rows)) {
            return std::nullopt;
        }
        return rows;
    }
    case RaidLevel::Raid0:
    case RaidLevel::Raid1:
        return layout.disks;
    case RaidLevel::Raid10:
        // Far copies lie whole sections further down each member, so a view shorter than all the
        // sections would leave out some copies of the first chunks.
        if (layout.arrangement == CopyArrangement::Far) {
            return layout.FarSectionRows() * layout.copies;
        }
        return layout.arrangement == CopyArrangement::Offset ? 2 * layout.copies : layout.disks;
    case RaidLevel::Span:
        break;
    }
    // Only a span gets here, and it must have at least one size, since the iterator is
    // dereferenced unchecked. The division drops a partial last block: sizes of 1000 and 2048
    // sectors with blocks of 128 give 2048 / 128 = 16 rows.
    return *std::max_element(layout.sizes.begin(), layout.sizes.end()) / layout.block;
}

// The switch has no default, and an unused block leaves it to reach the dash at the end. CellJson
// follows the same cases, so a new role needs a place in both.
std::string CellText(const BlockContent& content) {
    switch (content.role) {
    case BlockRole::Data:
        return std::to_string(content.chunk);
    case BlockRole::P:
        return "P";
    case BlockRole::Q:
        return "Q";
    case BlockRole::Unused:
        break;
    }
    return "-";
}

// The JSON type tells the cells apart: a number is a chunk, a string is parity, null is a block
// beyond the volume. In the RAID 5 drawing of Run, null stands for the parity block instead.
Json CellJson(const BlockContent& content) {
    switch (content.role) {
    case BlockRole::Data:
        return content.chunk;
    case BlockRole::P:
        return "P";
    case BlockRole::Q:
        return "Q";
    case BlockRole::Unused:
        break;
    }
    return nullptr;
}

// Whether the options ask for more than map's RAID 5 drawing from --rotation and --data.
bool DescribesALevel(const Arguments& arguments) {
    // An option in this list also changes the shape of the JSON: Run itself writes "stripes" with
    // "parity_disk" and "data", RunLevel writes "rows" with "blocks". --hp, --rows and --start are
    // not listed, so alone they keep the RAID 5 form.
    for (const char* option :
         {"--level", "--layout", "--copies", "--arrangement", "--sizes", "--delay"}) {
        if (arguments.Value(option) != nullptr) {
            return true;
        }
    }
    return false;
}

// Draws the map from the options alone and reads no member. Run handles the plain RAID 5 form
// itself and hands every other description to RunLevel. The class has no fields, so one constant
// object can serve every call.
class MapCommand final : public Command {
public:
    std::string_view Name() const override { return "map"; }
    std::string_view Summary() const override {
        return "the layout of any level as rows by disks: P and Q, chunks numbered";
    }
    // The limits on disks, rows and blocks are written out as numbers in this text, so a change to
    // the kMost constants has to be made here too.
    std::string_view Help() const override {
        return R"(Usage: tarnovex-cli map --block B --disks N --rotation left|right --data asymmetric|symmetric [--hp] [--rows K] [--start S] [--json]
       tarnovex-cli map --level 0|1|10|5|6|linear --block B --disks N [LEVEL'S OPTIONS] [--rows K] [--start S] [--json]
       tarnovex-cli map --layout NAME|FILE --block B --disks N [--rows K] [--start S] [--json]

The layout as a table: one row per stripe with its sectors on each member, one column per
disk; P marks the parity block (Q RAID 6's second one), the data blocks (chunks) are
numbered over the whole volume, every copy of a mirrored chunk under its number, and - marks
a block beyond the volume.
  --rotation  left: parity moves from the last disk towards the first; right: the reverse;
              parity-first, parity-last (with --level or --layout)
  --data      asymmetric: data fills the disks from the first, skipping parity; symmetric:
              data starts on the disk after the parity disk and wraps round
  --hp        the HP-RAID layout: parity moves every run of 16 stripes
  --disks     2 to 1024 (to 256 with --hp)
  --rows K    how many stripes (default: one full cycle of the rotation; at most 100000,
              and at most 1048576 blocks in all)
  --start S   the sector where the striped area begins (default 0)
  --level     0: chunk c on disk c mod N; 1: every disk holds the whole volume; 10: copies
              of each chunk (--copies, --arrangement); 5 (the default); 6: P and Q
              (--rotation and --data, or --layout NAME); linear: the members one after the
              other (--sizes)
  --copies    RAID 10's copies of each chunk, 2 to the disks (default 2)
  --arrangement  RAID 10's copies near (side by side), far (in later sections of every
              member: needs --sizes) or offset (in the rows just after); default near
  --sizes     each member's data area in sectors, comma-separated (one value: every member)
  --delay D   parity stays on one disk for D stripes (RAID 5 and 6)
  --layout    md's name: left-symmetric, ls, left-asymmetric, la, right-symmetric, rs,
              right-asymmetric, ra, parity-first, parity-last; RAID 6's left-symmetric-6,
              left-asymmetric-6, right-symmetric-6, right-asymmetric-6, parity-first-6;
              RAID 10's n2, f2, o2, n3, ...; or a layout file as solve and check write it
              ("level" absent: RAID 5)
)";
    }
    CommandOptions Options() const override {
        // The first list holds the options that take a value, read with Value or the Read helpers;
        // the second holds the flags, asked for with Has.
        return {{"--block", "--disks", "--rotation", "--data", "--rows", "--start", "--level",
                 "--layout", "--copies", "--arrangement", "--sizes", "--delay"},
                {"--hp", "--json"}};
    }

    int Run(const Arguments& arguments, CommandIo& io) const override {
        if (!arguments.Positional().empty()) {
            throw UsageError{"map takes options only, found " +
                             Quote(arguments.Positional().front())};
        }
        // This comes before the required options are fetched, because a level or a layout name can
        // make --rotation and --data needless.
        if (DescribesALevel(arguments)) {
            return RunLevel(arguments, io);
        }
        const std::string rotationName = RequiredValue(arguments, "--rotation");
        const std::string dataName = RequiredValue(arguments, "--data");
        const std::string blockText = RequiredValue(arguments, "--block");
        const std::string disksText = RequiredValue(arguments, "--disks");
        // Only the two rotating placements are accepted on this path; parity-first and parity-last
        // need --level or --layout. The checks also let the conditionals below take any other word
        // as right or symmetric.
        if (rotationName != "left" && rotationName != "right") {
            throw UsageError{"--rotation is left or right, found " + Quote(rotationName)};
        }
        if (dataName != "asymmetric" && dataName != "symmetric") {
            throw UsageError{"--data is asymmetric or symmetric, found " + Quote(dataName)};
        }
        const Rotation rotation = rotationName == "left" ? Rotation::Left : Rotation::Right;
        const DataOrder order =
            dataName == "asymmetric" ? DataOrder::Asymmetric : DataOrder::Symmetric;
        const ParityLayout layout =
            arguments.Has("--hp") ? ParityLayout::Hp : ParityLayout::Ordinary;
        const std::int64_t block = ReadWide(blockText, 1, "the block size");
        const std::int64_t disks = ReadWide(disksText, 2, "the number of disks");
        const std::int64_t mostDisks = layout == ParityLayout::Hp ? kMostDisksHp : kMostDisks;
        // Checked before the cycle is computed, so that the multiplication by the blocks per unit
        // works on a small number of disks.
        if (disks > mostDisks) {
            throw InputError{"the map shows at most " + std::to_string(mostDisks) + " disks" +
                             (layout == ParityLayout::Hp ? " with --hp" : "") + ", found " +
                             disksText};
        }
        const std::int64_t start =
            ReadWideOption(arguments, "--start", 0, "the start sector").value_or(0);
        // The default number of rows: 4 disks give 4 rows, or 64 with --hp.
        const std::int64_t cycle = disks * BlocksPerUnit(layout);
        const std::int64_t rows =
            ReadWideOption(arguments, "--rows", 1, "the number of rows").value_or(cycle);
        // The row limit has to come before the block limit: with at most 100000 rows and 1024
        // disks, rows * disks stays near 10^8 and cannot overflow.
        if (rows > kMostRows) {
            throw InputError{"the map shows at most " + std::to_string(kMostRows) +
                             " rows, found " + std::to_string(rows)};
        }
        if (rows * disks > kMostBlocks) {
            throw InputError{"the map shows at most " + std::to_string(kMostBlocks) +
                             " blocks, found " + std::to_string(rows * disks)};
        }
        constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
        // The last stripe ends on sector start + rows * block - 1, at most 2^63 - 1.
        const std::uint64_t room = static_cast<std::uint64_t>(kLast - start) + 1;
        // Dividing the room avoids rows * block, which could overflow. The room is unsigned
        // because a start of 0 leaves 2^63 sectors, one more than the signed type holds. With
        // blocks of 2^62 sectors that gives 2 rows, and a third is refused.
        if (static_cast<std::uint64_t>(rows) > room / static_cast<std::uint64_t>(block)) {
            throw InputError{"the map would run past sector 2^63-1"};
        }

        Json stripes = Json::array();
        std::vector<std::vector<std::string>> table;
        std::vector<std::string> head = {"stripe", "sectors"};
        for (std::int64_t d = 0; d < disks; ++d) {
            head.push_back("disk " + std::to_string(d));
        }
        table.push_back(std::move(head));
        const bool json = arguments.Has("--json");
        for (std::int64_t stripe = 0; stripe < rows; ++stripe) {
            const std::int64_t first = start + stripe * block;
            // The parentheses matter: when the last stripe ends on sector 2^63 - 1, first + block
            // would overflow before the 1 is taken off.
            const std::int64_t last = first + (block - 1); // at most 2^63 - 1
            std::vector<std::string> cells = {std::to_string(stripe),
                                              std::to_string(first) + "-" + std::to_string(last)};
            Json data = Json::array();
            std::int64_t parityDisk = 0;
            for (std::int64_t d = 0; d < disks; ++d) {
                // An empty result means that disk d holds the stripe's parity; that is how
                // parityDisk is found below.
                const auto number = DataBlockAt(stripe, d, disks, rotation, order, layout);
                if (json) {
                    // The parity disk keeps its place as null, so an index into "data" is the disk
                    // number. Both arms are made Json to give the conditional one type.
                    data.push_back(number ? Json(*number) : Json(nullptr));
                } else {
                    cells.push_back(number ? std::to_string(*number) : "P");
                }
                if (!number) {
                    parityDisk = d;
                }
            }
            if (json) {
                stripes.push_back(Json{{"stripe", stripe},
                                       {"first_sector", first},
                                       {"last_sector", last},
                                       {"parity_disk", parityDisk},
                                       {"data", std::move(data)}});
            } else {
                table.push_back(std::move(cells));
            }
        }
        // Output starts only after every limit has been checked and all rows are built, so a
        // refused request prints no part of a map.
        if (json) {
            WriteJson(io.out, Json{{"command", "map"},
                                   {"block", block},
                                   {"disks", disks},
                                   {"rotation", rotationName},
                                   {"data", dataName},
                                   {"layout", layout == ParityLayout::Hp ? "hp" : "ordinary"},
                                   {"start", start},
                                   {"stripes", std::move(stripes)}});
        } else {
            PrintTable(io.out, table, "");
        }
        return kExitOk;
    }

private:
    // Any level, described as check and assemble read a layout: each member block's content.
    static int RunLevel(const Arguments& arguments, CommandIo& io) {
        LayoutNeeds needs;
        // Each cell needs its exact content, so the rotation and data order are asked for; no
        // members are, which is why ReadLayout gets an empty list of words.
        needs.placement = true;
        needs.members = false;
        // A layout file or a list of sizes may give the number of members, so --disks is demanded
        // here only when neither option is present; ReadLayout deals with the rest.
        if (arguments.Value("--disks") == nullptr && arguments.Value("--layout") == nullptr &&
            arguments.Value("--sizes") == nullptr) {
            throw UsageError{"--disks N is needed: the number of members"};
        }
        const LayoutRequest request = ReadLayout(arguments, {}, needs);
        const ArrayLayout& layout = request.layout;
        const bool parity = layout.level == RaidLevel::Raid5 || layout.level == RaidLevel::Raid6;
        // A parity delay lengthens the cycle just as --hp does, so the lower limit applies to any
        // delay above 1.
        const std::int64_t mostDisks = layout.delay > 1 ? kMostDisksHp : kMostDisks;
        if (layout.disks > mostDisks) {
            throw InputError{"the map shows at most " + std::to_string(mostDisks) + " disks" +
                             (layout.delay > 1 ? " with a parity delay" : "") + ", found " +
                             std::to_string(layout.disks)};
        }
        const std::optional<std::int64_t> natural = NaturalRows(layout);
        // The most rows both limits allow at this width: 100000 for 4 disks, 4096 for 256, 1024
        // for 1024.
        const std::int64_t fits = std::min(kMostRows, kMostBlocks / layout.disks);
        const auto given = ReadWideOption(arguments, "--rows", 1, "the number of rows");
        // A default is cut to what fits, while a number given with --rows is kept and refused
        // below if too large. With 4 disks and a delay of 65536 the cycle is 262144 rows and
        // 100000 are shown.
        const std::int64_t rows = given.value_or(natural ? std::min(*natural, fits) : fits);
        if (rows > kMostRows) {
            throw InputError{"the map shows at most " + std::to_string(kMostRows) +
                             " rows, found " + std::to_string(rows)};
        }
        if (rows * layout.disks > kMostBlocks) {
            throw InputError{"the map shows at most " + std::to_string(kMostBlocks) +
                             " blocks, found " + std::to_string(rows * layout.disks)};
        }
        // The member that starts furthest in reaches the last sector number first, so checking its
        // start covers the others. There must be at least one start.
        const std::int64_t start = *std::max_element(layout.starts.begin(), layout.starts.end());
        constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
        const std::uint64_t room = static_cast<std::uint64_t>(kLast - start) + 1;
        if (static_cast<std::uint64_t>(rows) > room / static_cast<std::uint64_t>(layout.block)) {
            throw InputError{"the map would run past sector 2^63-1"};
        }
        // One start for every member gives each row its sectors; otherwise they count from
        // each member's own start.
        const bool oneStart = layout.starts.size() == 1;
        std::vector<std::vector<std::string>> table;
        // Only the heading changes with parity; the JSON key is "row" at every level.
        std::vector<std::string> head = {parity ? "stripe" : "row",
                                         oneStart ? "sectors" : "sectors from start"};
        for (std::int64_t d = 0; d < layout.disks; ++d) {
            head.push_back("disk " + std::to_string(d));
        }
        table.push_back(std::move(head));
        const bool json = arguments.Has("--json");
        Json lines = Json::array();
        for (std::int64_t row = 0; row < rows; ++row) {
            // With one start of 2048 and blocks of 128, row 1 covers sectors 2176-2303; with
            // differing starts it reads 128-255, to be added to each member's own start.
            const std::int64_t first = (oneStart ? start : 0) + row * layout.block;
            const std::int64_t last = first + (layout.block - 1);
            std::vector<std::string> cells = {std::to_string(row),
                                              std::to_string(first) + "-" + std::to_string(last)};
            Json blocks = Json::array();
            for (std::int64_t d = 0; d < layout.disks; ++d) {
                const BlockContent content = layout.ContentAt(row, d);
                if (json) {
                    blocks.push_back(CellJson(content));
                } else {
                    cells.push_back(CellText(content));
                }
            }
            if (json) {
                Json line = {{"row", row}};
                // With differing starts no sector number holds for the whole row, so the JSON
                // leaves both fields out, where the table shows relative ones.
                if (oneStart) {
                    line["first_sector"] = first;
                    line["last_sector"] = last;
                }
                line["blocks"] = std::move(blocks);
                lines.push_back(std::move(line));
            } else {
                table.push_back(std::move(cells));
            }
        }
        if (json) {
            Json described = LayoutJson(request);
            // No members were read, so the list LayoutJson writes would say nothing about this
            // map.
            described.erase("members");
            WriteJson(io.out, Json{{"command", "map"},
                                   {"layout", std::move(described)},
                                   {"rows", std::move(lines)}});
        } else {
            io.out << LayoutLine(request) << "\n";
            PrintTable(io.out, table, "");
            // Said only when the default was cut short; whoever gave --rows chose the length. An
            // empty natural means the cycle could not be counted in 64 bits. The JSON form carries
            // no such note.
            if (!given && (!natural || rows < *natural)) {
                io.out << "The first " << rows << " of "
                       << (natural ? std::to_string(*natural) : std::string("more than 2^63"))
                       << " rows: the most the map shows.\n";
            }
        }
        return kExitOk;
    }
};

} // namespace

const Command& TheMapCommand() {
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // callers. MapCommand is local to this file, and other code reaches it through this function
    // as a Command.
    static const MapCommand command;
    return command;
}
