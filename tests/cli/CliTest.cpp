// The command line as a script meets it: arguments and standard input in, text, JSON and an
// exit status out.
#include "cli/Cli.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Text.h"
#include "rtl/SysUtils.h"
#include "tests/calc/ParityPositionCases.h"

namespace {

// What a caller of the program can observe from one run. The code starts at -1, which no test here
// expects, so a result that was never filled in cannot pass for a success.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the command line in this process, with string streams in place of the standard ones. It
// uses the form of RunCli without a Terminals argument, so the input counts as piped. By default
// the input is empty, which is why a solve without sightings ends at once instead of waiting.
Result RunCommand(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.code = RunCli(args, in, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

std::string Describe(const Result& r) {
    return "exit " + std::to_string(r.code) + ", out [" + r.out + "], err [" + r.err + "]";
}

// The window's answer as the command line must print it: the number on stdout, or the
// message with its full stop on stderr.
void ExpectOutcome(const Result& r, const Outcome& expected, const std::string& name) {
    // The alternative held by the expected outcome decides all three checks: a number means exit 0
    // and an empty stderr, a message means exit 1 and an empty stdout. An answer on the wrong
    // stream therefore fails even when its text is right.
    if (const auto* value = std::get_if<std::int32_t>(&expected)) {
        EXPECT_EQ(r.code, 0) << name << ": " << Describe(r);
        EXPECT_EQ(r.out, std::to_string(*value) + "\n") << name;
        EXPECT_EQ(r.err, "") << name;
    } else {
        EXPECT_EQ(r.code, 1) << name << ": " << Describe(r);
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, Utf16ToUtf8(std::get<std::u16string>(expected)) + ".\n") << name;
    }
}

TEST(PositionCommand, AgreesWithTheWindowOnTheWorkedCases) {
    for (const WorkedCase& row : kWorkedCases) {
        const RaidParams& p = row.params;
        const std::vector<std::string> numbers = {std::to_string(p.kuai), std::to_string(p.pan),
                                                  std::to_string(p.jiaoyan),
                                                  std::to_string(p.kishi)};
        std::vector<std::string> args = {"position"};
        // The start is passed even when it is 0, and negative values go in as plain words such as
        // -1000, so the table also checks that a leading minus is not taken for an option.
        args.insert(args.end(), numbers.begin(), numbers.end());
        ExpectOutcome(RunCommand(args), row.putong, row.name);
        // The same arguments are used again with the option at the end, so it must be accepted
        // after the numbers.
        args.push_back("--hp");
        ExpectOutcome(RunCommand(args), row.hp, std::string(row.name) + " --hp");
    }
}

TEST(PositionCommand, ConvertsInTheWindowsFieldOrderWithItsMessages) {
    for (const FieldOrderCase& row : kFieldOrderCases) {
        // Empty and blank fields are passed as real arguments here. They have to reach the
        // conversion and fail there with exit 1, rather than count as missing arguments, which
        // would be a usage error with exit 2.
        const Result r = RunCommand({"position", Utf16ToUtf8(row.kuai), Utf16ToUtf8(row.pan),
                                     Utf16ToUtf8(row.jiaoyan), Utf16ToUtf8(row.kishi)});
        ExpectOutcome(r, u"'" + row.quoted + u"' is not a valid integer value", row.name);
    }
}

TEST(PositionCommand, ReadsEachNumberAsTheWindowsFieldDoes) {
    // The first three rows are one sum in different spellings: 1000 / 128 is block 7, and 7 mod 4
    // is 3, while -1000 gives -3. The value 4294967296 is 2^32, too large for a 32-bit field, and
    // must be refused rather than wrapped to 0. The last row is a Chinese character in UTF-8,
    // quoted back unchanged.
    const struct {
        std::vector<std::string> args;
        Outcome expected;
    } rows[] = {
        {{"position", "128", "4", "1000"}, 3},          // the start defaults to 0
        {{"position", "$80", "0x4", " 1000", "+0"}, 3}, // hex, blanks, a sign
        {{"position", "128", "4", "-1000"}, -3},        // a sign, not an option
        {{"position", "128", "4", "--5"}, u"'--5' is not a valid integer value"},
        {{"position", "128", "4", "4294967296"}, u"'4294967296' is not a valid integer value"},
        {{"position", "128", "4", "\xE4\xB8\x80"}, u"'\u4E00' is not a valid integer value"},
    };
    for (const auto& row : rows) {
        // The fourth word, the sector as typed, names the row in a failure, so each row needs at
        // least four words.
        ExpectOutcome(RunCommand(row.args), row.expected, row.args[3]);
    }
}

TEST(PositionCommand, WideUsesExactSixtyFourBitSectors) {
    // With --hp the first sector's block, 2^33 + 5, is divided by the run of 16 to give 2^29, and
    // that mod 4 is 0. The largest sector, 2^63 - 1, lies in block 2^60 - 1 for blocks of 8, which
    // is row 0 of 5 and row 3 of 4. One sector more no longer fits and is refused. Zero blocks,
    // negative disk counts and sectors before the start get errors here, where the 32-bit form
    // computes with them or reports a division by zero.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } rows[] = {
        // 2^40 / 128 = 2^33 blocks, 5 more: row 1 of 4; the window would wrap.
        {{"position", "128", "4", "1099511628416", "--wide"}, 0, "1\n", ""},
        {{"position", "128", "4", "1099511628416", "0", "--wide", "--hp"}, 0, "0\n", ""},
        {{"position", "8", "5", "9223372036854775807", "--wide"}, 0, "0\n", ""},
        {{"position", "8", "4", "9223372036854775807", "--wide"}, 0, "3\n", ""},
        {{"position", "128", "4", "0", "200", "--wide"},
         1,
         "",
         "sector 0 lies before the start of the striped area (200)\n"},
        {{"position", "128", "4", "9223372036854775808", "--wide"},
         1,
         "",
         "'9223372036854775808' is not a valid integer value.\n"},
        {{"position", "0", "4", "1000", "--wide"},
         1,
         "",
         "the block size must be at least 1, found 0.\n"},
        {{"position", "128", "-4", "1000", "--wide"},
         1,
         "",
         "'-4' is not a valid integer value.\n"},
        {{"position", "128", "4", "1000", "--json"},
         0,
         "{\"command\": \"position\", \"layout\": \"ordinary\", \"wide\": false, \"position\": "
         "3}\n",
         ""},
    };
    for (const auto& row : rows) {
        const Result r = RunCommand(row.args);
        EXPECT_EQ(r.code, row.code) << Describe(r);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
}

TEST(CommandLine, MalformedCommandsAreUsageErrors) {
    // Each row breaks the form of a command, not the meaning of a value: no command or an unknown
    // one, too few or too many words, an option that is unknown, repeated or lacks its value, or a
    // choice outside its list. A bare solve belongs here because its standard input is empty too.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"frobnicate"},
        {"position", "128", "4"},
        {"position", "1", "2", "3", "4", "5"},
        {"solve"},
        {"solve", "A=1", "--disks"},
        {"solve", "A=1", "--disks", "4", "--disks", "5"},
        {"solve", "A=1", "--colour"},
        {"map", "--block", "8", "--disks", "4", "--rotation", "left"},
        {"map", "--block", "8", "--disks", "4", "--rotation", "up", "--data", "symmetric"},
        {"map", "--block", "8", "--disks", "4", "--rotation", "left", "--data", "skewed"},
        {"map", "extra", "--block", "8", "--disks", "4", "--rotation", "left", "--data",
         "symmetric"},
    };
    for (const auto& args : rows) {
        const Result r = RunCommand(args);
        // Exit 2 is kept apart from exit 1, which the other tests expect for well-formed commands
        // whose values are refused, so a script can tell the two apart.
        EXPECT_EQ(r.code, 2) << Describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--help"), std::string::npos) << "points to the help: " << r.err;
    }
}

TEST(CommandLine, EveryCommandHasHelp) {
    const struct {
        std::vector<std::string> args;
        std::string starts;
    } rows[] = {{{"--help"}, "Usage: tarnovex-cli COMMAND"},
                {{"help"}, "Usage: tarnovex-cli COMMAND"},
                {{"position", "--help"}, "Usage: tarnovex-cli position"},
                {{"solve", "-h"}, "Usage: tarnovex-cli solve"},
                {{"map", "--help"}, "Usage: tarnovex-cli map"}};
    for (const auto& row : rows) {
        const Result r = RunCommand(row.args);
        EXPECT_EQ(r.code, 0) << Describe(r);
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for a prefix. Help that was asked for goes to stdout with exit 0, unlike the pointer to
        // it after a usage error.
        EXPECT_EQ(r.out.rfind(row.starts, 0), 0u) << r.out;
    }
}

TEST(SolveCommand, ReadsSightingsFromStandardInputAsFromTheCommandLine) {
    const Result args = RunCommand({"solve", "A=389", "B=300", "C=130", "D=7", "--json"});
    // The input mixes a comment line, a CRLF ending, an empty line, surrounding blanks and a
    // comment after a sighting. None of these may leave a trace: the JSON must equal that of the
    // four plain arguments, byte for byte.
    const Result input = RunCommand(
        {"solve", "--json"}, "# four members\nA=389\r\n\n  B=300  \nC=130 # seen twice\nD=7\n");
    EXPECT_EQ(args.code, 0) << Describe(args);
    EXPECT_EQ(input.code, 0) << Describe(input);
    EXPECT_EQ(input.out, args.out);
}

TEST(SolveCommand, SeveralFittingBlockSizesAreShownEachWithItsOrder) {
    // Four disks, 128-sector blocks, one sighting each: 128 and 1 both explain them, with
    // different orders; neither is presented as the answer.
    const Result r = RunCommand({"solve", "A=389", "B=300", "C=130", "D=7"});
    ASSERT_EQ(r.code, 0) << Describe(r);
    // With blocks of 128 the sectors 389, 300, 130 and 7 fall in blocks 3, 2, 1 and 0. With blocks
    // of 1 they are taken mod 4 directly, giving 1, 0, 2 and 3. A size such as 2 drops out because
    // 389 and 300 would both land in row 2. The right-hand disk is the row itself and the
    // left-hand one is 3 minus the row.
    const std::string expected = R"(Ordinary layout (parity moves every block):
  not unique: 2 block sizes fit, giving 2 different orders
  block size 128:
    member  sightings  row  disk (left)  disk (right)
    A       389        3    0            3
    B       300        2    1            2
    C       130        1    2            1
    D       7          0    3            0
  block size 1:
    member  sightings  row  disk (left)  disk (right)
    A       389        1    2            1
    B       300        0    3            0
    C       130        2    1            2
    D       7          3    0            3
  What decides: a parity block seen whole, MEMBER=FIRST-LAST from its first to its last sector (its length is the block size), or a sighting inside a parity block rather than at its first sector.
)";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("block size 128 sectors"), std::string::npos)
        << "no size presented alone: " << r.out;
}

