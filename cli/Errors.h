// How a command fails: each kind of failure has its exit status.
#pragma once

#include <string>

/// Exit statuses: an answer; a number or file that cannot be used, a calculation error, or
/// evidence that nothing explains; a malformed command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCalculation = 1;
inline constexpr int kExitUsage = 2;

/// The command line is malformed: exit status 2, with a pointer to the help.
struct UsageError {
    std::string message;
};

/// A value, a file or a combination of them cannot be used: exit status 1.
struct InputError {
    std::string message;
};
