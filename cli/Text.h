// What the commands share in reading numbers and writing text: exact 64-bit numbers, fields
// quoted safely in messages, tables in columns, and JSON.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

/// JSON objects keep their keys in the order they are written: the documented order.
using Json = nlohmann::ordered_json;

/// Writes one JSON document and a newline. Labels must be valid UTF-8 before they get here.
void WriteJson(std::ostream& out, const Json& json);

/// Returns `text` as a message quotes it: at most its first 80 characters (then "..."),
/// control characters and bytes that are not UTF-8 written as \n, \t, \xHH.
std::string Quote(std::string_view text);

/// Reads a whole number written in decimal digits alone, within [least, 2^63 - 1]. Throws
/// InputError naming `what` otherwise.
std::int64_t ReadWide(std::string_view text, std::int64_t least, const std::string& what);

/// Reads an option's value with ReadWide, or returns nothing when the option is absent.
class Arguments;
std::optional<std::int64_t> ReadWideOption(const Arguments& arguments, const std::string& name,
                                           std::int64_t least, const std::string& what);

/// Returns the value of an option that must be given; throws UsageError otherwise.
std::string RequiredValue(const Arguments& arguments, const std::string& name);

/// Prints rows of cells in columns as wide as their widest cell (counted in code points),
/// each line starting with `indent`.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                const std::string& indent);

/// Returns the numbers joined by ", ", or "-" when there are none.
std::string NumberList(const std::vector<std::int64_t>& numbers);