TEST(SolveCommand, BlockSizesGivingOneOrderAreShownTogether) {
    // Sightings at the first sectors of 64-sector blocks on three disks: every smaller power of
    // two fits too, and none of them can be told apart by more such sightings.
    const Result r = RunCommand({"solve", "A=0", "B=64", "C=128", "A=192", "--json"});
    ASSERT_EQ(r.code, 0) << Describe(r);
    const Json json = Json::parse(r.out);
    const Json& ordinary = json["layouts"][0];
    EXPECT_EQ(ordinary["unique"], false);
    // A size of 128 is missing because sectors 0 and 64 would share row 0, though they belong to
    // different members. At 64 the four sightings fall in rows 0, 1, 2 and 0, so both sightings of
    // A agree.
    EXPECT_EQ(ordinary["fits"], Json({64, 32, 16, 8, 4, 2, 1}));
    std::set<std::int64_t> grouped;
    // Halving the block size doubles each block number, which swaps rows 1 and 2 on three disks.
    // So 64, 16, 4 and 1 give the order A, B, C, and 32, 8 and 2 give A, C, B. Collecting the
    // sizes in a set shows that grouping them loses none.
    for (const Json& order : ordinary["orders"]) {
        for (const Json& block : order["blocks"]) {
            grouped.insert(block.get<std::int64_t>());
        }
    }
    EXPECT_EQ(grouped.size(), 7u) << "every fitting size in some order: " << r.out;
    // Seven separate entries would also hold every size, so the check above is not enough on its
    // own: fewer entries than sizes proves that some were put together.
    EXPECT_LT(ordinary["orders"].size(), 7u) << "sizes with one order shown together: " << r.out;
    EXPECT_NE(ordinary["decided_by"].get<std::string>().find("never decide"), std::string::npos)
        << r.out;
}

