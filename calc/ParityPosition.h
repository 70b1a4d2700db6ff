// Where a parity sector falls in the rotation of a striped array with rotating parity.
#pragma once

#include <cstdint>
#include <string_view>

/// The four numbers the user types, in the order of the entry fields.
struct RaidParams {
    std::int32_t kuai = 0;    ///< block size, in sectors per block on one member
    std::int32_t pan = 0;     ///< number of member disks
    std::int32_t jiaoyan = 0; ///< sector at which a parity (XOR) block was found
    std::int32_t kishi = 0;   ///< sector at which the striped (XOR) area begins
};

/// Consecutive blocks that form one unit of rotation in the HP-RAID layout.
inline constexpr std::int32_t HpParityRun = 16;

/// Converts the four field texts strictly in the order kuai, pan, jiaoyan, kishi; the first
/// text that is not a number raises its EConvertError and the later ones are not read.
RaidParams ParseRaidParams(std::u16string_view kuai, std::u16string_view pan,
                           std::u16string_view jiaoyan, std::u16string_view kishi);

/// Returns the zero-based index, within one cycle of pan blocks counted from kishi, of the
/// block that holds sector jiaoyan. Raises EDivByZero or EIntOverflow when the cycle's
/// length wraps to 0 or −1.
std::int32_t PutongRaidPosition(const RaidParams& params);

/// As PutongRaidPosition, with a run of HpParityRun blocks as the unit of rotation.
/// Raises EDivByZero when the cycle's length wraps to 0.
std::int32_t HpRaidPosition(const RaidParams& params);
