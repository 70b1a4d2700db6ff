/*
 * Starts an X server in a process group of its own and learns its display number over a pipe. The
 * server inherits the write end and is told its number on the command line; the constructor then
 * closes its own copy, and ReadDisplayNumber waits at the read end for digits and a newline. If no
 * valid number comes, the server is stopped first and the end of its log goes into the exception.
 * An interruption passes through unchanged.
 */
#include "bench/Xvfb.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Both ends of a pipe, closed on every way out.
struct Pipe {
    Pipe() {
        // Close-on-exec keeps other child processes from holding the write end open, which would
        // hide the end of the stream from the reader.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        }
    }
    ~Pipe() {
        for (int& fd : fds) {
            CloseEnd(fd);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Sets the descriptor to -1, so that the destructor does not close it again after an early
    // close; by then the number may belong to another file.
    static void CloseEnd(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    int fds[2] = {-1, -1};
};

// Keeps a message on one line by escaping newlines, quotes and backslashes.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\n') {
            quoted += "\\n";
        } else if (c == '"' || c == '\\') {
            quoted += std::string("\\") + c;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Returns the last 2000 bytes at most, and an empty string when the file cannot be opened.
std::string Tail(const std::string& path) {
    std::ifstream file(path);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    constexpr std::size_t keep = 2000;
    return text.size() > keep ? text.substr(text.size() - keep) : text;
}

} // namespace

std::string ReadDisplayNumber(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string text;
    bool ended = false;
    while (text.find('\n') == std::string::npos && !ended) {
        ThrowIfInterrupted();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("no display number within " + std::to_string(limit.count()) +
                                     " ms (read " + Quoted(text) + ")");
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) {
            throw std::runtime_error("poll: " + std::string(std::strerror(errno)));
        }
        // A timeout or a signal goes back to the top of the loop, where the interruption and the
        // deadline are checked.
        if (polled <= 0) {
            continue;
        }
        char buffer[32];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            throw std::runtime_error("read: " + std::string(std::strerror(errno)));
        }
        if (n == 0) {
            ended = true;
        } else if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        if (text.size() > 16) {
            break; // no display number is that long
        }
    }
    if (text.empty()) {
        throw std::runtime_error("no display number (the stream ended)");
    }
    // A stream that ended without a newline counts in full, as find then gives npos. Text after
    // the newline is dropped, and a lone newline leaves an empty number, which is refused.
    const std::string number = text.substr(0, text.find('\n'));
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error("not a display number: " + Quoted(text));
    }
    return number;
}

// The server is spawned outside the try block, so a SpawnError reaches the caller as it is, with
// its error code.
Xvfb::Xvfb(const std::string& log, const std::string& program, std::chrono::milliseconds limit) {
    Pipe number;
    ProcessGroup::Options options;
    options.standardErrorFile = log;
    options.inheritedDescriptor = number.fds[1];
    // Without -noreset the server resets when its last client leaves, and the next client,
    // connecting just then, can be turned away.
    server_ = std::make_unique<ProcessGroup>(
        std::vector<std::string>{program, "-displayfd", std::to_string(number.fds[1]), "-screen",
                                 "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        options);
    Pipe::CloseEnd(number.fds[1]); // so that the stream ends if the server does
    try {
        display_ = ":" + ReadDisplayNumber(number.fds[0], limit);
    } catch (const Interrupted&) {
        // Kept apart from the failures below, so that it is not reworded as a failed start.
        // server_ is already set and is destroyed as the exception leaves.
        throw;
    } catch (const std::runtime_error& error) {
        server_->Stop(); // before its messages are read, so that they are complete
        std::string message = program + " did not start: " + error.what();
        if (!log.empty()) {
            message += "; its messages: " + Tail(log);
        }
        throw std::runtime_error(message);
    }
}