TEST(SolveCommand, AnExtentPinsTheBlockSize) {
    // The same sightings with one parity block seen whole, sectors 128 to 191: 64 sectors.
    const Result r = RunCommand({"solve", "A=0", "B=128-191", "C=64", "--json"});
    ASSERT_EQ(r.code, 0) << Describe(r);
    const Json json = Json::parse(r.out);
    // The first entry of layouts is the ordinary one and the second is HP-RAID. Both explain the
    // extent, since 64 sectors are one block of 64 or a run of 16 blocks of 4, and so the verdict
    // is only that the rows are certain.
    EXPECT_EQ(json["layouts"][0]["fits"], Json({64}));
    EXPECT_EQ(json["layouts"][0]["unique"], true);
    EXPECT_EQ(json["layouts"][1]["fits"], Json({4})) << "HP-RAID: a run of 16 blocks of 4";
    EXPECT_EQ(json["verdict"], "rows_certain");
    // Fixing the block at 64 settles it: an HP-RAID run would then be 1024 sectors long, which
    // puts all three members in row 0.
    const Json given = Json::parse(
        RunCommand({"solve", "A=0", "B=128-191", "C=64", "--block", "64", "--json"}).out);
    EXPECT_EQ(given["verdict"], "unique") << "HP-RAID needs blocks of 4: " << given.dump();
    // An extent that straddles two blocks of its own length fits no block size.
    const Result straddle = RunCommand({"solve", "A=0", "B=100-163", "C=64", "--block", "64"});
    EXPECT_EQ(straddle.code, 1) << Describe(straddle);
    EXPECT_NE(
        straddle.out.find("one member's sightings in different rows: B=100 (row 1), B=163 (row 2)"),
        std::string::npos)
        << straddle.out;
}

TEST(SolveCommand, SaysTheOrderIsRelativeToTheStartAndWhenTheLayoutsLookAlike) {
    // The extent of B is 128 sectors long and the others lie at multiples of 128, which gives rows
    // 0, 1, 2 and 3. A run of 16 HP-RAID blocks of 8 is also 128 sectors, so the two layouts
    // cannot be told apart by rows.
    const Result r = RunCommand({"solve", "A=0", "B=128-255", "C=256", "D=384"});
    ASSERT_EQ(r.code, 0) << Describe(r);
    // The adjacent literals join into one string, so the whole sentence must stand on a single
    // line of the output.
    EXPECT_NE(r.out.find("Rows count from sector 0: were the striped area to start k blocks "
                         "later, every row would be k less (mod 4) and the order would rotate "
                         "by k."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("HP-RAID with block size 8 and the ordinary layout with block size "
                         "128 are one pattern of rows"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Answer: the rows are certain, the block size is not"), std::string::npos)
        << r.out;
    const Json json =
        Json::parse(RunCommand({"solve", "A=0", "B=128-255", "C=256", "D=384", "--json"}).out);
    // The JSON states the same finding as a pair of block sizes, with 8 * 16 = 128 linking them.
    // Comparing the whole array also shows that no other pair is reported.
    EXPECT_EQ(json["same_rows"], Json::parse(R"([{"ordinary_block": 128, "hp_block": 8}])"));
}

TEST(SolveCommand, CandidatesNameTheMembersInDiskOrder) {
    const Json json = Json::parse(
        RunCommand({"solve", "A=389", "B=300", "C=130", "D=7", "--block", "128", "--json"}).out);
    // Sector 389 puts A in row 3, which is disk 0 when parity moves left and disk 3 when it moves
    // right, so the second member list is the first one reversed. The data arrangement is null
    // because sightings of parity say nothing about it.
    const Json expected = Json::parse(R"([
        {"block": 128, "disks": 4, "rotation": "left", "data": null, "delay": 1, "start": 0,
         "members": ["A", "B", "C", "D"]},
        {"block": 128, "disks": 4, "rotation": "right", "data": null, "delay": 1, "start": 0,
         "members": ["D", "C", "B", "A"]},
        {"block": 128, "disks": 4, "rotation": "left", "data": null, "delay": 16, "start": 0,
         "members": [null, null, null, null]},
        {"block": 128, "disks": 4, "rotation": "right", "data": null, "delay": 16, "start": 0,
         "members": [null, null, null, null]}])");
    // Only the ordinary layout yields candidates. With blocks of 128 an HP-RAID run covers 2048
    // sectors, and all four sightings would fall in its first row.
    EXPECT_EQ(json["candidates"].size(), 2u) << json.dump();
    EXPECT_EQ(json["candidates"][0], expected[0]);
    EXPECT_EQ(json["candidates"][1], expected[1]);
}

TEST(SolveCommand, ClashingSightingsAreNamedAndFail) {
    // With 128-sector blocks on 4 disks, sectors 0 and 128 are in rows 0 and 1: one member
    // cannot have both, and two members cannot share row 0.
    const struct {
        std::vector<std::string> args;
        std::string clash;
    } rows[] = {
        {{"solve", "A=0", "A=128", "B=256", "--disks", "4", "--block", "128"},
         "one member's sightings in different rows: A=0 (row 0), A=128 (row 1)"},
        {{"solve", "A=0", "B=5", "--disks", "4", "--block", "128"},
         "different members in one row: A=0 (row 0), B=5 (row 0)"},
    };
    for (const auto& row : rows) {
        const Result r = RunCommand(row.args);
        // The clash is looked for on stdout, since it is the finding of the command, while exit 1
        // tells a script that nothing fits.
        EXPECT_EQ(r.code, 1) << Describe(r);
        EXPECT_NE(r.out.find(row.clash), std::string::npos) << r.out;
    }
}

TEST(SolveCommand, BadInputIsRefusedWithAReason) {
    // The full stop follows the window's rule: none after a closing quote or parenthesis.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"solve", "=5"}, "argument 1: a sighting needs a member's label before '=': '=5'\n"},
        {{"solve", "A=1", "B=x"}, "argument 2: 'x' is not a valid integer value.\n"},
        {{"solve", "A=-1"}, "argument 1: '-1' is not a valid integer value.\n"},
        {{"solve", "A==5"}, "argument 1: '=5' is not a valid integer value.\n"},
        {{"solve", "A=5-"}, "argument 1: '' is not a valid integer value.\n"},
        {{"solve", "A=1", "B=2", "C=3", "--disks", "2"}, "more members named (3) than disks (2)\n"},
        {{"solve", "A=1", "--disks", "1"}, "the number of disks must be at least 2, found 1.\n"},
        {{"solve", "A=100", "B=300", "--start", "200"},
         "sector 100 of A lies before the start of the striped area (200)\n"},
    };
    for (const auto& row : rows) {
        const Result r = RunCommand(row.args);
        EXPECT_EQ(r.code, 1) << Describe(r);
        EXPECT_EQ(r.err, row.err);
    }
}

TEST(SolveCommand, ReadsWhatPeopleTypeAndPaste) {
    const Result reference = RunCommand({"solve", "A=389", "B=300", "C=130", "D=7", "--json"});
    ASSERT_EQ(reference.code, 0) << Describe(reference);
    // The byte order mark stands in a literal of its own because a hex escape takes in every hex
    // digit that follows: joined to the next literal, the A of A=389 would become part of the last
    // byte. The second row separates sightings by a space, a tab and a line end, and the comment
    // ends its last line.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
    } rows[] = {
        {"ByteOrderMark",
         {"solve", "--json"},
         "\xEF\xBB\xBF"
         "A=389\nB=300\nC=130\nD=7\n"},
        {"SeveralOnALine", {"solve", "--json"}, "A=389 B=300\tC=130\r\nD=7 # the last\n"},
        {"OptionsEndAtDoubleDash", {"solve", "--json", "--", "A=389", "B=300", "C=130", "D=7"}, ""},
    };
    for (const auto& row : rows) {
        const Result r = RunCommand(row.args, row.input);
        EXPECT_EQ(r.code, 0) << row.name << ": " << Describe(r);
        // The reference gave its sightings as plain arguments, so equality here means that neither
        // the source nor the spacing of the input shows in the JSON.
        EXPECT_EQ(r.out, reference.out) << row.name;
    }
    // After "--", a word that looks like an option is a member's label.
    const Result dashed = RunCommand({"solve", "--json", "--", "--disks=5", "B=300"});
    ASSERT_EQ(dashed.code, 0) << Describe(dashed);
    // The word is split at its '=' like any sighting, into the label --disks and sector 5. Had it
    // been read as an option, the label would be missing from the members.
    EXPECT_EQ(
        Json::parse(dashed.out)["layouts"][0]["orders"][0]["explanation"]["members"][0]["member"],
        "--disks");
}

