// A private X server for a benchmark: Xvfb on a display number it picks itself, ended with
// everything it started when the object goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bench/ProcessGroup.h"

// Reads the display number an X server writes to its -displayfd descriptor: the digits and
// a newline, which may arrive in pieces. Reads until the newline or the end of the stream,
// at most until `limit` has passed; throws std::runtime_error when there is no number.
std::string ReadDisplayNumber(int fd, std::chrono::milliseconds limit);

class Xvfb {
public:
    // Starts `program` (Xvfb, or a stand-in taking its command line) and waits for its
    // display number. Throws SpawnError when it cannot start and std::runtime_error when it
    // gives no number, having stopped it. Its messages go to the file `log` (empty: nowhere).
    explicit Xvfb(const std::string& log = "", const std::string& program = "Xvfb",
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The display name, ":N".
    const std::string& Display() const { return display_; }
    pid_t Pid() const { return server_->Pid(); }

private:
    std::unique_ptr<ProcessGroup> server_;
    std::string display_;
};
