#include "HubDownload.h"

#include "Cancellation.h"
#include "FileDescriptor.h"
#include "ModelStoreError.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvane::speech {

namespace {

// How long a download waits on the network before it looks at the clock and its limits again, and tells
// how long nothing has come; a cancellation wakes it sooner.
constexpr int kPollMilliseconds = 250;
constexpr long kMostRedirects = 5;
constexpr long kPartialContent = 206;
constexpr long kOk = 200;
constexpr long kRangeNotSatisfiable = 416;
constexpr long kRequestTimeout = 408;
constexpr long kTooManyRequests = 429;
constexpr long kFirstClientError = 400;
constexpr long kFirstServerError = 500;

using Clock = std::chrono::steady_clock;

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// One download into the partial file, as the callbacks see it.
struct Transfer {
    CURL* easy = nullptr;
    int fd = -1;
    std::uint64_t askedFrom = 0;   // the file's size when the request was made: where the range starts
    std::uint64_t bytesInFile = 0; // now
    std::uint64_t expectedBytes = 0;
    std::optional<std::uint64_t> rangeStart; // of the response being received, from its Content-Range
    bool bodyStarted = false;
    std::optional<DownloadFailure> refusal; // why the body was not written: the cause of the failure
    int writeError = 0;
    Clock::time_point lastReceived; // of anything from the hub, a header or the body
    bool stalled = false;           // nothing came for the stall limit
};

// What a hub's answer other than the file means: 4xx, that it does not serve it to this program (a request
// that took too long or came too often excepted); anything else, a fault of the hub's.
DownloadFailure httpFailure(long status) {
    const bool notServed = status >= kFirstClientError && status < kFirstServerError &&
                           status != kRequestTimeout && status != kTooManyRequests;
    return DownloadFailure(notServed ? DownloadFault::NotServed : DownloadFault::HubFault,
                           "HTTP " + std::to_string(status), status);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Content-Range: bytes FIRST-LAST/SIZE. Every response of a redirected request starts afresh.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    t.lastReceived = Clock::now();
    if (startsWithNoCase(line, "HTTP/"))
        t.rangeStart.reset();
    constexpr std::string_view kContentRange = "content-range: bytes ";
    if (startsWithNoCase(line, kContentRange))
        t.rangeStart = std::strtoull(std::string(line.substr(kContentRange.size())).c_str(), nullptr, 10);
    return size * count;
}

// The first bytes of the body decide where it goes: a partial answer continues the file, a whole one
// replaces it, anything else is not written at all.
bool startBody(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == kPartialContent && t.rangeStart == t.askedFrom)
        return true;
    if (status == kPartialContent) {
        t.refusal.emplace(DownloadFault::WrongFile,
                          "the hub sent another part of the file than the one asked for");
    } else if (status == kOk) {
        t.bytesInFile = 0;
        if (::ftruncate(t.fd, 0) == 0)
            return true;
        t.writeError = errno;
    } else {
        t.refusal = httpFailure(status);
    }
    return false;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    t.lastReceived = Clock::now();
    if (!t.bodyStarted) {
        if (!startBody(t))
            return 0;
        t.bodyStarted = true;
    }
    if (t.bytesInFile + bytes > t.expectedBytes) {
        t.refusal.emplace(DownloadFault::WrongFile,
                          "the hub sends more than the pinned " + std::to_string(t.expectedBytes) + " bytes");
        return 0;
    }
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::pwrite(t.fd, data + done, bytes - done, static_cast<off_t>(t.bytesInFile + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            t.writeError = n < 0 ? errno : ENOSPC;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    t.bytesInFile += bytes;
    return bytes;
}

std::uint64_t sizeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

std::string bytesSoFar(const Transfer& t) {
    return std::to_string(t.bytesInFile) + " of " + std::to_string(t.expectedBytes) + " bytes";
}

// What a connection that could not be made means: no network at all, or nothing answering at the address.
DownloadFault connectionFault(CURL* easy) {
    long error = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
    return error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN ? DownloadFault::NoNetwork
                                                                              : DownloadFault::NoAnswer;
}

// Why the transfer failed; nothing when it brought the whole file.
std::optional<DownloadFailure> failureOf(const Transfer& t, CURLcode result, const char* detail,
                                         const std::filesystem::path& file, const DownloadLimits& limits) {
    const std::string said = *detail ? detail : curl_easy_strerror(result);
    if (t.writeError)
        return DownloadFailure::writing(file, t.writeError);
    if (t.refusal)
        return t.refusal;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (t.stalled)
        return status == 0
                   ? DownloadFailure(DownloadFault::NoAnswer, "the hub did not answer within " +
                                                                  std::to_string(limits.stallSeconds) + " s")
                   : DownloadFailure(DownloadFault::Interrupted, "nothing came from the hub for " +
                                                                     std::to_string(limits.stallSeconds) +
                                                                     " s after " + bytesSoFar(t));
    switch (result) {
    case CURLE_OK:
        if (status != kOk && status != kPartialContent)
            return httpFailure(status);
        if (t.bytesInFile != t.expectedBytes)
            return DownloadFailure(DownloadFault::Interrupted, "the download ended after " + bytesSoFar(t));
        return std::nullopt;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return DownloadFailure(DownloadFault::NoNetwork, "the hub cannot be reached (" + said + ")");
    case CURLE_COULDNT_CONNECT:
        return DownloadFailure(connectionFault(t.easy), "the hub cannot be reached (" + said + ")");
    case CURLE_OPERATION_TIMEDOUT:
        return status == 0
                   ? DownloadFailure(DownloadFault::NoAnswer, "the hub did not answer (" + said + ")")
                   : DownloadFailure(DownloadFault::Interrupted,
                                     "the download stalled after " + bytesSoFar(t) + " (" + said + ")");
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return DownloadFailure(DownloadFault::Interrupted,
                               "the connection was cut after " + bytesSoFar(t) + " (" + said + ")");
    default:
        // A certificate refused, a redirect elsewhere than to https: the address does not lead to the hub.
        return DownloadFailure(DownloadFault::NoAnswer, said);
    }
}

void configure(CURL* easy, const std::string& url, const DownloadLimits& limits, Transfer& t,
               char* errorText) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Orvane");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMostRedirects);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if (t.askedFrom > 0)
        curl_easy_setopt(easy, CURLOPT_RANGE, (std::to_string(t.askedFrom) + "-").c_str());
}

// Runs the transfer until it ends, stalls or is cancelled; its result.
CURLcode run(Transfer& t, const DownloadLimits& limits,
             const std::function<void(const DownloadProgress&)>& progress, Cancellation& cancel) {
    const std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!multi)
        throw DownloadFailure(DownloadFault::NoAnswer, "libcurl cannot start a transfer");
    curl_multi_add_handle(multi.get(), t.easy);
    cancel.setWake([handle = multi.get()] { curl_multi_wakeup(handle); });
    const auto stallLimit = std::chrono::seconds(limits.stallSeconds);
    t.lastReceived = Clock::now();
    int running = 1;
    CURLMcode status = CURLM_OK;
    while (running && status == CURLM_OK && !cancel.cancelled()) {
        // Before libcurl's own speed check, which would see the same stall later, in its own words.
        const Clock::duration quiet = Clock::now() - t.lastReceived;
        if (quiet >= stallLimit) {
            t.stalled = true;
            break;
        }
        progress({t.bytesInFile, quiet});
        status = curl_multi_perform(multi.get(), &running);
        if (running && status == CURLM_OK)
            status = curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
    }
    cancel.setWake({});
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    curl_multi_remove_handle(multi.get(), t.easy);
    if (cancel.cancelled())
        throw FetchCancelled();
    if (status != CURLM_OK)
        throw DownloadFailure(DownloadFault::NoAnswer, curl_multi_strerror(status));
    return result;
}

} // namespace