TEST(SolveCommand, LabelsMustBeUtf8AndComeOutAsValidJson) {
    // A list saved on a Chinese Windows is GBK: refused, naming the line.
    const Result gbk = RunCommand({"solve", "--json"}, "A=389\n\xC5\xCC\xBC\xD7=300\n");
    EXPECT_EQ(gbk.code, 1) << Describe(gbk);
    EXPECT_EQ(gbk.out, "");
    // The doubled backslash in this literal is one backslash in the message: the bad byte is shown
    // as an escape, so that the error is itself readable text.
    EXPECT_EQ(gbk.err.rfind("line 2: the label '\\xC5", 0), 0u) << gbk.err;
    EXPECT_NE(gbk.err.find("is not UTF-8 text"), std::string::npos) << gbk.err;
    // Quotes, backslashes, control characters and Chinese survive the round trip.
    const std::vector<std::string> labels = {"盘甲", "say \"hi\"", "back\\slash", "tab\there",
                                             "bell\x07"};
    // With blocks of one sector, sectors 0 to 4 fall in rows 0 to 4 of five disks. Each label gets
    // a row of its own, and no clash hides the labels under test.
    std::vector<std::string> args = {"solve", "--json", "--block", "1"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The labels go in as arguments because some contain a space or a tab. On standard input
        // those would separate one sighting from the next.
        args.push_back(labels[i] + "=" + std::to_string(i));
    }
    const Result r = RunCommand(args);
    ASSERT_EQ(r.code, 0) << Describe(r);
    const Json json = Json::parse(r.out);
    const Json& members = json["layouts"][0]["orders"][0]["explanation"]["members"];
    ASSERT_EQ(members.size(), labels.size()) << r.out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The label is compared after parsing, so the test does not depend on how a character is
        // escaped, only on its coming back the same.
        EXPECT_EQ(members[i]["member"], labels[i]);
    }
}

TEST(SolveCommand, OnATerminalSaysWhatItWaitsFor) {
    std::istringstream in("A=389 B=300 C=130 D=7\n");
    std::ostringstream out, err;
    // This is the one call that passes Terminals, with both values true, to stand for a person at
    // a keyboard. The hint must go to stderr, where it cannot mix with an answer that is being
    // saved or piped on.
    const int code = RunCli({"solve"}, in, out, err, Terminals{true, true});
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_EQ(err.str(),
              "tarnovex-cli: reading sightings from standard input, MEMBER=SECTOR, one or more "
              "per line; end with Ctrl-D (Ctrl-Z, Enter on Windows)\n");
    // Piped input needs no hint.
    EXPECT_EQ(RunCommand({"solve"}, "A=389 B=300 C=130 D=7\n").err, "");
}

