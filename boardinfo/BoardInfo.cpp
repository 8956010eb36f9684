#include "BoardInfo.h"

#include "SysfsManagementService.h"

#include <algorithm>

namespace orvane::boardinfo {

namespace {

// Firmware fills fields it has no value for with spaces, and the kernel's decoded files show those as
// empty; either way there is nothing to show, and an empty item between two commas would only confuse.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

} // namespace

std::unique_ptr<ManagementService> bindManagementService(const std::filesystem::path& sysfsRoot) {
    return std::make_unique<SysfsManagementService>(sysfsRoot);
}

std::string FindMBSerialNumber(ManagementService& service) {
    std::string serialText;
    for (const BaseBoard& board : service.instancesOfBaseBoard()) {
        if (!board.serialNumber || isBlank(*board.serialNumber))
            continue;
        if (!serialText.empty())
            serialText += ',';
        serialText += *board.serialNumber;
    }
    return serialText;
}

} // namespace orvane::boardinfo
