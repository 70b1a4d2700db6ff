// Start to first paint and peak RSS of Tarnovex's real start-up against an empty Qt 6
// window, on the offscreen platform and on Xvfb. The two alternate run by run; the table
// shows medians and ratios.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

Run RunProbe(const std::vector<std::string>& command, std::vector<std::string> env) {
    const std::string& probe = command.front();
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv = command;
    auto args = Pointers(argv);
    auto envp = Pointers(env);
    const long long started = Now();
    pid_t pid = 0;
    if (posix_spawn(&pid, probe.c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
        std::perror(probe.c_str());
        std::exit(1);
    }
    close(out[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    const auto at = output.find("first-paint ");
    if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not report its first paint\n", probe.c_str());
        std::exit(1);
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

// Starts Xvfb on a free display; returns its pid and sets the display name.
pid_t StartXvfb(std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb", "-displayfd",   fd,          "-screen",
                                     "0",    "1280x1024x24", "-nolisten", "tcp"};
    auto args = Pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char number[16] = {};
    const ssize_t n = failed ? 0 : read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n <= 0) {
        return -1;
    }
    display = ":" + std::string(number, static_cast<std::size_t>(n - 1));
    return pid;
}

} // namespace

struct Program {
    const char* name;
    std::vector<std::string> command;
    std::vector<double> times, rss;
};

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench TARNOVEX_PROBE EMPTY_WINDOW_PROBE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 30;
    char runtimeTemplate[] = "/tmp/tarnovex-bench-XXXXXX";
    const std::string runtime = mkdtemp(runtimeTemplate);

    std::printf("Start to first paint and peak RSS, medians of %d runs each, alternating\n", runs);
    std::printf("%-10s %-24s %8s %8s %12s %11s\n", "platform", "program", "ms", "ratio",
                "peak RSS MB", "difference");
    for (const std::string platform : {"offscreen", "xcb"}) {
        std::string display;
        pid_t xvfb = 0;
        if (platform == "xcb") {
            xvfb = StartXvfb(display);
            if (xvfb < 0) {
                std::printf("%-10s (Xvfb not available)\n", "xvfb");
                continue;
            }
        }
        const auto env = ProbeEnvironment(platform, display, runtime);
        // The empty window is the baseline; the window with one line of text shows how much
        // of the difference is the cost of drawing text at all.
        std::vector<Program> programs = {{"empty window", {argv[2]}, {}, {}},
                                         {"window with one text", {argv[2], "--text"}, {}, {}},
                                         {"Tarnovex", {argv[1]}, {}, {}}};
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
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    }
    std::printf(
        "targets: Tarnovex at most 1.25x the empty window's time, peak RSS at most +5 MB\n");
    return 0;
}
