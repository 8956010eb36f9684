// orvane-serial [SYSFS_ROOT]: prints the main boards' serial text, the same text the window shows for
// "SERIAL NUMBER", so the query can be checked on its own. SYSFS_ROOT (default /sys) lets it read a copy
// of another machine's tables.
#include "BoardInfo.h"

#include <cstring>
#include <exception>
#include <iostream>

namespace {

constexpr const char* kUsage =
    "usage: orvane-serial [SYSFS_ROOT]\n"
    "Prints the main boards' serial numbers, separated by \",\", read from the SMBIOS\n"
    "tables below SYSFS_ROOT (default /sys). Reading them usually needs root.\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        auto service = orvane::boardinfo::bindManagementService(argc == 2 ? argv[1] : "/sys");
        std::cout << orvane::boardinfo::FindMBSerialNumber(*service) << '\n' << std::flush;
        if (!std::cout) {
            std::cerr << "orvane-serial: cannot write to standard output\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "orvane-serial: " << error.what() << '\n';
        return 1;
    }
}
