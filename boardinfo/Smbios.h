#pragma once

// Reads the firmware's SMBIOS entry point and structure table from bytes already in memory. No I/O here,
// so the same code serves the sysfs reader, the tests and the fuzzer; every read is bounds-checked
// against the bytes given, never against what the firmware claims.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::boardinfo::smbios {

using Bytes = std::span<const std::uint8_t>;

// The bytes are not a well-formed entry point or table. The text says what is wrong and where (offsets
// are from the start of the entry point or of the table), but names no file: the caller knows that.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EntryPoint {
    int majorVersion = 0;
    int minorVersion = 0;
    bool is64Bit = false;             // "_SM3_": no structure count, the end-of-table structure ends the walk
    std::uint32_t tableLength = 0;    // 2.x: the table's length; 3.x: its maximum length
    std::uint16_t structureCount = 0; // 2.x only; 0 when the firmware gives none
};

// One Baseboard Information structure (type 2).
struct Baseboard {
    std::size_t offset = 0; // from the start of the table
    std::uint16_t handle = 0;
    std::optional<std::string> serialNumber; // nullopt: no string, or a structure too short to hold one
};

// Accepts "_SM_" entry points of 30 to 32 bytes (31 is standard; SMBIOS 2.1 wrongly said 30) and "_SM3_"
// entry points of 24 to 32 bytes, with valid checksums. Throws FormatError otherwise.
EntryPoint parseEntryPoint(Bytes bytes);

// Walks the structure table and gives every type 2 structure in table order. Only the first
// entryPoint.tableLength bytes count; fewer are fine when they end on a structure boundary, since the
// kernel trims the table to the structures it found. Throws FormatError on a structure that cannot be
// delimited (shorter than its header, running past the table, string set without its double NUL) or a
// serial number that names a string the structure does not have.
std::vector<Baseboard> baseboards(const EntryPoint& entryPoint, Bytes table);

} // namespace orvane::boardinfo::smbios
