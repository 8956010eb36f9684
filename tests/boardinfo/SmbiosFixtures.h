#pragma once

// Builds SMBIOS entry points and structure tables as bytes, laid out as firmware lays them out, for the
// parser tests, the sysfs fixtures and the fuzzer's seeds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::boardinfo::fixture {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        append(all, part);
    return all;
}

// A structure: header, the formatted fields after it, then its string set.
inline Bytes structure(std::uint8_t type, std::uint16_t handle, const Bytes& fields,
                       const std::vector<std::string>& strings) {
    Bytes bytes{type, static_cast<std::uint8_t>(4 + fields.size()), static_cast<std::uint8_t>(handle & 0xFF),
                static_cast<std::uint8_t>(handle >> 8)};
    append(bytes, fields);
    for (const std::string& text : strings) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    }
    if (strings.empty())
        bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Baseboard Information (type 2), 15 bytes: manufacturer, product, version and serial number strings, then
// asset tag, feature flags, location, chassis handle, board type and no contained objects.
inline Bytes baseboard(std::uint16_t handle, const std::optional<std::string>& serial) {
    std::vector<std::string> strings{"Orvane Boards Ltd", "OB-440", "1.0"};
    std::uint8_t serialIndex = 0;
    if (serial) {
        strings.push_back(*serial);
        serialIndex = 4;
    }
    return structure(2, handle, {1, 2, 3, serialIndex, 0, 0x09, 0, 0x03, 0x00, 0x0A, 0}, strings);
}

inline Bytes bios(std::uint16_t handle) {
    return structure(0, handle, {1, 2, 0x00, 0xF0, 3, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
                     {"Orvane Firmware", "2.4.1", "03/14/2025"});
}

inline Bytes systemInfo(std::uint16_t handle) {
    return structure(1, handle, {1, 2, 0, 3}, {"Orvane", "Desk 9", "SYS-77"});
}

inline Bytes oem(std::uint16_t handle) {
    return structure(0x85, handle, {0xDE, 0xAD, 0xBE, 0xEF}, {"oem data"});
}

inline Bytes endOfTable(std::uint16_t handle) {
    return structure(127, handle, {}, {});
}

inline void setChecksum(Bytes& bytes, std::size_t from, std::size_t count, std::size_t checksumAt) {
    bytes[checksumAt] = 0;
    unsigned sum = 0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += bytes[i];
    bytes[checksumAt] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// "_SM_" entry point for SMBIOS 2.8; length 31, or 30 as SMBIOS 2.1 had it (the last byte then left off).
inline Bytes entryPoint2(std::uint16_t tableLength, std::uint16_t structureCount, std::uint8_t length = 31) {
    Bytes bytes{'_', 'S', 'M', '_', 0,   31, 2, 8, 0x00, 0x01, 0,    0,    0, 0, 0,   0,
                '_', 'D', 'M', 'I', '_', 0,  0, 0, 0x00, 0x00, 0x0F, 0x00, 0, 0, 0x28};
    bytes[0x16] = static_cast<std::uint8_t>(tableLength & 0xFF);
    bytes[0x17] = static_cast<std::uint8_t>(tableLength >> 8);
    bytes[0x1C] = static_cast<std::uint8_t>(structureCount & 0xFF);
    bytes[0x1D] = static_cast<std::uint8_t>(structureCount >> 8);
    setChecksum(bytes, 0x10, 15, 0x15);
    bytes[0x05] = length;
    bytes.resize(length);
    setChecksum(bytes, 0, length, 0x04);
    return bytes;
}

// "_SM3_" entry point for SMBIOS 3.2; the table length is a maximum.
inline Bytes entryPoint3(std::uint32_t tableMaximum) {
    Bytes bytes{'_', 'S', 'M', '3', '_',  0,    24,   3,    2, 0, 1, 0,
                0,   0,   0,   0,   0x00, 0x00, 0x0F, 0x00, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        bytes[0x0C + i] = static_cast<std::uint8_t>(tableMaximum >> (8 * i));
    setChecksum(bytes, 0, 24, 0x05);
    return bytes;
}

// An entry point with its table.
struct Tables {
    Bytes entryPoint;
    Bytes table;
};

// A 2.x table whose entry point gives its exact length and structure count.
inline Tables smbios2(std::initializer_list<Bytes> structures) {
    Bytes table = concat(structures);
    return {
        entryPoint2(static_cast<std::uint16_t>(table.size()), static_cast<std::uint16_t>(structures.size())),
        table};
}

// A 3.x table; its entry point gives a maximum `slack` bytes beyond the table, as firmware often does.
inline Tables smbios3(std::initializer_list<Bytes> structures, std::uint32_t slack = 0) {
    Bytes table = concat(structures);
    return {entryPoint3(static_cast<std::uint32_t>(table.size()) + slack), table};
}

} // namespace orvane::boardinfo::fixture
