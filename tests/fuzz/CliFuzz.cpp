// For any command line and standard input, tarnovex-cli answers with an exit status of 0, 1
// or 2: with 0 an answer on stdout and nothing on stderr, otherwise a message on stderr; its
// JSON is one valid document of the documented shape; and the same input gives the same
// output.
//
// Input: the arguments separated by 0x00, then optionally 0x01 and the standard input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Cli.h"

namespace {

// Aborting is how a broken rule gets reported: libFuzzer treats the abort as a crash and keeps the
// input that caused it, whereas a return value would not stop the run.
[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// The documented shape of each command's JSON: every object's keys, in order, and the type
// of each value ('i' integer, 'b' boolean, 's' string, 'a' array, 'o' object; a capital
// letter: that or null).
using Json = nlohmann::ordered_json;

// The JSON is turned into text only when the check fails, so the many checks that pass for each
// document cost no dump.
void Expect(bool ok, const char* what, const Json& where) {
    if (!ok) {
        Fail(what, where.dump());
    }
}

// The size is compared before the loop, so a missing or extra key stops here and keys[i] stays in
// range below. ordered_json iterates in the order the keys were parsed, which is what makes the
// comparison by position a check of the documented order.
void ExpectKeys(const Json& object, const std::vector<std::pair<const char*, char>>& keys) {
    Expect(object.is_object() && object.size() == keys.size(), "keys", object);
    std::size_t i = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++i) {
        Expect(it.key() == keys[i].first, "key order", object);
        const char type = keys[i].second;
        const Json& value = it.value();
        // A null is accepted only for a capital letter. With 'I' a null ends the check of this
        // value here; with 'i' it goes on to the switch and fails as not an integer.
        if (type >= 'A' && type <= 'Z' && value.is_null()) {
            continue;
        }
        // Setting bit 0x20 folds a capital to its small letter, 'I' (0x49) to 'i' (0x69), so a
        // nullable value that is not null gets the same type check as a required one.
        switch (type | 0x20) {
        case 'i':
            // True for signed and unsigned integers alike, but not for a number written as 1.0,
            // which is parsed as floating point.
            Expect(value.is_number_integer(), "integer", object);
            break;
        case 'b':
            Expect(value.is_boolean(), "boolean", object);
            break;
        case 's':
            Expect(value.is_string(), "string", object);
            break;
        case 'a':
            Expect(value.is_array(), "array", object);
            break;
        default:
            Expect(value.is_object(), "object", object);
            break;
        }
    }
}

// Used both for an order's explanation and for a layout's nearest miss, so the two must keep the
// same shape. ExpectKeys has to come before each e["..."]: operator[] on a const object requires
// the key to exist.
void ExpectExplanation(const Json& e) {
    ExpectKeys(e, {{"block", 'i'}, {"members", 'a'}, {"contradictions", 'a'}});
    for (const Json& m : e["members"]) {
        ExpectKeys(m, {{"member", 's'},
                       {"sectors", 'a'},
                       {"row", 'I'},
                       {"left_disk", 'I'},
                       {"right_disk", 'I'},
                       {"inferred", 'b'}});
    }
    for (const Json& c : e["contradictions"]) {
        ExpectKeys(c, {{"kind", 's'}, {"sightings", 'a'}});
        for (const Json& s : c["sightings"]) {
            ExpectKeys(s, {{"member", 's'}, {"sector", 'i'}, {"row", 'i'}});
        }
    }
}

void ExpectSchema(const Json& json) {
    // value() throws if the document is not an object or its command is not a string; nothing here
    // catches that, so such output ends the run too.
    const std::string command = json.value("command", "");
    if (command == "position") {
        ExpectKeys(json, {{"command", 's'}, {"layout", 's'}, {"wide", 'b'}, {"position", 'i'}});
    } else if (command == "solve") {
        ExpectKeys(json, {{"command", 's'},
                          {"disks", 'i'},
                          {"start", 'i'},
                          {"block", 'I'},
                          {"verdict", 's'},
                          {"layouts", 'a'},
                          {"same_rows", 'a'},
                          {"candidates", 'a'}});
        for (const Json& layout : json["layouts"]) {
            ExpectKeys(layout, {{"layout", 's'},
                                {"blocks_per_unit", 'i'},
                                {"fits", 'a'},
                                {"unique", 'b'},
                                {"orders", 'a'},
                                {"decided_by", 'S'},
                                {"nearest", 'O'}});
            for (const Json& order : layout["orders"]) {
                ExpectKeys(order, {{"blocks", 'a'}, {"explanation", 'o'}});
                ExpectExplanation(order["explanation"]);
            }
            // The key is required but may hold null, and ExpectExplanation accepts only an object,
            // hence the test first.
            if (!layout["nearest"].is_null()) {
                ExpectExplanation(layout["nearest"]);
            }
        }
        for (const Json& pair : json["same_rows"]) {
            ExpectKeys(pair, {{"ordinary_block", 'i'}, {"hp_block", 'i'}});
        }
        // A candidate's data may be null, while the map command below must always name it as a
        // string.
        for (const Json& c : json["candidates"]) {
            ExpectKeys(c, {{"block", 'i'},
                           {"disks", 'i'},
                           {"rotation", 's'},
                           {"data", 'S'},
                           {"delay", 'i'},
                           {"start", 'i'},
                           {"members", 'a'}});
        }
    } else if (command == "map") {
        ExpectKeys(json, {{"command", 's'},
                          {"block", 'i'},
                          {"disks", 'i'},
                          {"rotation", 's'},
                          {"data", 's'},
                          {"layout", 's'},
                          {"start", 'i'},
                          {"stripes", 'a'}});
        for (const Json& stripe : json["stripes"]) {
            ExpectKeys(stripe, {{"stripe", 'i'},
                                {"first_sector", 'i'},
                                {"last_sector", 'i'},
                                {"parity_disk", 'i'},
                                {"data", 'a'}});
        }
    } else {
        // A command that gains JSON output needs its own branch above, or its first valid answer
        // ends up here.
        Fail("unknown command in JSON", json.dump());
    }
}

// All that one run shows to its caller, kept together so that two runs can be compared in full.
struct Outcome {
    int code;
    std::string out, err;
};

// Each call builds new streams, so the second run reads the input from its start again and shares
// no stream state with the first.
Outcome Run(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = RunCli(args, in, out, err);
    return {code, out.str(), err.str()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built with an explicit size, because the input contains 0x00 bytes that would end a C
    // string.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Only the first 0x01 separates; later ones belong to the standard input. For example, "map",
    // 0x00, "--json", 0x01, "5" gives the arguments "map" and "--json" and the input "5".
    const std::size_t split = bytes.find('\x01');
    const std::string line = bytes.substr(0, split);
    // Without the test, npos + 1 would wrap to 0 and the whole command line would also be passed
    // as standard input.
    const std::string input = split == std::string::npos ? "" : bytes.substr(split + 1);
    std::vector<std::string> args;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = line.find('\0', from);
        // For the last argument end is npos, and npos - from is at least what remains, so substr
        // cuts at the end of the line. Two separators in a row, or one at the end, give an empty
        // argument; from is then at most line.size(), which substr allows.
        args.push_back(line.substr(from, end - from));
        if (end == std::string::npos) {
            break;
        }
        from = end + 1;
    }
    // The loop pushes one empty argument even for an empty line; clearing it lets such an input
    // stand for a call with no arguments.
    if (line.empty()) {
        args.clear();
    }

    // The commands that read and write files are left out: a fuzzer must not write where it
    // runs, and their inputs are member images, fuzzed through the evidence scanner.
    if (!args.empty() &&
        (args.front() == "check" || args.front() == "assemble" || args.front() == "detect")) {
        return 0;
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
    // Mirrors how options end at "--": in "map -- --json" the last word is an operand, so no JSON
    // is expected.
    bool json = false;
    for (const std::string& arg : args) {
        if (arg == "--") {
            break; // what follows is never an option
        }
        json = json || arg == "--json";
    }
    // With position 0, rfind compares only the start of the output. Help is plain text even when
    // --json is given, so it is exempt from the JSON checks.
    const bool help = first.out.rfind("Usage:", 0) == 0;
    if (json && !help && first.code != 2 && !first.out.empty()) {
        // One document and a newline, valid UTF-8, in the documented shape.
        if (first.out.back() != '\n' || !Json::accept(first.out)) {
            Fail("not one JSON document", first.out);
        }
        ExpectSchema(Json::parse(first.out));
    }
    // A second run in the same process shows up any state the first one left behind, as well as
    // output that depends on something other than the input.
    const Outcome again = Run(args, input);
    if (again.code != first.code || again.out != first.out || again.err != first.err) {
        Fail("different output for the same input", first.out);
    }
    return 0;
}
