/*
 * Sorts a command's words, in one pass from left to right, into positional words, flags and option
 * values, judging each option name against the two lists the command accepts. The constructor does
 * all of this and throws UsageError at the first word it cannot take. After that the object does
 * not change, and Has and Value only look up what was stored.
 */
#include "cli/Arguments.h"

#include <algorithm>

#include "cli/Errors.h"
#include "cli/Text.h"

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

Arguments::Arguments(const std::vector<std::string>& words, const CommandOptions& accepted) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (optionsEnded) {
            positional_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "-h") {
            flags_.push_back("--help");
            continue;
        }
        // "--" and a letter is always an option; anything else is a word the command reads
        // ("-5" and "--5" go to the window's grammar, which refuses what it must).
        const bool looksLikeOption =
            word.size() > 2 && word[0] == '-' && word[1] == '-' && IsLetter(word[2]);
        if (!looksLikeOption) {
            positional_.push_back(word);
            continue;
        }
        // Without "=" the search gives npos, and substr(0, npos) is the whole word. `--block=128`
        // gives the name `--block` and the value `128`.
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (Contains(accepted.values, name)) {
            std::string value;
            if (equals != std::string::npos) {
                value = word.substr(equals + 1);
            } else if (i + 1 < words.size()) {
                // The next word is the value whatever it looks like, even another option, and the
                // increment keeps the loop from reading it again.
                value = words[++i];
            } else {
                throw UsageError{name + " needs a value"};
            }
            // emplace leaves a stored value alone and reports false, which is how a repeat shows.
            // Repeated flags are allowed.
            if (!values_.emplace(name, value).second) {
                throw UsageError{name + " is given twice"};
            }
        } else if (equals == std::string::npos &&
                   (Contains(accepted.flags, name) || name == "--help")) {
            flags_.push_back(name);
        } else if (equals != std::string::npos && Contains(accepted.flags, name)) {
            throw UsageError{name + " takes no value"};
        } else {
            throw UsageError{"unknown option " + Quote(name)};
        }
    }
}

bool Arguments::Has(const std::string& flag) const {
    return Contains(flags_, flag);
}

const std::string* Arguments::Value(const std::string& name) const {
    const auto it = values_.find(name);
    // The pointer leads into this object's map, so it must not outlive the object.
    return it == values_.end() ? nullptr : &it->second;
}
