#pragma once

#include "BoardInfo.h"

#include <filesystem>

namespace orvane::boardinfo {

// The management service over the kernel's copy of the firmware tables. Reads
// firmware/dmi/tables/{smbios_entry_point,DMI} below the sysfs root; on kernels or machines without them,
// class/dmi/id/board_serial (one board); where neither exists, the machine reports no SMBIOS and there are
// no boards. Nothing is cached: every call reads the files again.
class SysfsManagementService final : public ManagementService {
public:
    explicit SysfsManagementService(std::filesystem::path sysfsRoot);

    // Throws BoardInfoError naming the file when it cannot be read (with what to do about a permission
    // problem) or when the tables are corrupt.
    std::vector<BaseBoard> instancesOfBaseBoard() override;

private:
    std::filesystem::path root_;
};

} // namespace orvane::boardinfo
