// The checksums against the published check values of their CRC catalogues: the CRC of the
// nine bytes "123456789".
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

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

// CRC-32C one bit at a time, straight from the polynomial: slow, and sharing nothing with the
// tables or the instruction.
std::uint32_t Crc32cBitwise(std::uint32_t crc, ByteSpan bytes) {
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
        }
    }
    return crc;
}

// RFC 3720's CRC-32C examples (appendix B.4), the final inverted value of 32 bytes each.
TEST(ChecksumsTest, Crc32cIscsiExamples) {
    std::vector<std::uint8_t> zeros(32, 0x00), ones(32, 0xFF), up(32), down(32);
    for (std::size_t i = 0; i < 32; ++i) {
        up[i] = static_cast<std::uint8_t>(i);
        down[i] = static_cast<std::uint8_t>(31 - i);
    }
    const struct {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        std::uint32_t crc;
    } cases[] = {
        {"32 bytes of zeros", zeros, 0x8A9136AAu},
        {"32 bytes of 0xFF", ones, 0x62A8AB43u},
        {"32 bytes counting up", up, 0x46DD794Eu},
        {"32 bytes counting down", down, 0x113FDB5Cu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(~Crc32cUpdate(~0u, c.bytes), c.crc) << c.name;
        EXPECT_EQ(~Crc32cUpdateByTable(~0u, c.bytes), c.crc) << c.name << ", by table";
    }
    const ByteSpan check = Text("123456789");
    EXPECT_EQ(~Crc32cUpdateByTable(~0u, check), 0xE3069283u);
}

// The word-wide ways (the instruction, eight table lookups at once) against the bitwise CRC at
// every length up to a few words, every start alignment, and registers that are not ~0, then
// on whole blocks of the sizes the formats checksum.
TEST(ChecksumsTest, Crc32cWordWideEqualsBitwise) {
    std::mt19937 random(20261218);
    std::vector<std::uint8_t> buffer(70000);
    for (std::uint8_t& byte : buffer) {
        byte = static_cast<std::uint8_t>(random());
    }
    const std::uint32_t registers[] = {0u, ~0u, 0x12345678u, static_cast<std::uint32_t>(random())};
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 80; ++length) {
        lengths.push_back(length);
    }
    for (const std::size_t length : {511u, 512u, 513u, 4095u, 4096u, 4100u, 16384u, 65536u}) {
        lengths.push_back(length);
    }
    int mismatches = 0;
    for (const std::uint32_t crc : registers) {
        for (std::size_t start = 0; start < 8; ++start) {
            for (const std::size_t length : lengths) {
                const ByteSpan bytes = ByteSpan(buffer).subspan(start, length);
                const std::uint32_t expected = Crc32cBitwise(crc, bytes);
                if (Crc32cUpdate(crc, bytes) != expected ||
                    Crc32cUpdateByTable(crc, bytes) != expected) {
                    ++mismatches;
                    ADD_FAILURE() << "register " << std::hex << crc << std::dec << ", start "
                                  << start << ", length " << length << ": bitwise " << std::hex
                                  << expected << ", Crc32cUpdate " << Crc32cUpdate(crc, bytes)
                                  << ", by table " << Crc32cUpdateByTable(crc, bytes);
                }
                ASSERT_LT(mismatches, 10) << "stopping after ten mismatches";
            }
        }
    }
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
