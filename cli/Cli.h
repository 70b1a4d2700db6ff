// tarnovex-cli: the window's calculation, the disk order from parity sightings, and the
// picture of a layout, on the command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

/// Exit statuses: a result, a calculation or conversion error (or sightings nothing
/// explains), a usage error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCalculation = 1;
inline constexpr int kExitUsage = 2;

/// Runs one command line (without the program's name): writes the answer to `out`, errors to
/// `err`, reads sightings from `in` when the command line names none. Returns the exit
/// status. Never throws.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) noexcept;
