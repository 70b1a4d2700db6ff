// position: the rotation row of one parity block, as the window computes it.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "calc/FieldConversion.h"
#include "calc/ParityPosition.h"
#include "calc/RaidLayout.h"
#include "cli/Command.h"
#include "cli/Errors.h"
#include "cli/Text.h"
#include "rtl/SysUtils.h"

namespace {

// Brings one command-line word from UTF-8 to the UTF-16 string that TryParseFieldInteger reads.
UnicodeString Field(const std::string& text) {
    return Utf8ToUtf16Lossy(text);
}

// These words go out as the "layout" value of the JSON answer, so scripts that read it depend on
// their spelling.
const char* LayoutName(ParityLayout layout) {
    return layout == ParityLayout::Hp ? "hp" : "ordinary";
}

class PositionCommand final : public Command {
public:
    std::string_view Name() const override { return "position"; }
    std::string_view Summary() const override {
        return "the rotation row of one parity block, as the window computes it";
    }
    std::string_view Help() const override {
        return R"(Usage: tarnovex-cli position BLOCK DISKS PARITY [START] [--hp] [--wide] [--json]

The zero-based row, within one cycle of the parity rotation, of the block that holds sector
PARITY, counting from START (default 0): the window's calculation, bit for bit. Each number
is read as the window reads a field (blanks before it, a sign, decimal or $, 0x hex) into
32 bits, and the arithmetic wraps as the window's does; errors are the window's messages.
  --hp     the HP-RAID layout: parity rotates every run of 16 blocks
  --wide   exact 64-bit sector numbers instead: PARITY and START from 0 to 2^63-1, PARITY not
           before START, BLOCK and DISKS positive, decimal digits only, no wrap-around
  --json   {"command": "position", "layout": ..., "wide": ..., "position": ...}
)";
    }
    // No option here takes a value, so the first list is empty; the second holds the switches that
    // Run asks for with Has.
    CommandOptions Options() const override { return {{}, {"--hp", "--wide", "--json"}}; }

    // Works in one of two arithmetics, exact 64-bit with --wide and 32-bit without it. Both
    // branches set `shown` for the text answer and `position` for the JSON one.
    int Run(const Arguments& arguments, CommandIo& io) const override {
        const auto& p = arguments.Positional();
        if (p.size() < 3 || p.size() > 4) {
            throw UsageError{"position takes BLOCK DISKS PARITY and an optional START"};
        }
        const ParityLayout layout =
            arguments.Has("--hp") ? ParityLayout::Hp : ParityLayout::Ordinary;
        const bool wide = arguments.Has("--wide");
        std::string shown;
        std::int64_t position = 0;
        if (wide) {
            // The second argument is the least value accepted: 1 keeps a zero block size or disk
            // count out of the calculation, while sector numbers may be 0.
            const std::int64_t block = ReadWide(p[0], 1, "the block size");
            const std::int64_t disks = ReadWide(p[1], 1, "the number of disks");
            const std::int64_t parity = ReadWide(p[2], 0, "the parity sector");
            const std::int64_t start = p.size() > 3 ? ReadWide(p[3], 0, "the start sector") : 0;
            // ReadWide bounds each number alone, so the order of the two sectors needs its own
            // test. Equal sectors pass: PARITY may be the first sector of the area.
            if (parity < start) {
                throw InputError{"sector " + std::to_string(parity) +
                                 " lies before the start of the striped area (" +
                                 std::to_string(start) + ")"};
            }
            position = ParityRow(block, disks, parity, start, layout);
            shown = std::to_string(position);
        } else {
            // The window's fields, converted in its order: the first that is no number is
            // the error, with the window's message.
            std::int32_t fields[4] = {0, 0, 0, 0};
            // At most four words get past the count check above, so the index stays within
            // `fields`. Without START the loop ends after three and fields[3] keeps its 0.
            for (std::size_t i = 0; i < p.size(); ++i) {
                const std::optional<std::int32_t> value = TryParseFieldInteger(Field(p[i]));
                if (!value) {
                    throw InputError{Quote(p[i]) + " is not a valid integer value"};
                }
                fields[i] = *value;
            }
            // The words go in by position: BLOCK, DISKS, PARITY, START.
            const RaidParams params{fields[0], fields[1], fields[2], fields[3]};
            const std::int32_t result =
                layout == ParityLayout::Hp ? HpRaidPosition(params) : PutongRaidPosition(params);
            // Widening from 32 to 64 bits keeps the sign, so a negative result of wrapped
            // arithmetic reaches the JSON unchanged.
            position = result;
            shown = Utf16ToUtf8(FormatResult(result));
        }
        if (arguments.Has("--json")) {
            WriteJson(io.out, Json{{"command", "position"},
                                   {"layout", LayoutName(layout)},
                                   {"wide", wide},
                                   {"position", position}});
        } else {
            io.out << shown << '\n';
        }
        return kExitOk;
    }
};

} // namespace

// The command is built on the first call and lives until the program ends, so the reference stays
// valid for callers that keep it.
const Command& ThePositionCommand() {
    static const PositionCommand command;
    return command;
}
