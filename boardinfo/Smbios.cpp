#include "Smbios.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvane::boardinfo::smbios {

namespace {

constexpr std::uint8_t kBaseboardType = 2;
constexpr std::uint8_t kEndOfTableType = 127;
constexpr std::size_t kHeaderLength = 4;
constexpr std::size_t kSerialNumberField = 0x07;

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::uint16_t le16(Bytes bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t le32(Bytes bytes, std::size_t at) {
    return static_cast<std::uint32_t>(le16(bytes, at)) | static_cast<std::uint32_t>(le16(bytes, at + 2))
                                                             << 16;
}

bool startsWith(Bytes bytes, const char* anchor) {
    const std::size_t length = std::strlen(anchor);
    return bytes.size() >= length && std::memcmp(bytes.data(), anchor, length) == 0;
}

// The firmware's checksum: the bytes sum to zero modulo 256.
bool checksumHolds(Bytes bytes) {
    unsigned sum = 0;
    for (std::uint8_t byte : bytes)
        sum += byte;
    return (sum & 0xFF) == 0;
}

// The declared length of an entry point, checked against the accepted range and the bytes read.
std::size_t entryPointLength(Bytes bytes, std::size_t lengthField, std::size_t minimum, std::size_t maximum,
                             const char* kind) {
    if (bytes.size() <= lengthField)
        throw FormatError(std::string(kind) + " entry point is only " + std::to_string(bytes.size()) +
                          " bytes long, too short to hold its length");
    const std::size_t length = bytes[lengthField];
    if (length < minimum || length > maximum)
        throw FormatError(std::string(kind) + " entry point declares a length of " + std::to_string(length) +
                          " bytes; expected " + std::to_string(minimum) + " to " + std::to_string(maximum));
    if (length > bytes.size())
        throw FormatError(std::string(kind) + " entry point declares " + std::to_string(length) +
                          " bytes but only " + std::to_string(bytes.size()) + " were read");
    if (!checksumHolds(bytes.first(length)))
        throw FormatError(std::string(kind) + " entry point checksum does not hold");
    return length;
}

EntryPoint parse64Bit(Bytes bytes) {
    entryPointLength(bytes, 0x06, 24, 32, "SMBIOS 3 (\"_SM3_\")");
    EntryPoint entryPoint;
    entryPoint.is64Bit = true;
    entryPoint.majorVersion = bytes[0x07];
    entryPoint.minorVersion = bytes[0x08];
    entryPoint.tableLength = le32(bytes, 0x0C);
    return entryPoint;
}

EntryPoint parse32Bit(Bytes bytes) {
    const char* kind = "SMBIOS 2 (\"_SM_\")";
    const std::size_t length = entryPointLength(bytes, 0x05, 30, 32, kind);
    const Bytes intermediate = bytes.subspan(0x10);
    if (!startsWith(intermediate, "_DMI_"))
        throw FormatError(std::string(kind) + " entry point lacks its \"_DMI_\" anchor at offset 0x10");
    // The 30-byte form cuts the intermediate part's last byte off; the checksum over the whole entry point
    // already covers the fields read below.
    if (length >= 0x1F && !checksumHolds(intermediate.first(15)))
        throw FormatError(std::string(kind) + " entry point's \"_DMI_\" checksum does not hold");
    EntryPoint entryPoint;
    entryPoint.majorVersion = bytes[0x06];
    entryPoint.minorVersion = bytes[0x07];
    entryPoint.tableLength = le16(bytes, 0x16);
    entryPoint.structureCount = le16(bytes, 0x1C);
    return entryPoint;
}

// The structure's strings: NUL-terminated texts after its formatted area, the set closed by a second NUL.
// Only a baseboard's strings are kept; the others are just skipped.
struct StringSet {
    std::vector<std::string> strings;
    std::size_t end = 0; // just past the double NUL
};

StringSet readStringSet(Bytes table, std::size_t structureOffset, std::size_t from, bool keepStrings) {
    std::size_t pair = from;
    while (pair + 1 < table.size() && !(table[pair] == 0 && table[pair + 1] == 0))
        ++pair;
    if (pair + 1 >= table.size())
        throw FormatError("the string set of the structure at offset " +
                          hex(static_cast<unsigned>(structureOffset), 4) +
                          " runs past the end of the table at " +
                          hex(static_cast<unsigned>(table.size()), 4) + " without its closing double NUL");
    StringSet set;
    set.end = pair + 2;
    if (!keepStrings)
        return set;
    // The first empty text ends the set: a set that opens with a lone NUL holds no strings, as the kernel
    // and dmidecode read it.
    for (std::size_t at = from; at < pair;) {
        const auto text = table.begin() + static_cast<std::ptrdiff_t>(at);
        const std::size_t nul = static_cast<std::size_t>(std::find(text, table.end(), 0) - table.begin());
        if (nul == at)
            break;
        set.strings.emplace_back(reinterpret_cast<const char*>(table.data()) + at, nul - at);
        at = nul + 1;
    }
    return set;
}

bool allZero(Bytes bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

} // namespace

EntryPoint parseEntryPoint(Bytes bytes) {
    if (startsWith(bytes, "_SM3_"))
        return parse64Bit(bytes);
    if (startsWith(bytes, "_SM_"))
        return parse32Bit(bytes);
    throw FormatError("the entry point does not start with \"_SM_\" or \"_SM3_\"");
}

std::vector<Baseboard> baseboards(const EntryPoint& entryPoint, Bytes bytes) {
    const Bytes table = bytes.first(std::min<std::size_t>(bytes.size(), entryPoint.tableLength));
    std::vector<Baseboard> boards;
    std::size_t offset = 0;
    for (unsigned walked = 0; offset < table.size(); ++walked) {
        if (entryPoint.structureCount != 0 && walked == entryPoint.structureCount)
            break;
        const Bytes rest = table.subspan(offset);
        // Zeros after the last structure are padding, not a structure of length 0.
        if ((rest.size() < kHeaderLength || rest[1] < kHeaderLength) && allZero(rest))
            break;
        const auto where = [offset] {
            return "the structure at offset " + hex(static_cast<unsigned>(offset), 4);
        };
        if (rest.size() < kHeaderLength)
            throw FormatError(where() + " has only " + std::to_string(rest.size()) +
                              " bytes left in the table, too few for its 4-byte header");
        const std::uint8_t type = rest[0];
        const std::size_t length = rest[1];
        const std::uint16_t handle = le16(rest, 2);
        const auto what = [&] {
            return where() + " (type " + std::to_string(type) + ", handle " + hex(handle, 4) + ")";
        };
        if (length < kHeaderLength)
            throw FormatError(what() + " declares a length of " + std::to_string(length) +
                              ", shorter than its 4-byte header");
        if (length > rest.size())
            throw FormatError(what() + " declares a length of " + std::to_string(length) +
                              " and runs past the end of the table at " +
                              hex(static_cast<unsigned>(table.size()), 4));
        // Behind a 64-bit entry point nothing else says where the table ends. Behind a 32-bit one, firmware
        // has been seen to put OEM structures after this marker, so the count and length decide there.
        if (entryPoint.is64Bit && type == kEndOfTableType)
            break;
        const StringSet set = readStringSet(table, offset, offset + length, type == kBaseboardType);
        if (type == kBaseboardType) {
            Baseboard board{offset, handle, std::nullopt};
            if (length > kSerialNumberField) {
                const std::size_t index = rest[kSerialNumberField];
                if (index > set.strings.size())
                    throw FormatError(what() + " names string " + std::to_string(index) +
                                      " as the board's serial number, but holds only " +
                                      std::to_string(set.strings.size()) + " strings");
                if (index != 0)
                    board.serialNumber = set.strings[index - 1];
            }
            boards.push_back(std::move(board));
        }
        offset = set.end;
    }
    return boards;
}

} // namespace orvane::boardinfo::smbios
