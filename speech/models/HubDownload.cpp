#include "HubDownload.h"

#include "Cancellation.h"
#include "FileDescriptor.h"
#include "ModelStoreError.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvane::speech {

namespace {

// How long a download waits on the network before it looks at the clock and its limits again; a
// cancellation wakes it sooner.
constexpr int kPollMilliseconds = 1000;
constexpr long kMostRedirects = 5;
constexpr long kPartialContent = 206;
constexpr long kOk = 200;
constexpr long kRangeNotSatisfiable = 416;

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
    std::string refusal; // why the body was not written: the cause of the failure
    int writeError = 0;
    const std::function<void(std::uint64_t)>* progress = nullptr;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Content-Range: bytes FIRST-LAST/SIZE. Every response of a redirected request starts afresh.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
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
        t.refusal = "the hub sent another part of the file than the one asked for";
    } else if (status == kOk) {
        t.bytesInFile = 0;
        if (::ftruncate(t.fd, 0) == 0)
            return true;
        t.writeError = errno;
    } else {
        t.refusal = "HTTP " + std::to_string(status);
    }
    return false;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (!t.bodyStarted) {
        if (!startBody(t))
            return 0;
        t.bodyStarted = true;
    }
    if (t.bytesInFile + bytes > t.expectedBytes) {
        t.refusal = "the hub sends more than the pinned " + std::to_string(t.expectedBytes) + " bytes";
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
    (*t.progress)(t.bytesInFile);
    return bytes;
}

std::uint64_t sizeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

std::string bytesSoFar(const Transfer& t) {
    return std::to_string(t.bytesInFile) + " of " + std::to_string(t.expectedBytes) + " bytes";
}

// Why the transfer failed, in words; empty when it brought the whole file.
std::string failureOf(const Transfer& t, CURLcode result, const char* detail, const std::string& file) {
    const std::string said = *detail ? detail : curl_easy_strerror(result);
    if (t.writeError)
        return "cannot write " + file + ": " + std::strerror(t.writeError);
    if (!t.refusal.empty())
        return t.refusal;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    switch (result) {
    case CURLE_OK:
        if (status != kOk && status != kPartialContent)
            return "HTTP " + std::to_string(status);
        if (t.bytesInFile != t.expectedBytes)
            return "the download ended after " + bytesSoFar(t);
        return {};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return "the hub cannot be reached (" + said + ")";
    case CURLE_OPERATION_TIMEDOUT:
        return status == 0 ? "the hub did not answer (" + said + ")"
                           : "the download stalled after " + bytesSoFar(t) + " (" + said + ")";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return "the connection was cut after " + bytesSoFar(t) + " (" + said + ")";
    default:
        return said;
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

// Runs the transfer until it ends or is cancelled; its result.
CURLcode run(CURL* easy, Cancellation& cancel) {
    const std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!multi)
        throw DownloadFailure("libcurl cannot start a transfer");
    curl_multi_add_handle(multi.get(), easy);
    cancel.setWake([handle = multi.get()] { curl_multi_wakeup(handle); });
    int running = 1;
    CURLMcode status = CURLM_OK;
    while (running && status == CURLM_OK && !cancel.cancelled()) {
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
    curl_multi_remove_handle(multi.get(), easy);
    if (cancel.cancelled())
        throw FetchCancelled();
    if (status != CURLM_OK)
        throw DownloadFailure(curl_multi_strerror(status));
    return result;
}

} // namespace

void download(const std::string& url, const std::filesystem::path& partial, std::uint64_t expectedBytes,
              const DownloadLimits& limits, const std::function<void(std::uint64_t bytesInFile)>& progress,
              Cancellation& cancel) {
    initialiseCurl();
    const FileDescriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0)
        throw DownloadFailure("cannot write " + partial.string() + ": " + std::strerror(errno));
    Transfer t;
    t.fd = file.get();
    t.expectedBytes = expectedBytes;
    t.progress = &progress;
    t.askedFrom = sizeOf(file.get());
    if (t.askedFrom > expectedBytes && ::ftruncate(file.get(), 0) == 0)
        t.askedFrom = 0;
    t.bytesInFile = t.askedFrom;
    if (t.bytesInFile == expectedBytes)
        return;
    const std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw DownloadFailure("libcurl cannot start a transfer");
    t.easy = easy.get();
    char errorText[CURL_ERROR_SIZE] = "";
    configure(easy.get(), url, limits, t, errorText);
    const CURLcode result = run(easy.get(), cancel);
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // The hub's file is shorter than what arrived before: that was no part of it. Once more, from the start.
    if (status == kRangeNotSatisfiable && t.askedFrom > 0 && ::ftruncate(file.get(), 0) == 0)
        return download(url, partial, expectedBytes, limits, progress, cancel);
    if (const std::string failure = failureOf(t, result, errorText, partial.string()); !failure.empty())
        throw DownloadFailure(failure);
}

} // namespace orvane::speech
