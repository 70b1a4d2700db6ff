// map: the layout as rows of stripes by disks, to hold against what a disk editor shows.
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "calc/RaidLayout.h"
#include "cli/Command.h"
#include "cli/Errors.h"
#include "cli/Text.h"

namespace {

// The default view is one cycle of the rotation: disks rows of disks blocks, 16 times as many
// rows with --hp. The limits let every default view through.
constexpr std::int64_t kMostDisks = 1024;
constexpr std::int64_t kMostDisksHp = 256;
constexpr std::int64_t kMostBlocks = kMostDisks * kMostDisks;
constexpr std::int64_t kMostRows = 100000;

class MapCommand final : public Command {
public:
    std::string_view Name() const override { return "map"; }
    std::string_view Summary() const override {
        return "the layout as rows of stripes by disks: parity P, data blocks numbered";
    }
    std::string_view Help() const override {
        return R"(Usage: tarnovex-cli map --block B --disks N --rotation left|right --data asymmetric|symmetric [--hp] [--rows K] [--start S] [--json]

The layout as a table: one row per stripe with its sectors on each member, one column per
disk; P marks the parity block and the data blocks are numbered over the whole array.
  --rotation  left: parity moves from the last disk towards the first; right: the reverse
  --data      asymmetric: data fills the disks from the first, skipping parity; symmetric:
              data starts on the disk after the parity disk and wraps round
  --hp        the HP-RAID layout: parity moves every run of 16 stripes
  --disks     2 to 1024 (to 256 with --hp)
  --rows K    how many stripes (default: one full cycle of the rotation; at most 100000,
              and at most 1048576 blocks in all)
  --start S   the sector where the striped area begins (default 0)
)";
    }
    CommandOptions Options() const override {
        return {{"--block", "--disks", "--rotation", "--data", "--rows", "--start"},
                {"--hp", "--json"}};
    }

    int Run(const Arguments& arguments, CommandIo& io) const override {
        if (!arguments.Positional().empty()) {
            throw UsageError{"map takes options only, found " +
                             Quote(arguments.Positional().front())};
        }
        const std::string rotationName = RequiredValue(arguments, "--rotation");
        const std::string dataName = RequiredValue(arguments, "--data");
        const std::string blockText = RequiredValue(arguments, "--block");
        const std::string disksText = RequiredValue(arguments, "--disks");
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
        if (disks > mostDisks) {
            throw InputError{"the map shows at most " + std::to_string(mostDisks) + " disks" +
                             (layout == ParityLayout::Hp ? " with --hp" : "") + ", found " +
                             disksText};
        }
        const std::int64_t start =
            ReadWideOption(arguments, "--start", 0, "the start sector").value_or(0);
        const std::int64_t cycle = disks * BlocksPerUnit(layout);
        const std::int64_t rows =
            ReadWideOption(arguments, "--rows", 1, "the number of rows").value_or(cycle);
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
            const std::int64_t last = first + (block - 1); // at most 2^63 - 1
            std::vector<std::string> cells = {std::to_string(stripe),
                                              std::to_string(first) + "-" + std::to_string(last)};
            Json data = Json::array();
            std::int64_t parityDisk = 0;
            for (std::int64_t d = 0; d < disks; ++d) {
                const auto number = DataBlockAt(stripe, d, disks, rotation, order, layout);
                if (json) {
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
};

} // namespace

const Command& TheMapCommand() {
    static const MapCommand command;
    return command;
}
