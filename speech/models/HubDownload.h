#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace orvane::speech {

class Cancellation;

// How long a download may take to connect, and how slow it may go before it is given up.
struct DownloadLimits {
    long connectTimeoutSeconds = 0;
    long lowSpeedBytesPerSecond = 0;
    long stallSeconds = 0;
};

// What kind of trouble ended a download: each has its own remedy.
enum class DownloadFault {
    NoNetwork,   // the hub's name is not found, or there is no route to it
    NoAnswer,    // nothing answers at the hub's address, or not in time
    Interrupted, // cut off or stalled once it had begun; what arrived is kept
    NotServed,   // the hub answers 4xx: it does not have the file, or refuses it
    HubFault,    // the hub answers 5xx, or that it is too busy
    WrongFile,   // the hub sends other bytes than the pinned file's
    DiskFull,    // no space left on the disk, or the user's quota used up
    CannotWrite, // any other failure to create or write a file
};

// Why a download failed, in words for the user: "HTTP 404", "the connection was cut after ...".
class DownloadFailure : public std::runtime_error {
public:
    DownloadFailure(DownloadFault fault, const std::string& what, long httpStatus = 0)
        : std::runtime_error(what), fault_(fault), httpStatus_(httpStatus) {}

    // A file that cannot be written, by the error's errno: "cannot write <path>: <strerror>".
    static DownloadFailure writing(const std::filesystem::path& path, int error);
    // The same for a file or folder that cannot be made or used, by its error code: "cannot <doing> <path>:
    // <message>".
    static DownloadFailure writing(const std::string& doing, const std::filesystem::path& path,
                                   const std::error_code& error);

    DownloadFault fault() const { return fault_; }
    long httpStatus() const { return httpStatus_; } // 0 when the fault is no answer of the hub's

private:
    DownloadFault fault_;
    long httpStatus_;
};

// How a download goes: what the file holds, and for how long nothing at all has come from the hub.
struct DownloadProgress {
    std::uint64_t bytesInFile = 0;
    std::chrono::steady_clock::duration quiet{};
};

// Downloads `url` into `partial` until the file holds `expectedBytes`. What the file holds already is kept
// and only the rest asked for (an HTTP Range request); a server that sends the whole file instead has it
// written from the start. `progress` is told how it goes as data arrives, and at least every quarter second
// while none does. The server may redirect to https addresses only. Nothing received for
// limits.stallSeconds, or less than limits.lowSpeedBytesPerSecond for that long, gives it up. Throws
// DownloadFailure naming the cause (the file keeps what arrived, for the next try, unless the disk is full:
// then it is removed, so that it does not keep the disk full), FetchCancelled when `cancel` is cancelled
// meanwhile.
void download(const std::string& url, const std::filesystem::path& partial, std::uint64_t expectedBytes,
              const DownloadLimits& limits, const std::function<void(const DownloadProgress&)>& progress,
              Cancellation& cancel);

} // namespace orvane::speech
