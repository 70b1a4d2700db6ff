/*
 * Redraws one terminal line in place: an Update that is due builds the whole text, goes back with
 * '\r' and writes over the earlier line, and the destructor blanks what is left.
 */
#include "cli/Progress.h"

#include <cstdio>
#include <ostream>

// last_ copies begun_, so begun_ must stay declared before it.
ProgressLine::ProgressLine(std::ostream& out, bool shown, std::string what)
    : out_(out), shown_(shown), what_(std::move(what)), begun_(std::chrono::steady_clock::now()),
      last_(begun_) {}

ProgressLine::~ProgressLine() {
    // width_ is 0 until a line is drawn, so a short run leaves the terminal untouched.
    if (shown_ && width_ > 0) {
        out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    }
}

std::string ByteCount(std::uint64_t bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The bound on `unit` stops at EiB. 1536 is divided once and gives "1.5 KiB".
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

void ProgressLine::Update(std::uint64_t done, std::uint64_t total) {
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // A finished run passes this test whatever the time, so its final figures are drawn.
    if (now - last_ < std::chrono::milliseconds(500) && done < total) {
        return;
    }
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - begun_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string line = what_ + ": " + ByteCount(done) + " of " + ByteCount(total);
    if (total > 0) {
        line += " (" + std::to_string(done * 100 / total) + " %)";
    }
    if (rate > 0) {
        line += ", " + ByteCount(static_cast<std::uint64_t>(rate)) + "/s";
        const auto left = static_cast<std::uint64_t>(static_cast<double>(total - done) / rate);
        char text[48];
        std::snprintf(text, sizeof(text), ", %llu:%02llu:%02llu left",
                      static_cast<unsigned long long>(left / 3600),
                      static_cast<unsigned long long>(left / 60 % 60),
                      static_cast<unsigned long long>(left % 60));
        line += text;
    }
    const std::size_t width = line.size();
    // Blanks cover the tail of a longer earlier line.
    if (width < width_) {
        line += std::string(width_ - width, ' ');
    }
    width_ = width;
    out_ << '\r' << line << std::flush;
}