TEST(SolveCommand, ManyMembersTakeTimeInProportionToTheirNumber) {
    // 100,000 members on standard input took minutes when each label was looked up in a list.
    std::string input;
    // Each member has its own sector, and with blocks of one sector its own row, so the table is
    // as long as the input. No time is measured: a lookup that slows down with the number of
    // members shows as a long test run.
    for (int i = 0; i < 100000; ++i) {
        input += "disk-" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    const Result r = RunCommand({"solve", "--block", "1"}, input);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("100000 disks, striped area from sector 0\n", 0), 0u);
    // The last member checks the far end of the table: sector 99999 is row 99999, which is disk
    // 100000 - 1 - 99999 = 0 to the left and disk 99999 to the right.
    EXPECT_NE(r.out.find("\n  disk-99999  99999      99999  0            99999\n"),
              std::string::npos);
}

TEST(CommandLine, MessagesQuoteTheStartOfAFieldWithControlsEscaped) {
    // The value is a million digits and one letter, so the message has to give 1000001 bytes while
    // it quotes only the first 80. The size stands outside the quotes, where it cannot be taken
    // for part of the value.
    const std::string huge(1000000, '7');
    const Result big = RunCommand({"position", "128", "4", huge + "x"});
    EXPECT_EQ(big.code, 1);
    EXPECT_EQ(big.err,
              "'" + std::string(80, '7') + "'... (1000001 bytes) is not a valid integer value.\n");
    // Printed raw, this field would make a terminal clear its screen. The message must show the
    // escape character as text instead.
    const Result control = RunCommand({"position", "12\x1b[2J", "4", "1000"});
    EXPECT_EQ(control.err, "'12\\x1B[2J' is not a valid integer value.\n");
    // Inside an argument a line end does not separate sightings, so it stays in the value and is
    // escaped in the message, which keeps the error on one line.
    const Result solve = RunCommand({"solve", "A=1\n2"});
    EXPECT_EQ(solve.err, "argument 1: '1\\n2' is not a valid integer value.\n");
}

TEST(CommandLine, AnOptionLikeWordIsAnOptionAndUnknownOnesAreUsageErrors) {
    // The pointer names the command once it is known and the general help otherwise. The last row
    // shows that --name=value is accepted for an option with a value, as in --block=8, but not for
    // a switch such as --json.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"position", "128", "4", "1000", "--jsn"},
         "tarnovex-cli: unknown option '--jsn'\nTry 'tarnovex-cli position --help'.\n"},
        {{"frob"}, "tarnovex-cli: unknown command 'frob'\nTry 'tarnovex-cli --help'.\n"},
        {{"map", "--block=8", "--json=yes"},
         "tarnovex-cli: --json takes no value\nTry 'tarnovex-cli map --help'.\n"},
    };
    for (const auto& row : rows) {
        const Result r = RunCommand(row.args);
        EXPECT_EQ(r.code, 2) << Describe(r);
        EXPECT_EQ(r.err, row.err);
    }
    // A negative number is still the window's to refuse.
    EXPECT_EQ(RunCommand({"position", "128", "-4", "1000"}).out, "3\n");
}

TEST(CommandLine, ALostAnswerIsAnError) {
    // A stream that refuses every byte, as a full disk or a closed pipe does.
    struct Refusing : std::streambuf {
        // The buffer has no space of its own, so a single character written to it ends up here and
        // is refused.
        int overflow(int) override { return traits_type::eof(); }
        // Longer pieces of text come this way. Reporting 0 characters taken puts the stream that
        // writes them into an error state, which the program has to notice.
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    } refusing;
    const std::vector<std::vector<std::string>> rows = {
        {"position", "128", "4", "1000"},
        {"solve", "A=389", "B=300", "C=130", "D=7", "--json"},
        {"map", "--block", "8", "--disks", "4", "--rotation", "left", "--data", "symmetric"},
        {"--help"},
    };
    for (const auto& args : rows) {
        std::istringstream in;
        // A stream stays in its error state once a write has failed, so each command gets a new
        // one on the shared buffer. Otherwise the later rows would start with a stream that was
        // already broken.
        std::ostream out(&refusing);
        std::ostringstream err;
        // The commands themselves are valid and succeed in other tests, so the exit status of 1
        // can only come from the failed output.
        EXPECT_EQ(RunCli(args, in, out, err), 1) << args.front();
        EXPECT_EQ(err.str().rfind("tarnovex-cli: could not write the output", 0), 0u) << err.str();
    }
}

TEST(MapCommand, ShowsItsDefaultViewForEveryDiskCountItTakes) {
    // These are the largest disk counts the map accepts. A full cycle is 1024 stripes on 1024
    // disks, or 16 * 256 = 4096 stripes on 256 disks with --hp, which is 1048576 cells in both
    // cases. One disk more with --hp is refused below.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--disks", "1024"}, {"--disks", "256", "--hp"}}) {
        std::vector<std::string> args = {"map",  "--block", "8",        "--rotation",
                                         "left", "--data",  "symmetric"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = RunCommand(args);
        EXPECT_EQ(r.code, 0) << extra[1] << ": " << r.err;
    }
    const Result hp = RunCommand({"map", "--block", "8", "--rotation", "left", "--data",
                                  "symmetric", "--disks", "257", "--hp"});
    EXPECT_EQ(hp.err, "the map shows at most 256 disks with --hp, found 257.\n");
}

