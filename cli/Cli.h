// tarnovex-cli: the window's calculation, the disk order from parity sightings, the picture
// of a layout, and the arrays' member images, on the command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Errors.h"

/// Where the run is: whether a person sits at standard input and standard error.
struct Terminals {
    bool in = false;
    bool err = false;
};

/// Runs one command line (without the program's name): writes the answer to `out`, errors to
/// `err`, reads input from `in`. Returns the exit status; a write to `out` that failed makes
/// it 1, with a message. Never throws.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err, Terminals terminals = {}) noexcept;
