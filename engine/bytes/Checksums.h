// The checksums on-disk structures carry: CRC-32 (GPT headers and partition entries), CRC-32C
// (ext4 with metadata_csum) and CRC-16 (ext4's older group descriptor checksum).
#pragma once

#include <cstdint>

#include "engine/bytes/Bytes.h"

/// Returns the CRC-32 of ISO 3309 / ITU-T V.42 (reflected 0x04C11DB7, initial and final
/// inversion), as GPT stores it.
std::uint32_t Crc32(ByteSpan bytes);

/// Continues a CRC-32C (Castagnoli, reflected 0x1EDC6F41) over `bytes` from the register
/// value `crc`, without the final inversion: ext4 starts from ~0 and stores the register as
/// it is, and chains several pieces (seed, group number, descriptor) this way. Uses the
/// processor's crc32 instruction where it has one (SSE4.2, found at run time), eight table
/// lookups per eight bytes elsewhere.
std::uint32_t Crc32cUpdate(std::uint32_t crc, ByteSpan bytes);

/// Crc32cUpdate by tables alone, as on a processor without the instruction: the same result,
/// for the tests and the benchmarks to hold the two ways against each other.
std::uint32_t Crc32cUpdateByTable(std::uint32_t crc, ByteSpan bytes);

/// True when Crc32cUpdate uses the processor's crc32 instruction.
bool Crc32cInHardware();

/// Continues a CRC-16 (reflected 0x8005, the polynomial of ARC and Modbus) over `bytes` from
/// `crc`, without a final inversion, as ext4 computes its gdt_csum descriptor checksum.
std::uint16_t Crc16Update(std::uint16_t crc, ByteSpan bytes);
