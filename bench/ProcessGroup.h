// A program a benchmark starts, in a process group of its own, so that it and whatever it
// starts in turn end together on every way out of the benchmark.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

// Raised when a program cannot be started; `error` is the errno value (ENOENT: not installed).
class SpawnError : public std::runtime_error {
public:
    SpawnError(const std::string& program, int error);
    int error;
};

class ProcessGroup {
public:
    struct Options {
        std::vector<std::string> environment; // empty: this process's environment
        int standardOutput = -1;              // -1: /dev/null
        std::string standardErrorFile;        // empty: /dev/null
        int inheritedDescriptor = -1;         // one more descriptor the program keeps open
    };

    // Starts argv[0], looked up in PATH; stdin is /dev/null. Throws SpawnError.
    ProcessGroup(const std::vector<std::string>& argv, const Options& options);
    // Ends the group as Stop() does.
    ~ProcessGroup();
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;

    pid_t Pid() const { return pid_; }

    // Waits until the program has ended, without reaping it; false when it runs on at the
    // deadline.
    bool WaitForExit(std::chrono::steady_clock::time_point deadline) const;

    // Ends what is left of the group and reaps the program, which must have ended; returns
    // its wait status and fills `usage`.
    int Reap(rusage& usage);

    // Asks the whole group to end (SIGTERM), kills it after a grace period, and reaps the
    // program. Safe to call more than once.
    void Stop();

private:
    pid_t pid_ = -1;
};

// Raised by ThrowIfInterrupted once SIGINT, SIGTERM, SIGHUP or SIGPIPE has come.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal);
    int signal;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE tell every live group to end at once (a group
// does not get the terminal's Ctrl-C itself) and remember the signal, so that the program
// can unwind, clean up, and then end by that signal (DieOf).
void EndGroupsOnSignals();
void ThrowIfInterrupted();
[[noreturn]] void DieOf(int signal);
