// The benchmark's X server, started through stand-ins for Xvfb that write their display
// number as a server may: whole, in pieces, without the newline, not at all, or wrongly.
// Whatever happens, the stand-in and the child it started are gone afterwards.
#include "bench/Xvfb.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A folder holding one stand-in for Xvfb. The stand-in is called as Xvfb is (its display
// descriptor is the second argument), notes its process id and that of a child it starts,
// as Xvfb starts xkbcomp, and then does what `body` says and waits.
class StandIn {
public:
    explicit StandIn(const std::string& body) {
        std::string name = (fs::temp_directory_path() / "xvfb-test-XXXXXX").string();
        if (!mkdtemp(name.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        folder_ = name;
        std::ofstream(Program()) << "#!/bin/sh\n"
                                    "fd=$2\n"
                                    "here=$(dirname \"$0\")\n"
                                    "eval \"sleep 300 $fd>&- &\"\n"
                                    "echo $! >\"$here/child.pid\"\n"
                                    "echo $$ >\"$here/server.pid\"\n"
                                 << body << "\nwait\n";
        fs::permissions(Program(), fs::perms::owner_all);
    }
    ~StandIn() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    std::string Program() const { return (folder_ / "Xvfb").string(); }
    std::string Log() const { return (folder_ / "xvfb.log").string(); }
    // The stand-in's process and its child, as far as they have noted themselves.
    std::vector<pid_t> Processes() const {
        std::vector<pid_t> pids;
        for (const char* file : {"server.pid", "child.pid"}) {
            const std::string text = ReadFile(folder_ / file);
            if (!text.empty()) {
                pids.push_back(static_cast<pid_t>(std::stoi(text)));
            }
        }
        return pids;
    }

private:
    fs::path folder_;
};

// True when the process has ended (a zombie waiting for its parent counts as ended).
bool Ended(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Waits, with a generous limit, until every process has ended; names those that have not.
::testing::AssertionResult AllEnded(const std::vector<pid_t>& pids) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        std::string running;
        for (const pid_t pid : pids) {
            if (!Ended(pid)) {
                running += " " + std::to_string(pid);
            }
        }
        if (running.empty()) {
            return ::testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure() << "still running after 20 s:" << running;
        }
        std::this_thread::sleep_for(10ms);
    }
}

struct Case {
    const char* name;
    const char* body; // what the stand-in does with its display descriptor
    std::chrono::milliseconds limit;
    const char* display; // the display expected, or nullptr for a failure
    const char* error;   // a part of the failure's message
};

const Case cases[] = {
    {"Whole", "printf '17\\n' >&$fd", 20s, ":17", nullptr},
    // One read may return the first piece alone; taken for the whole line, it loses a digit.
    {"InTwoPieces", "printf 4 >&$fd; sleep 0.2; printf '2\\n' >&$fd", 20s, ":42", nullptr},
    {"OneDigitInTwoPieces", "printf 5 >&$fd; sleep 0.2; printf '\\n' >&$fd", 20s, ":5", nullptr},
    {"WithoutNewlineThenClosed", "printf 7 >&$fd; sleep 0.2; eval \"exec $fd>&-\"", 20s, ":7",
     nullptr},
    {"NothingAndServerEnds", "echo 'cannot start' >&2; exit 1", 20s, nullptr,
     "no display number (the stream ended); its messages: cannot start"},
    {"NothingWithinTheLimit", "", 500ms, nullptr, "no display number within 500 ms"},
    {"NotANumber", "printf ':1\\n' >&$fd", 20s, nullptr, "not a display number: \":1\\n\""},
    {"Endless", "while printf 1 >&$fd; do :; done", 20s, nullptr, "not a display number"},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class XvfbStart : public ::testing::TestWithParam<Case> {};

TEST_P(XvfbStart, ReadsNumberAndEndsGroup) {
    const Case& c = GetParam();
    const StandIn standIn(c.body);
    if (c.display) {
        {
            const Xvfb server(standIn.Log(), standIn.Program(), c.limit);
            EXPECT_EQ(server.Display(), c.display);
            const auto pids = standIn.Processes();
            ASSERT_EQ(pids.size(), 2u) << "the stand-in did not note its processes";
            for (const pid_t pid : pids) {
                EXPECT_FALSE(Ended(pid)) << pid << " ended while the server object lives";
            }
        }
    } else {
        try {
            const Xvfb server(standIn.Log(), standIn.Program(), c.limit);
            ADD_FAILURE() << "started, on display " << server.Display();
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
                << "message: " << error.what();
        }
    }
    const auto pids = standIn.Processes();
    EXPECT_EQ(pids.size(), 2u) << "the stand-in did not note its processes";
    EXPECT_TRUE(AllEnded(pids));
}

INSTANTIATE_TEST_SUITE_P(Cases, XvfbStart, ::testing::ValuesIn(cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(XvfbStart, SaysWhenThereIsNoServerToStart) {
    try {
        const Xvfb server("", "/nonexistent/Xvfb");
        ADD_FAILURE() << "started, on display " << server.Display();
    } catch (const SpawnError& error) {
        EXPECT_EQ(error.error, ENOENT) << error.what();
    }
}

} // namespace
