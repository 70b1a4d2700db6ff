// The worked cases of the parity position, shared by the calculation's tests and the command
// line's: the same table must give the same answers through both.
#pragma once

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <variant>

#include "calc/ParityPosition.h"

// A position, or the message of the error that stopped its computation.
using Outcome = std::variant<std::int32_t, std::u16string>;

inline const std::u16string kDivByZero = u"Division by zero";
inline const std::u16string kOverflow = u"Integer overflow";

struct WorkedCase {
    const char* name;
    RaidParams params;
    Outcome putong;
    Outcome hp;
};

inline void PrintTo(const WorkedCase& row, std::ostream* os) {
    *os << row.name;
}

inline const WorkedCase kWorkedCases[] = {
    {"Ordinary", {128, 4, 1000, 0}, 3, 0},
    {"SmallBlocks", {8, 5, 100, 4}, 2, 0},
    {"SecondRun", {8, 5, 1000, 0}, 0, 2},
    {"WithStart", {64, 6, 123456, 2048}, 1, 4},
    {"BeforeStart", {128, 4, 0, 200}, -1, 0},
    {"JustBeforeStart", {128, 4, 0, 100}, 0, 0},
    {"NegativeSector", {128, 4, -1000, 0}, -3, 0},
    {"ZeroBlockSize", {0, 4, 10, 0}, kDivByZero, kDivByZero},
    {"ZeroDisks", {128, 0, 10, 0}, kDivByZero, kDivByZero},
    {"CycleWrapsToZero", {65536, 65536, 10, 0}, kDivByZero, kDivByZero},
    {"RunWrapsToZero", {268435456, 1, 5, 0}, 0, kDivByZero},
    {"CycleWrapsToMinusOne",
     {3, 1431655765, std::numeric_limits<std::int32_t>::min(), 0},
     kOverflow,
     0},
};

// The four field texts, of which one is not a number: the first such, in field order, is
// the one the error quotes.
struct FieldOrderCase {
    const char* name;
    std::u16string kuai, pan, jiaoyan, kishi;
    std::u16string quoted;
};

inline const FieldOrderCase kFieldOrderCases[] = {
    {"EmptyBlockSizeHidesBadDisks", u"", u"x", u"1", u"0", u""},
    {"BadBlockSizeHidesEmptyDisks", u"abc", u"", u"1", u"0", u"abc"},
    {"Disks", u"128", u"4 ", u"?", u"0", u"4 "},
    {"ParitySector", u"128", u"4", u"1e3", u"", u"1e3"},
    {"Start", u"128", u"4", u"1000", u" ", u" "},
};
