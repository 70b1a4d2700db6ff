// Start to first paint and peak RSS of Tarnovex's real start-up against an empty Qt 6
// window, on the offscreen platform and on Xvfb. The two alternate run by run; the table
// shows medians and ratios. Xvfb and each probe run in a process group of their own, which
// ends with them or with this program, however it ends.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/ProcessGroup.h"
#include "bench/Xvfb.h"

extern char** environ;

namespace {

struct Run {
    double milliseconds = 0;
    double peakMegabytes = 0;
};

long long Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Environment for the probes: the platform, a private runtime folder, no session bus.
std::vector<std::string> ProbeEnvironment(const std::string& platform, const std::string& display,
                                          const std::string& runtime) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 &&
            entry.rfind("DBUS_", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back("QT_QPA_PLATFORM=" + platform);
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    return env;
}

// Where the probes' messages go, and how long one start may take at most.
std::string probeErrors;
constexpr std::chrono::seconds probeLimit{60};

// The probes' last messages, for a failure's report.
std::string ProbeMessages() {
    std::ifstream file(probeErrors);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    constexpr std::size_t keep = 2000;
    if (text.size() > keep) {
        text = text.substr(text.size() - keep);
    }
    return text.empty() ? std::string() : "; its messages:\n" + text;
}

std::string Describe(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// Runs one probe to its first paint. The probe has its own process group, ended with it; one
// that does not report within the limit is killed and the benchmark fails.
Run RunProbe(const std::vector<std::string>& command, const std::vector<std::string>& env) {
    ThrowIfInterrupted();
    const std::string& probe = command.front();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    ProcessGroup::Options options;
    options.environment = env;
    options.standardOutput = out[1];
    options.standardErrorFile = probeErrors;
    const long long started = Now();
    std::unique_ptr<ProcessGroup> process;
    try {
        process = std::make_unique<ProcessGroup>(command, options);
    } catch (...) {
        close(out[0]);
        close(out[1]);
        throw;
    }
    close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + probeLimit;
    std::string output;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd ready{out[0], POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            ThrowIfInterrupted();
            continue;
        }
        if (polled <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    ThrowIfInterrupted();
    if (!process->WaitForExit(deadline)) {
        process->Stop();
        throw std::runtime_error(probe + " did not end within " +
                                 std::to_string(probeLimit.count()) + " s" + ProbeMessages());
    }
    rusage usage{};
    const int status = process->Reap(usage);
    const auto at = output.find("first-paint ");
    if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(probe + " did not report its first paint (" + Describe(status) +
                                 ")" + ProbeMessages());
    }
    const long long painted = std::atoll(output.c_str() + at + 12);
    return {static_cast<double>(painted - started) / 1e6,
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Program {
    const char* name;
    std::vector<std::string> command;
    std::vector<double> times, rss;
};

// A folder of our own, removed with what the probes left in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "tarnovex-bench-XXXXXX");
        if (!mkdtemp(name.data())) {
            throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
        }
        path_ = name;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Measures both platforms; returns the exit code.
int Measure(const std::string& tarnovexProbe, const std::string& emptyWindowProbe, int runs) {
    const TemporaryFolder folder;
    const std::string runtime = folder.Path() + "/runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    probeErrors = folder.Path() + "/probe-messages.txt";

    std::printf("Start to first paint and peak RSS, medians of %d runs each, alternating\n", runs);
    std::printf("%-10s %-24s %8s %8s %12s %11s\n", "platform", "program", "ms", "ratio",
                "peak RSS MB", "difference");
    std::fflush(stdout);
    for (const std::string platform : {"offscreen", "xcb"}) {
        std::unique_ptr<Xvfb> server;
        if (platform == "xcb") {
            try {
                server = std::make_unique<Xvfb>(folder.Path() + "/xvfb.log");
            } catch (const SpawnError& error) {
                if (error.error != ENOENT) {
                    throw;
                }
                std::printf("%-10s (Xvfb not installed)\n", "xvfb");
                continue;
            }
        }
        const auto env = ProbeEnvironment(platform, server ? server->Display() : "", runtime);
        // The empty window is the baseline; the window with one line of text shows how much
        // of the difference is the cost of drawing text at all.
        std::vector<Program> programs = {
            {"empty window", {emptyWindowProbe}, {}, {}},
            {"window with one text", {emptyWindowProbe, "--text"}, {}, {}},
            {"Tarnovex", {tarnovexProbe}, {}, {}}};
        for (auto& program : programs) {
            RunProbe(program.command, env); // warm the page cache
        }
        for (int i = 0; i < runs; ++i) {
            for (auto& program : programs) {
                const Run run = RunProbe(program.command, env);
                program.times.push_back(run.milliseconds);
                program.rss.push_back(run.peakMegabytes);
            }
        }
        const char* name = platform == "xcb" ? "xvfb" : "offscreen";
        const double baseTime = Median(programs[0].times), baseRss = Median(programs[0].rss);
        for (const auto& program : programs) {
            const double time = Median(program.times), rss = Median(program.rss);
            std::printf("%-10s %-24s %8.1f %7.2fx %12.1f %+11.1f\n", name, program.name, time,
                        time / baseTime, rss, rss - baseRss);
        }
        std::fflush(stdout);
    }
    std::printf(
        "targets: Tarnovex at most 1.25x the empty window's time, peak RSS at most +5 MB\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench TARNOVEX_PROBE EMPTY_WINDOW_PROBE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 30;
    if (runs < 1) {
        std::fprintf(stderr, "startup_bench: RUNS must be a positive number, not %s\n", argv[3]);
        return 2;
    }
    // Every server and probe ends with this process, also on Ctrl-C or a closed pipe.
    EndGroupsOnSignals();
    try {
        const int code = Measure(argv[1], argv[2], runs);
        ThrowIfInterrupted();
        return code;
    } catch (const Interrupted& interrupted) {
        DieOf(interrupted.signal); // having stopped every group and removed the folder
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
}
