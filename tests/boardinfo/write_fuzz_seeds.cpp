// Writes well-formed tables as seeds for the SMBIOS fuzzer, in its input layout: entry point length, entry
// point, table. Usage: orvane-smbios-fuzz-seeds DIRECTORY
#include "SmbiosFixtures.h"

#include <filesystem>
#include <fstream>
#include <iostream>

using namespace orvane::boardinfo::fixture;

// Exits with 2 on wrong usage, 1 at the first seed that cannot be written and 0 once all are
// written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orvane-smbios-fuzz-seeds DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // Each name becomes a file name in the directory. The last seed calls entryPoint2 itself to
    // pass its own numbers, and its table is a lone baseboard without an end-of-table structure.
    const std::pair<const char*, Tables> seeds[] = {
        {"v2-one-board", smbios2({bios(0), systemInfo(1), baseboard(2, "SN-0001"), endOfTable(3)})},
        {"v2-two-boards-oem-after-end",
         smbios2({baseboard(2, "A-1"), endOfTable(3), oem(4), baseboard(5, "B-2")})},
        {"v3-null-serial",
         smbios3({bios(0), baseboard(2, std::nullopt), baseboard(3, "C-3"), endOfTable(4)}, 64)},
        {"v2-thirty-byte",
         {entryPoint2(static_cast<std::uint16_t>(baseboard(2, "S").size()), 1, 30), baseboard(2, "S")}},
    };
    for (const auto& [name, tables] : seeds) {
        // Braces make this one byte holding the length; parentheses would ask for that many bytes.
        Bytes input{static_cast<std::uint8_t>(tables.entryPoint.size())};
        append(input, tables.entryPoint);
        append(input, tables.table);
        // Truncating keeps the tail of a longer seed from an earlier run out of the new one.
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        if (!out) {
            std::cerr << "orvane-smbios-fuzz-seeds: cannot write " << (dir / name).string() << '\n';
            return 1;
        }
    }
    return 0;
}
