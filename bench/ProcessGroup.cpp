/*
 * Starts a program as the leader of a new process group and keeps the group's id in a table that a
 * signal handler can read. The constructor enters the group, and reaping the program kills what is
 * left of it and takes it out again. The handler only notes the signal and passes SIGTERM on;
 * normal code later turns the note into an exception, so that destructors get to stop and reap
 * their groups. After that unwinding the process can end by the same signal.
 */
#include "bench/ProcessGroup.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The groups alive now, for the signal handler: a fixed table of lock-free slots.
std::array<std::atomic<pid_t>, 16> liveGroups{};

// A slot holding 0 is free, and the exchange claims it in one atomic step. The handler can reach
// at most 16 groups at a time.
void Register(pid_t group) {
    for (auto& slot : liveGroups) {
        // A failed exchange writes the slot's value into this variable, so it has to be 0 again
        // for each slot.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) {
            return;
        }
    }
}

void Unregister(pid_t group) {
    for (auto& slot : liveGroups) {
        pid_t expected = group;
        slot.compare_exchange_strong(expected, 0);
    }
}

constexpr std::array endingSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// 0 means that no signal has come; a later signal replaces an earlier one.
std::atomic<int> caughtSignal{0};

// Runs in signal context, so it keeps to lock-free atomics and `killpg`, which is
// async-signal-safe.
extern "C" void EndGroups(int signal) {
    caughtSignal.store(signal);
    for (auto& slot : liveGroups) {
        const pid_t group = slot.load();
        // Skips free slots: `killpg(0, ...)` would signal the benchmark's own group.
        if (group > 0) {
            killpg(group, SIGTERM);
        }
    }
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// closing null is how exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Blocks the ending signals for its lifetime, so that a group is never started unregistered.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : endingSignals) {
            sigaddset(&held, s);
        }
        // A signal that comes while blocked stays pending and reaches the handler once the
        // destructor restores the old mask; by then the new group is in the table.
        sigprocmask(SIG_BLOCK, &held, &saved_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_{};
};

} // namespace

Interrupted::Interrupted(int caught)
    : std::runtime_error(std::string("interrupted by ") + strsignal(caught)), signal(caught) {}

SpawnError::SpawnError(const std::string& program, int code)
    : std::runtime_error(program + ": " + std::strerror(code)), error(code) {}

ProcessGroup::ProcessGroup(const std::vector<std::string>& argv, const Options& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.standardOutput >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.standardOutput, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The conditional yields a temporary string, which this reference keeps alive until the end of
    // the constructor.
    const std::string& errors =
        options.standardErrorFile.empty() ? std::string("/dev/null") : options.standardErrorFile;
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int s : endingSignals) {
        sigaddset(&defaults, s);
    }
    // The spawn happens while the ending signals are blocked, and a child inherits that mask.
    // Without the empty one, the SIGTERM from `Stop` would stay pending in the program. The
    // defaults also undo an inherited "ignore".
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    // 0 makes the child's own process id the group id, so `pid_` serves for both.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = options.environment;
    auto args = Pointers(arguments);
    auto envp = Pointers(environment);

    // Our own descriptors are close-on-exec; the one the program is to keep is opened to it.
    const int kept = options.inheritedDescriptor;
    // -1 stands for no descriptor, or one that is not open; its flags are then left alone.
    const int keptFlags = kept >= 0 ? fcntl(kept, F_GETFD) : -1;
    if (keptFlags >= 0) {
        fcntl(kept, F_SETFD, keptFlags & ~FD_CLOEXEC);
    }
    int result = 0;
    {
        SignalsHeld held;
        result = posix_spawnp(&pid_, argv.front().c_str(), &actions, &attributes, args.data(),
                              environment.empty() ? environ : envp.data());
        if (result == 0) {
            Register(pid_);
        }
    }
    // Restored on failure too, so that programs started later do not inherit the descriptor.
    if (keptFlags >= 0) {
        fcntl(kept, F_SETFD, keptFlags);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // `posix_spawnp` returns its error code rather than setting `errno`.
    if (result != 0) {
        pid_ = -1;
        throw SpawnError(argv.front(), result);
    }
}

ProcessGroup::~ProcessGroup() {
    Stop();
}

// Polls every 2 ms, and at least once even if the deadline has passed. `WNOWAIT` leaves the
// program for `Reap`. With `WNOHANG`, `waitid` also returns 0 while the program runs, so only
// `si_pid` shows that it has ended.
bool ProcessGroup::WaitForExit(std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int ProcessGroup::Reap(rusage& usage) {
    // The program has ended but is not reaped, so its process id, which names the group,
    // cannot have been given to another process yet.
    killpg(pid_, SIGKILL);
    int status = 0;
    while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Unregister(pid_);
    pid_ = -1;
    return status;
}

// `Reap` sets `pid_` to -1, which turns a second call, or the destructor's, into a no-op.
void ProcessGroup::Stop() {
    if (pid_ <= 0) {
        return;
    }
    killpg(pid_, SIGTERM);
    if (!WaitForExit(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
        // Only the leader is killed here; `Reap` sends SIGKILL to the rest of the group.
        kill(pid_, SIGKILL);
        WaitForExit(std::chrono::steady_clock::time_point::max());
    }
    rusage usage{};
    Reap(usage);
}

void EndGroupsOnSignals() {
    for (const int s : endingSignals) {
        std::signal(s, EndGroups);
    }
}

// The note is never cleared, so after a signal each further call throws again. Long loops have to
// call this themselves to be interruptible.
void ThrowIfInterrupted() {
    if (const int signal = caughtSignal.load()) {
        throw Interrupted(signal);
    }
}

// With the default action back, `raise` ends the process so that its parent sees a death by
// signal. `_Exit` is reached only if that does not happen, for instance when the signal is
// blocked, and uses the shell's convention: SIGINT, 2, gives 130.
void DieOf(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}
