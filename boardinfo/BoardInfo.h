#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::boardinfo {

// The board query failed: the tables could not be read or are corrupt. The text names the cause and,
// where the user can do something about it, what to do.
class BoardInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One main board as the management layer reports it.
struct BaseBoard {
    std::optional<std::string> serialNumber; // nullopt where the firmware has none
};

// The management service: reports the computer's main boards in the firmware's order.
class ManagementService {
public:
    virtual ~ManagementService() = default;
    virtual std::vector<BaseBoard> instancesOfBaseBoard() = 0; // throws BoardInfoError
};

// Binds the service that reads the firmware's SMBIOS tables below sysfsRoot (see SysfsManagementService).
std::unique_ptr<ManagementService> bindManagementService(const std::filesystem::path& sysfsRoot = "/sys");

// The serial text: the boards' serial numbers in the service's order, separated by ",". A null serial, and
// one that is empty or only blanks, adds nothing, so the text never holds an empty item; no boards give an
// empty text. Throws the service's BoardInfoError unchanged.
std::string FindMBSerialNumber(ManagementService& service);

} // namespace orvane::boardinfo
