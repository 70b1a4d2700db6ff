// A line of progress on a terminal for long runs: bytes done, rate, time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

class ProgressLine {
public:
    /// Shows progress on `out` when `shown` (a person watches it), at most twice a second.
    ProgressLine(std::ostream& out, bool shown, std::string what);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    /// Clears the line.
    ~ProgressLine();

    void Update(std::uint64_t done, std::uint64_t total);

private:
    std::ostream& out_;
    bool shown_;
    std::string what_;
    std::chrono::steady_clock::time_point begun_;
    std::chrono::steady_clock::time_point last_;
    std::size_t width_ = 0;
};

/// Returns `bytes` for people: "1.5 GiB", "512 B".
std::string ByteCount(std::uint64_t bytes);
