#include "SysfsManagementService.h"

#include "Smbios.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace orvane::boardinfo {

namespace {

namespace fs = std::filesystem;

// Real entry points are at most 32 bytes and real tables a few kilobytes; the caps keep a wrong root
// (a device node, a huge file) from reading without end.
constexpr std::size_t kEntryPointReadLimit = 64;
constexpr std::size_t kTableReadLimit = 16u << 20;
constexpr std::size_t kSerialFileReadLimit = 4096;

[[noreturn]] void throwUnreadable(const fs::path& file, int error) {
    std::string text = "Cannot read " + file.string() + ": " + std::strerror(error) + ".";
    if (error == EACCES || error == EPERM)
        text += " The firmware tables are readable by root only: run as root, or grant this user read access "
                "to " +
                file.string() + ".";
    throw BoardInfoError(text);
}

// Whether the file is there; any answer other than "no such file" (a directory on the way that cannot be
// searched, for one) is a failure to read, not an absence.
bool present(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found)
        return false;
    if (error)
        throwUnreadable(file, error.value());
    return true;
}

std::vector<std::uint8_t> readFile(const fs::path& file, std::size_t limit) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwUnreadable(file, errno);
    std::vector<std::uint8_t> bytes(limit);
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd, bytes.data() + filled, limit - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throwUnreadable(file, error);
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

[[noreturn]] void throwCorrupt(const fs::path& file, const std::string& problem) {
    throw BoardInfoError("The SMBIOS data in " + file.string() + " is corrupt: " + problem + ".");
}

} // namespace

SysfsManagementService::SysfsManagementService(std::filesystem::path sysfsRoot)
    : root_(std::move(sysfsRoot)) {}

std::vector<BaseBoard> SysfsManagementService::instancesOfBaseBoard() {
    std::error_code error;
    const fs::file_status rootStatus = fs::status(root_, error);
    if (rootStatus.type() == fs::file_type::not_found)
        throw BoardInfoError("Cannot read the board information: the sysfs root " + root_.string() +
                             " does not exist.");
    if (error)
        throwUnreadable(root_, error.value());
    if (rootStatus.type() != fs::file_type::directory)
        throw BoardInfoError("Cannot read the board information: the sysfs root " + root_.string() +
                             " is not a directory.");

    const fs::path tables = root_ / "firmware" / "dmi" / "tables";
    const fs::path entryPointFile = tables / "smbios_entry_point";
    const fs::path tableFile = tables / "DMI";
    const bool hasEntryPoint = present(entryPointFile);
    const bool hasTable = present(tableFile);
    if (hasEntryPoint != hasTable)
        throw BoardInfoError("The SMBIOS data in " + tables.string() + " is incomplete: " +
                             (hasEntryPoint ? entryPointFile : tableFile).string() + " exists but " +
                             (hasEntryPoint ? tableFile : entryPointFile).string() + " does not.");

    if (hasEntryPoint) {
        const std::vector<std::uint8_t> entryPointBytes = readFile(entryPointFile, kEntryPointReadLimit);
        smbios::EntryPoint entryPoint;
        try {
            entryPoint = smbios::parseEntryPoint(entryPointBytes);
        } catch (const smbios::FormatError& problem) {
            throwCorrupt(entryPointFile, problem.what());
        }
        const std::vector<std::uint8_t> tableBytes =
            readFile(tableFile, std::min<std::size_t>(entryPoint.tableLength, kTableReadLimit));
        std::vector<BaseBoard> boards;
        try {
            for (smbios::Baseboard& board : smbios::baseboards(entryPoint, tableBytes))
                boards.push_back(BaseBoard{std::move(board.serialNumber)});
        } catch (const smbios::FormatError& problem) {
            throwCorrupt(tableFile, problem.what());
        }
        return boards;
    }

    // Older kernels, and kernels without the raw tables, still give the decoded fields. The file exists only
    // where the firmware has a baseboard structure; the kernel prints an absent serial as an empty line.
    const fs::path serialFile = root_ / "class" / "dmi" / "id" / "board_serial";
    if (!present(serialFile))
        return {};
    const std::vector<std::uint8_t> bytes = readFile(serialFile, kSerialFileReadLimit);
    std::string serial(bytes.begin(), bytes.end());
    if (!serial.empty() && serial.back() == '\n')
        serial.pop_back();
    return {BaseBoard{serial.empty() ? std::nullopt : std::optional<std::string>(std::move(serial))}};
}

} // namespace orvane::boardinfo