TEST(MapCommand, DrawsTheFourClassicLayouts) {
    // The textbook pictures of a four-disk RAID 5, one cycle each.
    const struct {
        std::string rotation, data;
        std::vector<std::string> rows;
    } layouts[] = {
        {"left", "asymmetric", {"0 1 2 P", "3 4 P 5", "6 P 7 8", "P 9 10 11"}},
        {"left", "symmetric", {"0 1 2 P", "4 5 P 3", "8 P 6 7", "P 9 10 11"}},
        {"right", "asymmetric", {"P 0 1 2", "3 P 4 5", "6 7 P 8", "9 10 11 P"}},
        {"right", "symmetric", {"P 0 1 2", "5 P 3 4", "7 8 P 6", "9 10 11 P"}},
    };
    for (const auto& layout : layouts) {
        const Result r = RunCommand({"map", "--block", "64", "--disks", "4", "--rotation",
                                     layout.rotation, "--data", layout.data});
        ASSERT_EQ(r.code, 0) << Describe(r);
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "stripe  sectors  disk 0  disk 1  disk 2  disk 3");
        for (std::size_t stripe = 0; stripe < layout.rows.size(); ++stripe) {
            ASSERT_TRUE(std::getline(lines, line)) << r.out;
            std::istringstream cells(line);
            std::string number, sectors, cell, picture;
            // Reading word by word drops the column padding, so the pictures can be written with
            // single spaces. The stripe number and the sector range come first and must be taken
            // off before the cells.
            cells >> number >> sectors;
            while (cells >> cell) {
                picture += (picture.empty() ? "" : " ") + cell;
            }
            EXPECT_EQ(number, std::to_string(stripe));
            EXPECT_EQ(sectors,
                      std::to_string(stripe * 64) + "-" + std::to_string(stripe * 64 + 63));
            EXPECT_EQ(picture, layout.rows[stripe]) << layout.rotation << " " << layout.data;
        }
        // Without --rows the map stops after one cycle, which is four stripes on four disks.
        EXPECT_FALSE(std::getline(lines, line)) << "one cycle only: " << line;
    }
}

TEST(MapCommand, HpRunsMoveParityEverySixteenStripes) {
    // Seventeen rows are just enough to see parity move once: stripes 0 to 15 form the first run
    // and stripe 16 starts the next one on disk 1. With the start at 100, stripe 16 begins at
    // sector 100 + 16 * 8 = 228.
    const Result r =
        RunCommand({"map", "--block", "8", "--disks", "3", "--rotation", "right", "--data",
                    "asymmetric", "--hp", "--rows", "17", "--start", "100", "--json"});
    ASSERT_EQ(r.code, 0) << Describe(r);
    EXPECT_EQ(r.out.rfind("{\"command\": \"map\", \"block\": 8, \"disks\": 3, \"rotation\": "
                          "\"right\", \"data\": \"asymmetric\", \"layout\": \"hp\", \"start\": "
                          "100, \"stripes\": [{\"stripe\": 0, \"first_sector\": 100, "
                          "\"last_sector\": 107, \"parity_disk\": 0, \"data\": [null, 0, 1]}",
                          0),
              0u)
        << r.out;
    // A null marks the parity disk in the data list. Two data blocks per stripe make 30 and 31 the
    // blocks of stripe 15, and the closing brackets in the text show that stripe 16 is the last.
    EXPECT_NE(r.out.find("{\"stripe\": 15, \"first_sector\": 220, \"last_sector\": 227, "
                         "\"parity_disk\": 0, \"data\": [null, 30, 31]}, {\"stripe\": 16, "
                         "\"first_sector\": 228, \"last_sector\": 235, \"parity_disk\": 1, "
                         "\"data\": [32, null, 33]}]}"),
              std::string::npos)
        << r.out;
}

TEST(MapCommand, RefusesMapsTooLargeToPrint) {
    // The two starts lie on either side of the limit. Four rows of 64 sectors are 256 sectors:
    // from 9223372036854775552 they end exactly at 2^63 - 1, but from 9223372036854775600 they
    // would run 48 sectors past it.
    const struct {
        std::vector<std::string> extra;
        std::string err;
    } rows[] = {
        {{"--rows", "100001"}, "the map shows at most 100000 rows, found 100001.\n"},
        {{"--disks", "1025"}, "the map shows at most 1024 disks, found 1025.\n"},
        {{"--start", "9223372036854775600"}, "the map would run past sector 2^63-1.\n"},
        {{"--start", "9223372036854775552", "--rows", "4"}, ""}, // ends on the last sector
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"map",  "--block", "64",       "--rotation",
                                         "left", "--data",  "symmetric"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        // The row about disks brings its own --disks. Adding a second one would turn it into a
        // usage error with exit 2 and hide the message it is meant to check.
        if (row.extra.front() != "--disks") {
            args.insert(args.end(), {"--disks", "4"});
        }
        const Result r = RunCommand(args);
        EXPECT_EQ(r.code, row.err.empty() ? 0 : 1) << Describe(r);
        EXPECT_EQ(r.err, row.err);
    }
}

