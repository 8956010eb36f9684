// libFuzzer target for the SMBIOS parser. An input is one byte giving the entry point's length, the entry
// point, then the table, so the fuzzer can also cut entry points short.
#include "Smbios.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace orvane::boardinfo::smbios;

void walk(const EntryPoint& entryPoint, Bytes table) {
    try {
        for (const Baseboard& board : baseboards(entryPoint, table)) {
            // Every board lies within the bytes given, and a serial is a string of the table.
            if (board.offset >= table.size() ||
                (board.serialNumber && board.serialNumber->size() >= table.size()))
                __builtin_trap();
        }
    } catch (const FormatError&) {
        // Rejecting bad input is the point; any other exception escapes and counts as a crash.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t entryPointLength = data[0] < size - 1 ? data[0] : size - 1;
    const Bytes entryPoint(data + 1, entryPointLength);
    const Bytes table(data + 1 + entryPointLength, size - 1 - entryPointLength);
    try {
        walk(parseEntryPoint(entryPoint), table);
    } catch (const FormatError&) {
    }
    // Mutated entry points rarely keep their checksums, so walk the table behind made-up ones as well.
    const auto length = static_cast<std::uint32_t>(table.size());
    walk(EntryPoint{3, 0, true, length, 0}, table);
    walk(EntryPoint{2, 8, false, length, static_cast<std::uint16_t>(data[0] & 0x0F)}, table);
    return 0;
}
