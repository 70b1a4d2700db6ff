// check and assemble as a script meets them, on arrays striped here from the table of layouts
// into image files: every way of writing a layout down, the layout file and solve's
// candidates, members placed by label, the verdicts of parity, and the bad input refused.
#include "cli/Cli.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Errors.h"
#include "cli/LayoutOptions.h"
#include "cli/Text.h"
#include "tests/cli/TableStriper.h"

namespace {

namespace fs = std::filesystem;

// The code starts at -1, a value none of the tests expects, so a Result that was never filled in
// cannot pass for a success or for an expected refusal.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the command line in this process through RunCli, with an empty standard input and the two
// output streams caught apart. Keeping them apart is what lets a test demand that a refused
// command put nothing on standard output. The first word of args is the command; no program name
// goes before it.
Result RunCommand(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.code = RunCli(args, in, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// Text for a failed assertion. Standard output is cut at 2000 characters because a command may put
// a whole volume or a long report there; a shorter text comes through whole, since substr stops at
// the end. The error text is kept in full, as it says why a command failed.
std::string Describe(const Result& r) {
    return "exit " + std::to_string(r.code) + ", out [" + r.out.substr(0, 2000) + "], err [" +
           r.err + "]";
}

// A file that cannot be opened reads as an empty vector and throws nothing, so a volume that was
// not written shows up as a failed comparison with the expected bytes.
std::vector<std::byte> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator are needed: without them the line would
    // declare a function named bytes in place of a vector.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// Replaces whatever the file held. The stream is flushed and closed on return, so a command run
// next finds every byte in place.
void WriteFile(const std::string& path, const std::vector<std::byte>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The stream is a temporary that closes at the end of the statement. Binary mode keeps the text
// byte for byte on systems that would otherwise translate line ends.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a folder of its own. GoogleTest builds a new fixture object for each test, so
// the constructor and destructor bracket one test and file names may repeat between tests, though
// not within one unless the older file may be overwritten.
class ImageCommands : public testing::Test {
protected:
    ImageCommands() {
        // The random number in the folder's name keeps test processes that run at the same time
        // out of each other's files.
        std::mt19937_64 random(std::random_device{}());
        folder_ = fs::temp_directory_path() / ("tarnovex-commands-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    ~ImageCommands() override {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the process. A folder that cannot be removed therefore does not fail the test.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // An empty name gives the folder itself with a separator at its end; the refusal tests use
    // that as a folder offered where a file is wanted.
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    // Writes the array's members as files; returns their paths in disk order.
    std::vector<std::string> WriteMembers(const table::Array& a, const std::string& prefix) {
        // The number in each file name is the disk's number, so paths[d] holds a.members[d]. Two
        // arrays written in one test need different prefixes, or the second would overwrite the
        // first.
        std::vector<std::string> paths;
        for (std::size_t d = 0; d < a.members.size(); ++d) {
            paths.push_back(Path(prefix + std::to_string(d) + ".img"));
            WriteFile(paths.back(), a.members[d]);
        }
        return paths;
    }

    // Takes the first list by value and appends the second, so calls can be nested to build a
    // command line from left to right: command and fixed options, then the options of the case,
    // then the members in disk order.
    static std::vector<std::string> Words(std::vector<std::string> words,
                                          const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }

private:
    fs::path folder_;
};

// Stripes a seeded volume over members that share one start sector. One block of each stripe is
// parity, hence stripes * (disks - 1) data blocks. The stripe count is 2 more than a multiple of
// disks * delay, so the array ends part-way through a cycle: 4 disks with delay 1 give 14 stripes
// and 42 data blocks, with delay 16 they give 194 stripes.
table::Array Array(table::Name name, std::int64_t disks, std::int64_t block, std::int64_t delay,
                   std::int64_t start, std::uint64_t seed) {
    const std::int64_t stripes = 3 * disks * delay + 2;
    return table::Stripe(name, disks, block, delay,
                         std::vector<std::int64_t>(static_cast<std::size_t>(disks), start),
                         table::MakeVolume(stripes * (disks - 1), block, seed), seed + 1);
}

// The rows fix where a word is split. Text before the first '=' is a label only if it is not empty
// and holds no slash: "S=images/a=b.img" splits after S, while "./a=b.img" and "=x.img" stay whole
// paths. The word "missing" stands for an absent member with or without a label.
TEST(MemberWord, ReadsPathsLabelsAndMissing) {
    struct Case {
        std::string word;
        std::optional<std::string> label;
        std::string path; // empty: missing
    };
    for (const Case& c : std::vector<Case>{
             {"disk0.img", std::nullopt, "disk0.img"},
             {"/dev/sdb", std::nullopt, "/dev/sdb"},
             {"WD-3KX=/dev/sdb", "WD-3KX", "/dev/sdb"},
             {"WD-3KX=missing", "WD-3KX", ""},
             {"missing", std::nullopt, ""},
             {"./a=b.img", std::nullopt, "./a=b.img"},
             {"images/a=b.img", std::nullopt, "images/a=b.img"},
             {"S=images/a=b.img", "S", "images/a=b.img"},
             {"=x.img", std::nullopt, "=x.img"},
             {"C:\\img\\a.img", std::nullopt, "C:\\img\\a.img"},
         }) {
        const MemberWord member = ReadMemberWord(c.word);
        EXPECT_EQ(member.label, c.label) << c.word;
        EXPECT_EQ(member.path, c.path) << c.word;
        EXPECT_EQ(member.Missing(), c.path.empty()) << c.word;
    }
    // Nothing after the '=' is an error. An empty path is how a missing member is represented, so
    // accepting this word would turn an unfinished argument into a missing disk without a word
    // said.
    EXPECT_THROW(ReadMemberWord("LABEL="), InputError);
}

// Stripes one array for each row from the table, assembles it with the row's options, and compares
// the result byte for byte. A spelling that was accepted but mapped to another layout would put
// blocks in the wrong order and fail the comparison.
TEST_F(ImageCommands, EveryWayOfWritingTheLayoutGivesTheVolume) {
    struct Case {
        table::Name name;
        std::int64_t delay;
        std::vector<std::string> options;
    };
    // Each row pairs the layout used for striping with options that must mean the same. Long
    // names, short names, the form with '=' and the pair of --rotation and --data are covered. The
    // row with --hp is striped with delay 16. The parity-first and parity-last rows pass without
    // --data, and the last row shows that giving it does no harm.
    const std::vector<Case> cases = {
        {table::Name::LeftSymmetric, 1, {"--layout", "left-symmetric"}},
        {table::Name::LeftSymmetric, 1, {"--layout", "ls"}},
        {table::Name::LeftAsymmetric, 1, {"--layout", "la"}},
        {table::Name::RightSymmetric, 1, {"--layout", "rs"}},
        {table::Name::RightAsymmetric, 1, {"--layout=ra"}},
        {table::Name::RightAsymmetric, 1, {"--rotation", "right", "--data", "asymmetric"}},
        {table::Name::LeftSymmetric, 16, {"--rotation", "left", "--data", "symmetric", "--hp"}},
        {table::Name::RightSymmetric, 3, {"--layout", "rs", "--delay", "3"}},
        {table::Name::ParityFirst, 1, {"--layout", "parity-first"}},
        {table::Name::ParityLast, 1, {"--rotation", "parity-last"}},
        {table::Name::ParityLast, 1, {"--layout", "parity-last", "--data", "symmetric"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The seed changes with n, so each case has a volume of its own and the output of an
        // earlier case could not pass for this one.
        const table::Array a =
            Array(c.name, 4, 8, c.delay, 64, 100 + static_cast<std::uint64_t>(n));
        const std::vector<std::string> members = WriteMembers(a, "case" + std::to_string(n));
        // This is the last use of n in the pass, so the increment belongs here; the seed and the
        // members' prefix above must still see the old value.
        const std::string out = Path("volume" + std::to_string(n++) + ".img");
        const Result r = RunCommand(Words(
            Words({"assemble", "--block", "8", "--start", "64", "-o", out}, c.options), members));
        ASSERT_EQ(r.code, 0) << table::NameText(c.name) << ": " << Describe(r);
        EXPECT_TRUE(ReadFile(out) == a.volume)
            << table::NameText(c.name) << " with " << c.options.front();
    }
}

// With 5 disks there are 3 * 5 + 2 = 17 stripes, so parity visits each disk more than once.
// Whichever disk is left out, some of its blocks are data that has to be rebuilt by XOR and others
// are parity that the volume does not need.
TEST_F(ImageCommands, EachMemberMissingInTurnIsRebuilt) {
    const table::Array a = Array(table::Name::LeftSymmetric, 5, 16, 1, 0, 7);
    const std::vector<std::string> members = WriteMembers(a, "disk");
    for (std::size_t missing = 0; missing < members.size(); ++missing) {
        std::vector<std::string> given = members;
        // The word keeps the disk's place in the list. Dropping the argument instead would
        // renumber the disks after it and leave only four members.
        given[missing] = "missing";
        const std::string out = Path("rebuilt" + std::to_string(missing) + ".img");
        const Result r = RunCommand(Words(
            {"assemble", "--layout", "ls", "--block", "16", "--output", out, "--json"}, given));
        ASSERT_EQ(r.code, 0) << Describe(r);
        EXPECT_TRUE(ReadFile(out) == a.volume) << "disk " << missing << " missing";
        // With the volume going to a file, standard output must hold the JSON and nothing else, or
        // the parse would throw.
        const Json json = Json::parse(r.out);
        EXPECT_EQ(json["rebuilt"], missing);
        EXPECT_EQ(json["bytes"], a.volume.size());
        // The missing disk keeps its slot in the reported list as a JSON null, so positions in the
        // list remain disk numbers.
        EXPECT_EQ(json["layout"]["members"][missing], nullptr);
    }
}

// The three starts differ and are given in disk order, so a start applied to the wrong disk, or
// one start used for all, would read the wrong sectors. The volume is 30 stripes of two 8-sector
// data blocks.
TEST_F(ImageCommands, PerMemberStartsPlaceEachDisksArea) {
    const std::vector<std::int64_t> starts = {2048, 63, 0};
    const table::Array a = table::Stripe(table::Name::RightSymmetric, 3, 8, 1, starts,
                                         table::MakeVolume(2 * 30, 8, 9), 10);
    const std::vector<std::string> members = WriteMembers(a, "m");
    const std::string out = Path("v.img");
    const Result r = RunCommand(
        Words({"assemble", "--layout", "rs", "--block", "8", "--start", "2048,63,0", "-o", out},
              members));
    ASSERT_EQ(r.code, 0) << Describe(r);
    EXPECT_TRUE(ReadFile(out) == a.volume);
    // Neither rotation nor data order is given here: parity is the XOR of all members at the same
    // stripe, whichever of them holds it. The block size and the starts are enough.
    const Result check =
        RunCommand(Words({"check", "--block", "8", "--start", "2048,63,0", "--json"}, members));
    ASSERT_EQ(check.code, 0) << Describe(check);
    // Starts that differ are reported as a list, in disk order; a start common to the members is
    // reported as a single number, as the test of the found start expects.
    EXPECT_EQ(Json::parse(check.out)["layout"]["start"], Json::array({2048, 63, 0}));
}

// Feeds the report of one assemble to the next as its layout file. The second run gives neither
// --block nor --start, so block 8 and start 2048 can only come from the file; losing either on the
// way would change the volume or stop the run.
TEST_F(ImageCommands, WhatAssembleWritesAsJsonFlowsBackAsTheLayout) {
    const table::Array a = Array(table::Name::LeftAsymmetric, 4, 8, 1, 2048, 3);
    const std::vector<std::string> members = WriteMembers(a, "d");
    const Result first = RunCommand(Words({"assemble", "--layout", "la", "--block", "8", "--start",
                                           "2048", "-o", Path("first.img"), "--json"},
                                          members));
    ASSERT_EQ(first.code, 0) << Describe(first);
    WriteText(Path("layout.json"), first.out);
    const Result again = RunCommand(
        Words({"assemble", "--layout", Path("layout.json"), "-o", Path("again.img")}, members));
    ASSERT_EQ(again.code, 0) << Describe(again);
    EXPECT_TRUE(ReadFile(Path("again.img")) == a.volume);
}

// Starts from a list of candidates and narrows it with options. --rotation left leaves three of
// the four, --block 8 leaves the two with delays 1 and 16, and --delay 1 leaves one. The order of
// the disks then comes from the candidate's list of labels, not from the order of the arguments.
TEST_F(ImageCommands, SolvesCandidatesArePickedByTheOptionsAndMembersPlacedByLabel) {
    const table::Array a = Array(table::Name::LeftSymmetric, 4, 8, 1, 0, 5);
    const std::vector<std::string> paths = WriteMembers(a, "serial");
    // Disk d is labelled S<d>; the members are given out of order, by label.
    const auto candidate = [](std::int64_t block, const char* rotation, std::int64_t delay) {
        // Only block, rotation and delay vary between the candidates. The data order is null, as
        // parity cannot tell it, so the runs below supply it with --data symmetric.
        return Json{{"block", block},
                    {"disks", 4},
                    {"rotation", rotation},
                    {"data", nullptr},
                    {"delay", delay},
                    {"start", 0},
                    {"members", Json::array({"S0", "S1", "S2", "S3"})}};
    };
    const Json solve{
        {"command", "solve"},
        {"candidates", Json::array({candidate(8, "left", 1), candidate(8, "right", 1),
                                    candidate(4, "left", 1), candidate(8, "left", 16)})}};
    WriteText(Path("solve.json"), solve.dump());
    const std::vector<std::string> byLabel = {"S2=" + paths[2], "S0=" + paths[0], "S3=" + paths[3],
                                              "S1=" + paths[1]};
    const Result r = RunCommand(
        Words({"assemble", "--layout", Path("solve.json"), "--rotation", "left", "--block", "8",
               "--delay", "1", "--data", "symmetric", "-o", Path("v.img")},
              byLabel));
    ASSERT_EQ(r.code, 0) << Describe(r);
    EXPECT_TRUE(ReadFile(Path("v.img")) == a.volume);

    struct Case {
        std::vector<std::string> options;
        const char* errHas;
    };
    // Worked against the four candidates: block 8 with delay 1 leaves one left and one right; left
    // with block 8 leaves delays 1 and 16, and the message names the options that could narrow the
    // choice; right with block 4 matches none, since the only right candidate has block 8.
    for (const Case& c : std::vector<Case>{
             {{"--block", "8", "--delay", "1"}, "2 candidates"},
             {{"--rotation", "left", "--block", "8"}, "--rotation, --block or --delay"},
             {{"--rotation", "right", "--block", "4"}, "no candidate"},
         }) {
        const Result e = RunCommand(Words(Words({"assemble", "--layout", Path("solve.json"),
                                                 "--data", "symmetric", "-o", Path("x.img")},
                                                c.options),
                                          byLabel));
        EXPECT_EQ(e.code, 1) << Describe(e);
        EXPECT_NE(e.err.find(c.errHas), std::string::npos) << Describe(e);
        EXPECT_FALSE(fs::exists(Path("x.img")));
    }
    // A label the file does not know, and a disk without its member.
    const Result unknown = RunCommand(std::vector<std::string>(
        {"assemble", "--layout", Path("solve.json"), "--rotation", "left", "--block", "8",
         "--delay", "1", "--data", "symmetric", "-o", Path("x.img"), "S0=" + paths[0],
         "S1=" + paths[1], "S2=" + paths[2], "S9=" + paths[3]}));
    EXPECT_EQ(unknown.code, 1) << Describe(unknown);
    // The fourth member is labelled S9, so disk S3 has no member. The message has to name S3, the
    // label that the layout asks for.
    EXPECT_NE(unknown.err.find("'S3'"), std::string::npos) << Describe(unknown);
}

// Refusals that come from the layout and its options alone, with three sound members. The layout
// file describes the array correctly, so in the first three rows it is the extra option that is at
// odds with it.
TEST_F(ImageCommands, OptionsThatContradictTheLayoutAreRefused) {
    const table::Array a = Array(table::Name::LeftSymmetric, 3, 8, 1, 0, 5);
    const std::vector<std::string> members = WriteMembers(a, "c");
    WriteText(
        Path("layout.json"),
        R"({"layout": {"block": 8, "disks": 3, "rotation": "left", "data": "symmetric", "delay": 1, "start": 0}})");
    struct Case {
        std::vector<std::string> options;
        int code;
        const char* errHas;
    };
    // The exit code is part of what each row fixes. Options that contradict one another, or leave
    // out something required, end with 2. An option at odds with the layout file, an unknown
    // layout name, and counts that do not fit the three members end with 1.
    for (const Case& c : std::vector<Case>{
             {{"--layout", Path("layout.json"), "--block", "16"}, 1, "contradicts"},
             {{"--layout", Path("layout.json"), "--data", "asymmetric"}, 1, "contradicts"},
             {{"--layout", Path("layout.json"), "--start", "5"}, 1, "contradicts"},
             {{"--layout", "ls", "--rotation", "right", "--block", "8"}, 2, "contradict"},
             {{"--layout", "ls", "--block", "8", "--hp", "--delay", "4"}, 2, "--hp"},
             {{"--layout", "lx", "--block", "8"}, 1, "no layout name"},
             {{"--rotation", "left", "--block", "8"}, 2, "--data"},
             {{"--layout", "ls"}, 2, "--block"},
             {{"--block", "8"}, 2, "--layout NAME"},
             {{"--layout", "ls", "--block", "8", "--disks", "4"}, 1, "4 disks and 3 members"},
             {{"--layout", "ls", "--block", "8", "--start", "0,0"}, 1, "2 start sectors for 3"},
         }) {
        const Result r =
            RunCommand(Words(Words({"assemble", "-o", Path("x.img")}, c.options), members));
        EXPECT_EQ(r.code, c.code) << c.options.back() << ": " << Describe(r);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << Describe(r);
    }
    // One look after the loop is enough, because all rows name the same output and a file written
    // by any of them would still be there.
    EXPECT_FALSE(fs::exists(Path("x.img")));
}

// The array has 3 * 3 + 2 = 11 stripes of 4096-byte blocks. Each refused run must leave neither
// the output nor its temporary name behind; after the refusals come the runs where short members
// are accepted.
TEST_F(ImageCommands, BadMembersAndOutputsAreRefusedWithNothingWritten) {
    const table::Array a = Array(table::Name::LeftSymmetric, 3, 8, 1, 0, 5);
    std::vector<std::string> members = WriteMembers(a, "b");
    // Disk 2 loses its last block, 8 * 512 = 4096 bytes, and disk 1 below loses its last three.
    // Both lack the final stripe, while in the two stripes before it only disk 1 is short and
    // parity can still rebuild it.
    std::vector<std::byte> shorter = a.members[2];
    shorter.resize(shorter.size() - 8 * 512);
    WriteFile(Path("short.img"), shorter);
    std::vector<std::byte> shorterStill = a.members[1];
    shorterStill.resize(shorterStill.size() - 3 * 8 * 512);
    WriteFile(Path("shorter.img"), shorterStill);
    const std::vector<std::string> layout = {"--layout", "ls", "--block", "8"};
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int code;
        // A std::string and not a pointer, because some of the expected texts are joined from
        // paths at run time and have to live as long as the case.
        std::string errHas;
    };
    const std::string out = Path("out.img");
    // Rows ending with 2 are faulty command lines: no output, two outputs, JSON and volume both
    // bound for standard output, no members. Rows ending with 1 have a well-formed command line
    // but members or an output that cannot be used. The two rows with short members run the same
    // command, each looking for one of the two names in the message.
    for (const Case& c : std::vector<Case>{
             {"absent member",
              {"-o", out, members[0], members[1], Path("absent.img")},
              1,
              "absent.img"},
             {"folder as member", {"-o", out, members[0], members[1], Path("")}, 1, Path("")},
             {"two missing", {"-o", out, members[0], "missing", "missing"}, 1, "not two"},
             // Two members short at one stripe: parity rebuilds neither, and both are named.
             {"two short members, the first named",
              {"-o", out, members[0], Path("shorter.img"), Path("short.img")},
              1,
              "'" + Path("short.img") + "'"},
             {"two short members, the second named",
              {"-o", out, members[0], Path("shorter.img"), Path("short.img")},
              1,
              "'" + Path("shorter.img") + "'"},
             {"no output", {members[0], members[1], members[2]}, 2, "-o FILE"},
             {"two outputs",
              {"-o", out, "--mount", Path(""), members[0], members[1], members[2]},
              2,
              "one place"},
             {"json with stdout",
              {"-o", "-", "--json", members[0], members[1], members[2]},
              2,
              "--json"},
             {"output is a member",
              {"-o", members[1], members[0], members[1], members[2]},
              1,
              "never written"},
             {"no members", {"-o", out}, 2, "members"},
         }) {
        const Result r = RunCommand(Words(Words({"assemble"}, layout), c.words));
        EXPECT_EQ(r.code, c.code) << c.name << ": " << Describe(r);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.name << ": " << Describe(r);
        // Nothing may reach standard output on a refusal, since with "-o -" a reader would take it
        // for the start of the volume.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_FALSE(fs::exists(out + ".part")) << c.name;
    }
    // One row above named this member as the output. Its bytes must be as they were written, which
    // shows that the refusal came before the file was opened for writing.
    EXPECT_TRUE(ReadFile(members[1]) == a.members[1]);
    // A leftover OUTPUT.part that is a hard link to a member is the member: it is refused
    // before a byte of it changes, and the member keeps its bytes.
    std::error_code linked;
    // The error code is filled in where the file system has no hard links, and the block is then
    // skipped. The link gives the member's data a second name, the very one assemble would use for
    // its temporary file, so truncating it would empty the member.
    fs::create_hard_link(members[2], out + ".part", linked);
    if (!linked) {
        const Result r = RunCommand(
            Words(Words({"assemble", "-o", out}, layout), {members[0], members[1], members[2]}));
        EXPECT_EQ(r.code, 1) << Describe(r);
        EXPECT_TRUE(ReadFile(members[2]) == a.members[2]) << Describe(r);
        EXPECT_FALSE(fs::exists(out)) << Describe(r);
        // Removes only the extra name; the data stays under the member's own. Were it left, the
        // runs below, which use the same output, would be refused for this reason and not for the
        // one they test.
        fs::remove(out + ".part");
    }
    // An EWF image that libewf cannot open (here: its signature alone), or a build without
    // libewf: either way it is named as an EWF image.
    std::vector<std::byte> ewf(4096);
    // Only these first bytes are set and the rest of the 4096 are zeros, so the file is recognised
    // by its signature yet has no content to open. Treating it as a raw image instead would give a
    // volume built from the container's bytes.
    const unsigned char signature[] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};
    std::memcpy(ewf.data(), signature, sizeof(signature));
    WriteFile(Path("fake.E01"), ewf);
    const Result fake = RunCommand(
        Words(Words({"assemble", "-o", out}, layout), {members[0], Path("fake.E01"), members[2]}));
    EXPECT_EQ(fake.code, 1) << Describe(fake);
    EXPECT_NE(fake.err.find("EWF image"), std::string::npos) << Describe(fake);
    EXPECT_FALSE(fs::exists(out));
    // One short member: what it lacks is rebuilt from parity, with or without --short-as-zeros.
    for (const bool zeros : {false, true}) {
        std::vector<std::string> words = {"assemble", "-o", out};
        if (zeros) {
            words.push_back("--short-as-zeros");
        }
        const Result r =
            RunCommand(Words(Words(words, layout), {members[0], members[1], Path("short.img")}));
        EXPECT_EQ(r.code, 0) << Describe(r);
        EXPECT_NE(r.err.find("rebuilt from parity"), std::string::npos) << Describe(r);
        EXPECT_TRUE(ReadFile(out) == a.volume) << "--short-as-zeros " << zeros;
        // Removed in each pass, so the comparison in the next one cannot be met by a file left
        // from this one.
        fs::remove(out);
    }
    // Asked for, what two short members both lack reads as zeros, and is said.
    const Result zeros =
        RunCommand(Words(Words({"assemble", "--short-as-zeros", "-o", out}, layout),
                         {members[0], Path("shorter.img"), Path("short.img")}));
    EXPECT_EQ(zeros.code, 0) << Describe(zeros);
    EXPECT_NE(zeros.err.find("read as zeros"), std::string::npos) << Describe(zeros);
    // Only the size is compared. The final stripe is lacking on two disks, so its content cannot
    // be expected to match, but the volume must still have its full length.
    EXPECT_EQ(ReadFile(out).size(), a.volume.size());
}

// The volume is binary, so it must arrive unaltered, zero bytes included, with nothing on the
// error stream. The size is asserted before the memcmp, which would otherwise read past the end of
// a shorter output.
TEST_F(ImageCommands, TheVolumeGoesToStandardOutput) {
    const table::Array a = Array(table::Name::RightAsymmetric, 3, 8, 1, 0, 15);
    const std::vector<std::string> members = WriteMembers(a, "s");
    const Result r =
        RunCommand(Words({"assemble", "--layout", "ra", "--block", "8", "-o", "-"}, members));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.size(), a.volume.size());
    EXPECT_EQ(std::memcmp(r.out.data(), a.volume.data(), a.volume.size()), 0);
}

// Checks one array with its start given, with no start, with a start one sector too early, and
// with a foreign member. The first two must reach the same tally; the last two must end with 1.
TEST_F(ImageCommands, CheckProvesTheTrueStartAndFindsItUnasked) {
    const table::Array a = Array(table::Name::LeftSymmetric, 4, 16, 1, 2048, 21);
    const std::vector<std::string> members = WriteMembers(a, "k");
    const Result given =
        RunCommand(Words({"check", "--block", "16", "--start", "2048", "--json"}, members));
    ASSERT_EQ(given.code, 0) << Describe(given);
    const Json g = Json::parse(given.out);
    EXPECT_EQ(g["start_found"], false);
    EXPECT_EQ(g["disagree"], 0);
    EXPECT_EQ(g["stripes"], a.stripes);
    EXPECT_EQ(g["agree"].get<std::int64_t>() + g["zero"].get<std::int64_t>(), a.stripes);
    // Stripes of zeros satisfy parity whatever the layout, so they are counted apart and prove
    // nothing. At least one stripe with data has to agree for the verdict to mean something.
    EXPECT_GT(g["agree"].get<std::int64_t>(), 0);

    const Result found = RunCommand(Words({"check", "--block", "16", "--json"}, members));
    ASSERT_EQ(found.code, 0) << Describe(found);
    const Json f = Json::parse(found.out);
    EXPECT_EQ(f["start_found"], true);
    EXPECT_EQ(f["layout"]["start"], 2048);
    // Low and high are equal: no other start fits the evidence, because the sector before 2048
    // holds unrelated bytes on each member and the volume's first sector is not zero.
    EXPECT_EQ(f["start_range"], Json::array({2048, 2048}));
    EXPECT_EQ(f["agree"], g["agree"]);

    const Result text = RunCommand(Words({"check", "--block", "16"}, members));
    EXPECT_EQ(text.code, 0);
    // XOR gives the same result in any order, so a successful check says nothing about which disk
    // comes first, and the text has to tell the user so.
    EXPECT_NE(text.out.find("cannot tell the members' order"), std::string::npos) << text.out;

    // Off by a sector, parity sees the members' own bytes.
    const Result wrong =
        RunCommand(Words({"check", "--block", "16", "--start", "2047", "--json"}, members));
    EXPECT_EQ(wrong.code, 1) << Describe(wrong);
    // All members are shifted alike, so sectors from 2048 on still XOR to zero. Only sector 2047,
    // now counted as the first of stripe 0, disagrees, and that one sector must be enough for a
    // refusal.
    EXPECT_GT(Json::parse(wrong.out)["disagree"].get<std::int64_t>(), 0);
    // A member of another array.
    std::vector<std::string> mixed = members;
    const table::Array other = Array(table::Name::LeftSymmetric, 4, 16, 1, 2048, 99);
    // Disk 3 comes from an array of the same shape but another seed. The prefix "other" keeps its
    // files from overwriting those of the first array.
    mixed[3] = WriteMembers(other, "other")[3];
    const Result foreign = RunCommand(Words({"check", "--block", "16", "--start", "2048"}, mixed));
    EXPECT_EQ(foreign.code, 1) << Describe(foreign);
}

TEST_F(ImageCommands, CheckNamesTheSectorOfAFlippedByteAndEachMembersBytes) {
    table::Array a = Array(table::Name::LeftSymmetric, 4, 16, 1, 2048, 31);
    const std::int64_t stripe = 7;
    // Stripe 7 begins at 2048 + 7 * 16 = 2160, and 5 sectors further is 2165, counted from the
    // start of the member file. The flip at byte 10 of that sector is made before the files are
    // written, so they carry it.
    const std::int64_t sector = 2048 + stripe * 16 + 5;
    a.members[1][static_cast<std::size_t>(sector) * 512 + 10] ^= std::byte{0x24};
    const std::vector<std::string> members = WriteMembers(a, "f");
    // The layout is given here, unlike in the plain checks, because without it the report could
    // not say which member holds parity in the stripe.
    const Result r = RunCommand(
        Words({"check", "--block", "16", "--start", "2048", "--layout", "ls", "--json"}, members));
    EXPECT_EQ(r.code, 1) << Describe(r);
    const Json json = Json::parse(r.out);
    EXPECT_EQ(json["disagree"], 1);
    ASSERT_EQ(json["disagreements"].size(), 1u);
    const Json& d = json["disagreements"][0];
    EXPECT_EQ(d["stripe"], stripe);
    EXPECT_EQ(d["member_sector"], sector);
    EXPECT_EQ(d["first_byte"], 10);
    EXPECT_EQ(d["bytes"], 1);
    // The XOR of all members is zero except where a byte was changed, so it equals the flipped
    // bits, 0x24. The text begins at the first byte that differs, not at the start of the sector.
    EXPECT_EQ(d["xor"].get<std::string>().substr(0, 3), "24 ");
    ASSERT_EQ(d["members"].size(), 4u);
    for (std::size_t m = 0; m < 4; ++m) {
        // Two hex digits and the terminating zero. The expected value comes from the altered array
        // in memory, so disk 1 has to show its wrong byte.
        char first[3];
        std::snprintf(
            first, sizeof(first), "%02x",
            static_cast<unsigned>(a.members[m][static_cast<std::size_t>(sector) * 512 + 10]));
        EXPECT_EQ(d["members"][m]["bytes"].get<std::string>().substr(0, 2), first) << "disk " << m;
        EXPECT_EQ(d["members"][m]["sector"], sector);
    }
    // Stripe 7 of left-symmetric on 4 disks: parity on disk 0.
    EXPECT_EQ(d["members"][0]["holds"], "parity");
    const Result text = RunCommand(Words({"check", "--block", "16", "--start", "2048"}, members));
    // One parity block per stripe shows that something is wrong but not on which disk, since a
    // change on any member gives the same XOR. The report must say so and name no culprit.
    EXPECT_NE(text.out.find("cannot tell which member holds the wrong bytes"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("sector " + std::to_string(sector) + " of every member"),
              std::string::npos)
        << text.out;
}

// With a member missing, the XOR of the others merely yields its content and nothing is left to
// compare it with, so check refuses where assemble would rebuild.
TEST_F(ImageCommands, CheckNeedsEveryMemberAndTheBlockSize) {
    const table::Array a = Array(table::Name::LeftSymmetric, 3, 8, 1, 0, 5);
    const std::vector<std::string> members = WriteMembers(a, "n");
    const Result missing = RunCommand({"check", "--block", "8", members[0], "missing", members[2]});
    EXPECT_EQ(missing.code, 1) << Describe(missing);
    EXPECT_NE(missing.err.find("every member"), std::string::npos) << Describe(missing);
    // Members of no array: nothing agrees, so no start is found.
    std::mt19937_64 random(3);
    std::vector<std::string> noise;
    for (int m = 0; m < 3; ++m) {
        std::vector<std::byte> bytes(64 * 1024);
        for (std::byte& b : bytes) {
            b = static_cast<std::byte>(random());
        }
        noise.push_back(Path("noise" + std::to_string(m) + ".img"));
        WriteFile(noise.back(), bytes);
    }
    const Result none = RunCommand(Words({"check", "--block", "8"}, noise));
    EXPECT_EQ(none.code, 1) << Describe(none);
    EXPECT_NE(none.err.find("no start found"), std::string::npos) << Describe(none);
    // A missing block size is a fault of the command line and ends with 2, where members that
    // agree nowhere end with 1.
    const Result noBlock = RunCommand(Words({"check"}, members));
    EXPECT_EQ(noBlock.code, 2) << Describe(noBlock);
    EXPECT_NE(noBlock.err.find("--block"), std::string::npos) << Describe(noBlock);
}

TEST_F(ImageCommands, AMemberGivenTwiceIsRefusedByEveryCommand) {
    // One member read as two makes parity and the volume wrong: by its path twice, by another
    // path to it, by a hard or symbolic link, it is refused before anything is read or written.
    const table::Array a = Array(table::Name::LeftSymmetric, 4, 8, 1, 0, 31);
    const std::vector<std::string> members = WriteMembers(a, "t");
    const std::string out = Path("twice.img");
    struct Case {
        const char* name;
        std::string second; // stands for members[3]
        std::string errHas;
    };
    // The second spelling differs as text but leads to the same file, so comparing the arguments
    // as strings would not catch it. The messages must quote the path as it was given.
    std::vector<Case> cases = {
        {"the same path", members[2], "'" + members[2] + "' is given twice"},
        {"another path", Path("./t2.img"), "'" + Path("./t2.img") + "'"},
    };
    // Links where the system makes them (Wine makes no symbolic links).
    std::error_code linked;
    // Each of these calls sets the error code on failure and clears it on success, so one variable
    // serves both, and a link that could not be made simply adds no case.
    fs::create_hard_link(members[2], Path("hard.img"), linked);
    if (!linked) {
        cases.push_back({"a hard link", Path("hard.img"), "'" + Path("hard.img") + "'"});
    }
    fs::create_symlink(members[2], Path("soft.img"), linked);
    if (!linked) {
        cases.push_back({"a symbolic link", Path("soft.img"), "'" + Path("soft.img") + "'"});
    }
    for (const Case& c : cases) {
        const std::vector<std::string> given = {members[0], members[1], members[2], c.second};
        // The duplicate takes the place of disk 3 in all three commands. Each must name both the
        // first path and the second, and leave no output and no temporary file.
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"check", "--block", "8", "--start", "0"},
                 {"assemble", "--layout", "ls", "--block", "8", "--start", "0", "-o", out},
                 {"detect"},
             }) {
            const Result r = RunCommand(Words(command, given));
            EXPECT_EQ(r.code, 1) << c.name << ", " << command[0] << ": " << Describe(r);
            EXPECT_NE(r.err.find("'" + members[2] + "'"), std::string::npos)
                << c.name << ", " << command[0] << ": " << Describe(r);
            EXPECT_NE(r.err.find(c.errHas), std::string::npos)
                << c.name << ", " << command[0] << ": " << Describe(r);
            EXPECT_NE(r.err.find("each member is given once"), std::string::npos)
                << c.name << ", " << command[0] << ": " << Describe(r);
            EXPECT_EQ(r.out, "") << c.name << ", " << command[0];
            EXPECT_FALSE(fs::exists(out)) << c.name;
            EXPECT_FALSE(fs::exists(out + ".part")) << c.name;
        }
    }
    // Missing twice is no member twice: assemble names what is wrong with it instead.
    const Result missing =
        RunCommand(Words({"assemble", "--layout", "ls", "--block", "8", "-o", out},
                         {members[0], "missing", members[2], "missing"}));
    EXPECT_EQ(missing.code, 1) << Describe(missing);
    EXPECT_NE(missing.err.find("not two"), std::string::npos) << Describe(missing);
    // Compares the members on disk with the array in memory after all the commands have run, so a
    // write through any of the names or links would be seen here.
    for (std::size_t d = 0; d < members.size(); ++d) {
        EXPECT_TRUE(ReadFile(members[d]) == a.members[d]) << "member " << d << " changed";
    }
}

} // namespace