// The levels beside RAID 5, each drawn small enough to check by eye against md's rules.
TEST(MapCommand, DrawsEveryLevel) {
    // In the far case 40 sectors are 5 blocks per member, and two copies leave sections of 2 whole
    // rows, so the second copy starts at row 2, moved one disk along. Near copies lie side by side
    // and wrap into the next row, as block 1 does on three disks.
    const struct {
        std::vector<std::string> args;
        // In the RAID 6 drawings Q follows P and wraps to disk 0, except in the "-6" layout, where
        // Q stays on the last disk and P moves over the other three. In the span the members hold
        // 2, 3 and 1 blocks, so numbering runs down one disk before it goes on to the next, and a
        // dash marks a row past a member's end.
        std::string text;
    } rows[] = {
        {{"--level", "0", "--disks", "3", "--rows", "2"},
         "raid0, 3 disks, blocks of 8 sectors\n"
         "row  sectors  disk 0  disk 1  disk 2\n"
         "0    0-7      0       1       2\n"
         "1    8-15     3       4       5\n"},
        {{"--level", "1", "--disks", "2"},
         "raid1, 2 disks, blocks of 8 sectors\n"
         "row  sectors  disk 0  disk 1\n"
         "0    0-7      0       0\n"
         "1    8-15     1       1\n"},
        {{"--layout", "n2", "--disks", "3", "--start", "100"},
         "raid10 n2, 3 disks, blocks of 8 sectors\n"
         "row  sectors  disk 0  disk 1  disk 2\n"
         "0    100-107  0       0       1\n"
         "1    108-115  1       2       2\n"
         "2    116-123  3       3       4\n"},
        {{"--level", "10", "--arrangement", "far", "--disks", "4", "--sizes", "40"},
         "raid10 f2, 4 disks, blocks of 8 sectors\n"
         "row  sectors  disk 0  disk 1  disk 2  disk 3\n"
         "0    0-7      0       1       2       3\n"
         "1    8-15     4       5       6       7\n"
         "2    16-23    3       0       1       2\n"
         "3    24-31    7       4       5       6\n"},
        {{"--level", "10", "--copies", "3", "--arrangement", "offset", "--disks", "3", "--rows",
          "4"},
         "raid10 o3, 3 disks, blocks of 8 sectors\n"
         "row  sectors  disk 0  disk 1  disk 2\n"
         "0    0-7      0       1       2\n"
         "1    8-15     2       0       1\n"
         "2    16-23    1       2       0\n"
         "3    24-31    3       4       5\n"},
        {{"--level", "6", "--layout", "la", "--disks", "4"},
         "raid6 left-asymmetric, 4 disks, blocks of 8 sectors\n"
         "stripe  sectors  disk 0  disk 1  disk 2  disk 3\n"
         "0       0-7      Q       0       1       P\n"
         "1       8-15     2       3       P       Q\n"
         "2       16-23    4       P       Q       5\n"
         "3       24-31    P       Q       6       7\n"},
        {{"--layout", "right-symmetric-6", "--disks", "4"},
         "raid6 right-symmetric-6, 4 disks, blocks of 8 sectors\n"
         "stripe  sectors  disk 0  disk 1  disk 2  disk 3\n"
         "0       0-7      P       0       1       Q\n"
         "1       8-15     3       P       2       Q\n"
         "2       16-23    4       5       P       Q\n"},
        {{"--level", "6", "--rotation", "parity-last", "--disks", "4", "--rows", "2"},
         "raid6 parity-last, 4 disks, blocks of 8 sectors\n"
         "stripe  sectors  disk 0  disk 1  disk 2  disk 3\n"
         "0       0-7      0       1       P       Q\n"
         "1       8-15     2       3       P       Q\n"},
        {{"--level", "linear", "--sizes", "16,24,8"},
         "linear, 3 disks, blocks of 8 sectors\n"
         "row  sectors  disk 0  disk 1  disk 2\n"
         "0    0-7      0       2       5\n"
         "1    8-15     1       3       -\n"
         "2    16-23    -       4       -\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"map", "--block", "8"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = RunCommand(args);
        EXPECT_EQ(r.code, 0) << Describe(r);
        // The whole text is compared, so column widths and the naming first line are part of what
        // is checked. The value of the row's first option tells the rows apart in a failure.
        EXPECT_EQ(r.out, row.text) << row.args[1];
    }
}

// A view too long to show whole is cut at the map's limit, and says so.
TEST(MapCommand, CutsALongViewAndSaysSo) {
    // The longer span member has 1600000 / 8 = 200000 blocks, and each member of the far layout
    // has 1000000. The delay is 2^62, so a cycle on four disks would be 2^64 stripes, too many for
    // a 64-bit count, and the message must say "more than" instead of giving a wrapped number.
    const struct {
        std::vector<std::string> args;
        std::string lastLine;
    } rows[] = {
        {{"--level", "linear", "--sizes", "8,1600000"},
         "The first 100000 of 200000 rows: the most the map shows."},
        {{"--layout", "ls", "--disks", "4", "--delay", "4611686018427387904"},
         "The first 100000 of more than 2^63 rows: the most the map shows."},
        {{"--layout", "f2", "--disks", "4", "--sizes", "8000000"},
         "The first 100000 of 1000000 rows: the most the map shows."},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"map", "--block", "8"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = RunCommand(args);
        ASSERT_EQ(r.code, 0) << Describe(r);
        // The search starts before the final line end, so it finds the one that closes the line
        // above the last.
        const std::size_t end = r.out.rfind('\n', r.out.size() - 2);
        EXPECT_EQ(r.out.substr(end + 1), row.lastLine + "\n") << row.args[1];
        // The three lines beside the rows are the name of the layout, the column heads and the
        // closing note.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100000 + 3) << row.args[1];
    }
}

// The classic RAID 5 pictures come out the same when the level is named.
TEST(MapCommand, NamingRaid5DrawsWhatRotationAndDataDraw) {
    for (const auto& [name, rotation, data] :
         {std::tuple{"ls", "left", "symmetric"}, std::tuple{"la", "left", "asymmetric"},
          std::tuple{"rs", "right", "symmetric"}, std::tuple{"ra", "right", "asymmetric"}}) {
        // Forty rows with runs of 16 cover two whole parity runs and half of a third, so the
        // comparison includes two moves of the parity.
        const Result classic = RunCommand({"map", "--block", "8", "--disks", "5", "--rotation",
                                           rotation, "--data", data, "--hp", "--rows", "40"});
        const Result named = RunCommand({"map", "--block", "8", "--disks", "5", "--level", "5",
                                         "--layout", name, "--hp", "--rows", "40"});
        ASSERT_EQ(classic.code, 0) << Describe(classic);
        ASSERT_EQ(named.code, 0) << Describe(named);
        // The named drawing starts with a line that names the layout.
        EXPECT_EQ(named.out.substr(named.out.find('\n') + 1), classic.out) << name;
    }
}

TEST(MapCommand, RefusesLevelsNoArrayCanHave) {
    // Exit 1 is for arrays that cannot exist or files that cannot be read, and exit 2 for options
    // that are wrong or do not go together. A word that is not a layout name is taken as a file,
    // so n1 fails as an unreadable file, and the message lists the names as well. In the span, 20
    // sectors are 2 blocks of 8 with 4 left over.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } rows[] = {
        {{"--level", "0", "--disks", "1"}, 1, "RAID 0 needs at least 2 disks, found 1.\n"},
        {{"--level", "6", "--layout", "ls", "--disks", "3"},
         1,
         "RAID 6 needs at least 4 disks, found 3.\n"},
        {{"--level", "10", "--copies", "5", "--disks", "4"},
         1,
         "RAID 10 keeps 2 to 4 copies on 4 disks, found 5.\n"},
        {{"--layout", "f2", "--disks", "4"},
         1,
         "far copies need the members' size: each member is cut into one section per copy.\n"},
        {{"--level", "linear", "--sizes", "16,20"},
         1,
         "a span's member holds whole blocks: disk 1 has 20 sectors, blocks are 8.\n"},
        {{"--level", "7", "--disks", "3"},
         2,
         "tarnovex-cli: --level is 0, 1, 10, 5, 6 or linear, found '7'\n"},
        {{"--level", "6", "--layout", "n2", "--disks", "4"},
         2,
         "tarnovex-cli: --layout n2 is RAID 10's, and --level is raid6\n"},
        {{"--level", "0", "--copies", "2", "--disks", "4"},
         2,
         "tarnovex-cli: copies and their arrangement are RAID 10's, and the layout is RAID 0\n"},
        {{"--level", "10", "--arrangement", "diagonal", "--disks", "4"},
         2,
         "tarnovex-cli: --arrangement is near, far or offset, found 'diagonal'\n"},
        {{"--level", "6", "--disks", "4", "--rotation", "left"},
         2,
         "tarnovex-cli: --data symmetric or asymmetric is needed with --rotation left\n"},
        {{"--level", "1"}, 2, "tarnovex-cli: --disks N is needed: the number of members\n"},
        {{"--layout", "n1", "--disks", "4"},
         1,
         "cannot read the layout file 'n1' (and it is no layout name: left-symmetric, ls, "
         "left-asymmetric, la, right-symmetric, rs, right-asymmetric, ra, parity-first, "
         "parity-last; RAID 6's left-symmetric-6 and the other \"-6\" ones; RAID 10's n2, f2, "
         "o2, ...)\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"map", "--block", "8"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result r = RunCommand(args);
        EXPECT_EQ(r.code, row.code) << Describe(r);
        // Usage errors end with a line that points to the help, which is cut off here. Where there
        // is no such line the search finds nothing and the whole text is compared.
        EXPECT_EQ(r.err.substr(0, r.err.find("Try ")), row.err) << Describe(r);
        EXPECT_EQ(r.out, "");
    }
}

// A layout file as map writes its JSON: the level read back, and a file without one is RAID 5.
TEST(MapCommand, ReadsTheLevelFromALayoutFile) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "tarnovex-cli-test-layout-level";
    // The folder may still be there from an earlier run that stopped early. That is no error here,
    // and the files in it are written anew.
    std::filesystem::create_directories(folder);
    const struct {
        const char* file;
        std::string json;
        std::string firstRows;
    } rows[] = {
        {"raid6.json",
         R"({"level": "raid6", "block": 8, "disks": 4, "rotation": "left", "data": "symmetric"})",
         "Q 0 1 P|2 3 P Q"},
        {"raid10.json", R"({"level": "raid10", "block": 8, "disks": 4, "copies": 2})",
         "0 0 1 1|2 2 3 3"},
        {"raid5.json", R"({"block": 8, "disks": 4, "rotation": "left", "data": "symmetric"})",
         "0 1 2 P|4 5 P 3"},
    };
    for (const auto& row : rows) {
        const std::string path = (folder / row.file).string();
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // complete and closed before the command reads it.
        std::ofstream(path) << row.json;
        const Result r = RunCommand({"map", "--layout", path, "--rows", "2", "--json"});
        ASSERT_EQ(r.code, 0) << Describe(r);
        const Json json = Json::parse(r.out);
        std::string picture;
        for (const Json& line : json.at("rows")) {
            picture += picture.empty() ? "" : "|";
            std::string cells;
            for (const Json& cell : line.at("blocks")) {
                // Parity cells are JSON strings and are taken without their quotes, while block
                // numbers are written out as they are. Both then fit the short pictures in the
                // table, with a bar between rows.
                cells += (cells.empty() ? "" : " ") +
                         (cell.is_string() ? cell.get<std::string>() : cell.dump());
            }
            picture += cells;
        }
        EXPECT_EQ(picture, row.firstRows) << row.file;
        // What map writes reads back as the same layout.
        const std::string again = (folder / (std::string("again-") + row.file)).string();
        std::ofstream(again) << json.at("layout").dump();
        const Result second = RunCommand({"map", "--layout", again, "--rows", "2", "--json"});
        // The whole output is compared, including the layout it contains, so a field lost in
        // writing or reading shows up even when the first two rows look the same.
        EXPECT_EQ(second.out, r.out) << row.file;
    }
    const std::string bad = (folder / "bad.json").string();
    // An unknown level inside a file is refused with exit 1, as bad content, whereas the same
    // mistake in the --level option is a usage error with exit 2.
    std::ofstream(bad) << R"({"level": "raid7", "block": 8, "disks": 4})";
    const Result r = RunCommand({"map", "--layout", bad});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(R"("level" is "raid0", "raid1", "raid10", "raid5", "raid6" or "linear")"),
              std::string::npos)
        << r.err;
    std::filesystem::remove_all(folder);
}

