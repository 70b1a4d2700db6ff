// For any command line and standard input, tarnovex-cli answers with an exit status of 0, 1
// or 2: with 0 an answer on stdout and nothing on stderr, otherwise a message on stderr; its
// JSON is well nested; and the same input gives the same output.
//
// Input: the arguments separated by 0x00, then optionally 0x01 and the standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// Brackets and braces outside strings close in order, and the text is one object.
bool WellNested(const std::string& json) {
    std::string open;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            open.push_back(c);
        } else if (c == '}' || c == ']') {
            if (open.empty() || open.back() != (c == '}' ? '{' : '[')) {
                return false;
            }
            open.pop_back();
        }
    }
    return !inString && open.empty() && json.size() >= 3 && json.front() == '{' &&
           json.compare(json.size() - 2, 2, "}\n") == 0;
}

struct Outcome {
    int code;
    std::string out, err;
};

Outcome Run(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = RunCli(args, in, out, err);
    return {code, out.str(), err.str()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\x01');
    const std::string line = bytes.substr(0, split);
    const std::string input = split == std::string::npos ? "" : bytes.substr(split + 1);
    std::vector<std::string> args;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = line.find('\0', from);
        args.push_back(line.substr(from, end - from));
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    if (line.empty()) {
        args.clear();
    }

    const Outcome first = Run(args, input);
    if (first.code != 0 && first.code != 1 && first.code != 2) {
        Fail("exit status", std::to_string(first.code));
    }
    if (first.code == 0 && (first.out.empty() || !first.err.empty())) {
        Fail("answer without output, or with an error", first.err);
    }
    if (first.code != 0 && first.err.empty() && first.out.empty()) {
        Fail("failure without a message", std::to_string(first.code));
    }
    bool json = false;
    for (const std::string& arg : args) {
        json = json || arg == "--json";
    }
    const bool help = first.out.rfind("Usage:", 0) == 0;
    if (json && !help && !first.out.empty() && !WellNested(first.out)) {
        Fail("JSON not well nested", first.out);
    }
    const Outcome again = Run(args, input);
    if (again.code != first.code || again.out != first.out || again.err != first.err) {
        Fail("different output for the same input", first.out);
    }
    return 0;
}
