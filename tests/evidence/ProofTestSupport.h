// What the proof's tests share: a volume held in memory read as a volume, and a report said in
// one line for a failing assertion.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/formats/ProofReport.h"

/// Reads `bytes` as a volume: whole reads inside it, nothing past its end.
inline ByteReader PlainReader(std::span<const std::uint8_t> bytes) {
    return [bytes](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > bytes.size() || bytes.size() - offset < into.size()) {
            return std::size_t{0};
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return into.size();
    };
}

/// "'ext4' at 0: 512 held, 0 failed ()".
inline std::string Describe(const ProofReport& r) {
    return "'" + r.filesystem + "' at " + std::to_string(r.offset) + ": " +
           std::to_string(r.checked) + " held, " + std::to_string(r.failed) + " failed (" +
           r.firstFailure + ")";
}