// check and assemble read RAID 5 only for now: any other level, however given, is refused.
TEST(LayoutCommands, RefuseLevelsOtherThanRaid5) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "tarnovex-cli-test-raid5-only";
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "raid6.json").string();
    std::ofstream(file) << R"({"level": "raid6", "block": 8, "disks": 4, "rotation": "left",
                               "data": "symmetric"})";
    // The test creates none of these images, so the refusal of the layout has to come before any
    // complaint about a member that cannot be opened.
    const std::vector<std::string> members = {"a.img", "b.img", "c.img", "d.img"};
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"check", "--layout", file}, "check reads RAID 5 only for now: the layout is RAID 6"},
        {{"check", "--level", "linear"},
         "check reads RAID 5 only for now: the layout is a span (linear)"},
    };
    const std::string volume = (folder / "volume.img").string();
    for (const auto& row : rows) {
        std::vector<std::string> args = row.args;
        if (args.front() == "assemble") {
            args.insert(args.end(), {"-o", volume});
        }
        args.insert(args.end(), members.begin(), members.end());
        const Result r = RunCommand(args);
        EXPECT_EQ(r.code, 2) << Describe(r);
        // The line end after the message is part of the prefix, so the first line must stop
        // exactly there, whatever follows it.
        EXPECT_EQ(r.err.rfind("tarnovex-cli: " + row.err + "\n", 0), 0u) << Describe(r);
        EXPECT_FALSE(std::filesystem::exists(volume)) << "nothing is written";
    }
    std::filesystem::remove_all(folder);
}

} // namespace
