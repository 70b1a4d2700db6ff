// One command of tarnovex-cli: its name, its options, its help, and the work it does. Each
// command lives in a file of its own; Commands.cpp lists them.
#pragma once

#include <iosfwd>
#include <string_view>
#include <vector>

#include "cli/Arguments.h"

/// Where a command reads and writes. Writes to `out` are checked once the command returns:
/// a stream that failed on the way turns the run into an error.
struct CommandIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool inIsTerminal = false;  ///< nothing is piped in: say what input is awaited
    bool errIsTerminal = false; ///< a person watches stderr: progress may be shown there
};

class Command {
public:
    virtual ~Command() = default;
    /// Returns the word that names the command on the command line.
    virtual std::string_view Name() const = 0;
    /// Returns the command's line in the general help.
    virtual std::string_view Summary() const = 0;
    /// Returns the command's own help, shown by `--help`.
    virtual std::string_view Help() const = 0;
    /// Returns the options the command accepts.
    virtual CommandOptions Options() const = 0;
    /// Does the work; returns the exit status. Throws UsageError or InputError (see
    /// cli/Errors.h), or the calculation's errors.
    virtual int Run(const Arguments& arguments, CommandIo& io) const = 0;
};

/// Returns every command, in the order the general help lists them.
const std::vector<const Command*>& Commands();
