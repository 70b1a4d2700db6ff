// The checksums against the published check values of their CRC catalogues: the CRC of the
// nine bytes "123456789".
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/bytes/Checksums.h"

namespace {

ByteSpan Text(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ChecksumsTest, PublishedCheckValues) {
    const ByteSpan check = Text("123456789");
    EXPECT_EQ(Crc32(check), 0xCBF43926u) << "CRC-32/ISO-HDLC";
    // CRC-32C's check value 0xE3069283 is the register inverted at the end; ext4 keeps the
    // register as it is.
    EXPECT_EQ(~Crc32cUpdate(~0u, check), 0xE3069283u) << "CRC-32/ISCSI";
    EXPECT_EQ(Crc16Update(0x0000, check), 0xBB3Du) << "CRC-16/ARC";
    EXPECT_EQ(Crc16Update(0xFFFF, check), 0x4B37u) << "CRC-16/MODBUS";
}

TEST(ChecksumsTest, ChainedPiecesEqualTheWhole) {
    const ByteSpan check = Text("123456789");
    EXPECT_EQ(Crc32cUpdate(Crc32cUpdate(~0u, check.first(4)), check.subspan(4)),
              Crc32cUpdate(~0u, check));
    EXPECT_EQ(Crc16Update(Crc16Update(0xFFFF, check.first(3)), check.subspan(3)),
              Crc16Update(0xFFFF, check));
    EXPECT_EQ(Crc32(ByteSpan{}), 0u);
}

} // namespace