DownloadFailure DownloadFailure::writing(const std::filesystem::path& path, int error) {
    return writing("write", path, std::error_code(error, std::generic_category()));
}

DownloadFailure DownloadFailure::writing(const std::string& doing, const std::filesystem::path& path,
                                         const std::error_code& error) {
    const bool full = error == std::errc::no_space_on_device || error.value() == EDQUOT;
    return DownloadFailure(full ? DownloadFault::DiskFull : DownloadFault::CannotWrite,
                           "cannot " + doing + " " + path.string() + ": " + error.message());
}

void download(const std::string& url, const std::filesystem::path& partial, std::uint64_t expectedBytes,
              const DownloadLimits& limits, const std::function<void(const DownloadProgress&)>& progress,
              Cancellation& cancel) {
    initialiseCurl();
    const FileDescriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0)
        throw DownloadFailure::writing(partial, errno);
    Transfer t;
    t.fd = file.get();
    t.expectedBytes = expectedBytes;
    t.askedFrom = sizeOf(file.get());
    if (t.askedFrom > expectedBytes && ::ftruncate(file.get(), 0) == 0)
        t.askedFrom = 0;
    t.bytesInFile = t.askedFrom;
    if (t.bytesInFile == expectedBytes)
        return;
    const std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw DownloadFailure(DownloadFault::NoAnswer, "libcurl cannot start a transfer");
    t.easy = easy.get();
    char errorText[CURL_ERROR_SIZE] = "";
    configure(easy.get(), url, limits, t, errorText);
    const CURLcode result = run(t, limits, progress, cancel);
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // The hub's file is shorter than what arrived before: that was no part of it. Once more, from the start.
    if (status == kRangeNotSatisfiable && t.askedFrom > 0 && ::ftruncate(file.get(), 0) == 0)
        return download(url, partial, expectedBytes, limits, progress, cancel);
    if (const std::optional<DownloadFailure> failure = failureOf(t, result, errorText, partial, limits)) {
        // Kept, the part would keep the disk full; on a disk with room it is continued at the next try.
        if (failure->fault() == DownloadFault::DiskFull)
            ::unlink(partial.c_str());
        throw *failure;
    }
}

} // namespace orvane::speech
