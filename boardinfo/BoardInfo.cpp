#include "BoardInfo.h"

namespace orvane::boardinfo {

namespace {
class NoBoardsService final : public ManagementService {
public:
    std::vector<BaseBoard> instancesOfBaseBoard() override { return {}; }
};
} // namespace

std::unique_ptr<ManagementService> bindManagementService(const std::filesystem::path&) {
    return std::make_unique<NoBoardsService>();
}

std::string FindMBSerialNumber(ManagementService& service) {
    std::string serialText;
    for (const BaseBoard& board : service.instancesOfBaseBoard()) {
        if (!board.serialNumber)
            continue;
        if (!serialText.empty())
            serialText += ',';
        serialText += *board.serialNumber;
    }
    return serialText;
}

} // namespace orvane::boardinfo
