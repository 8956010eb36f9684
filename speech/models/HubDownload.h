#pragma once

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

// Why a download failed, in words for the user: "HTTP 404 from <url>", "the connection was cut after ...".
class DownloadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Downloads `url` into `partial` until the file holds `expectedBytes`. What the file holds already is kept
// and only the rest asked for (an HTTP Range request); a server that sends the whole file instead has it
// written from the start. `progress` is told the file's size as it grows. The server may redirect to https
// addresses only. Throws DownloadFailure naming the cause (the file keeps what arrived, for the next try),
// FetchCancelled when `cancel` is cancelled meanwhile.
void download(const std::string& url, const std::filesystem::path& partial, std::uint64_t expectedBytes,
              const DownloadLimits& limits, const std::function<void(std::uint64_t bytesInFile)>& progress,
              Cancellation& cancel);

} // namespace orvane::speech
