// A command's words: options by name, values, and the positional words in order.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

/// The options a command accepts. `--help` and `-h` are accepted by every command.
struct CommandOptions {
    std::vector<std::string> values; ///< options that take a value: --name VALUE or --name=VALUE
    std::vector<std::string> flags;  ///< options that stand alone
};

/// A command's words after reading: every `--` followed by a letter is an option, known to
/// the command or a usage error; a lone `--` ends the options; `-h` is `--help`; every other
/// word (`-5` too) is positional.
class Arguments {
public:
    /// Reads `words` against `accepted`. Throws UsageError for an unknown option, a missing
    /// value, or an option given twice.
    Arguments(const std::vector<std::string>& words, const CommandOptions& accepted);

    const std::vector<std::string>& Positional() const { return positional_; }
    bool Has(const std::string& flag) const;
    /// Returns the value of an option, or nullptr when it is not given.
    const std::string* Value(const std::string& name) const;

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> flags_;
};
