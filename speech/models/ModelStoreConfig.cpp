/*
 * Builds the model store's settings from environment variables, lists them by name and range, and
 * checks them. FromEnvironment gathers the folders, the user's ahead of the system's, and throws
 * only for a bad timeout; the folders and the hub's address go unchecked until Validate, which is
 * therefore to be called before the settings are used. Register takes its upper limit for waits
 * from the constant that also bounds the timeout's parser, so a value the parser accepts fits the
 * registered range.
 */
#include "ModelStoreConfig.h"

#include "ModelStoreError.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace orvane::speech {

namespace {

// Must stay relative: path's operator/ drops its left side when the right one is absolute.
const std::filesystem::path kStoreInDataFolder = std::filesystem::path("orvane") / "models";
constexpr char kDefaultDataDirs[] = "/usr/local/share:/usr/share";
// The longest a download may wait, as HF_HUB_DOWNLOAD_TIMEOUT may ask: beyond it a number is a mistake.
constexpr long kLongestWaitSeconds = 1'000'000'000L;

// An unset variable and an empty one both give "", so callers treat them alike.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The user's own folder: ORVANE_MODEL_DIR (from the working folder, if relative), or the store in
// $XDG_DATA_HOME (~/.local/share).
std::filesystem::path userFolder() {
    if (const std::filesystem::path chosen = environment("ORVANE_MODEL_DIR"); !chosen.empty()) {
        std::error_code ignored;
        // This overload returns an empty path on failure instead of throwing, and FromEnvironment
        // then adds no user folder.
        return std::filesystem::absolute(chosen, ignored);
    }
    // An empty path is not absolute, so this one test covers unset and relative values.
    if (const std::filesystem::path data = environment("XDG_DATA_HOME"); data.is_absolute())
        return data / kStoreInDataFolder;
    if (const std::filesystem::path home = environment("HOME"); home.is_absolute())
        return home / ".local" / "share" / kStoreInDataFolder;
    return {};
}

std::vector<std::filesystem::path> systemFolders() {
    std::string dirs = environment("XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = kDefaultDataDirs;
    std::vector<std::filesystem::path> folders;
    std::istringstream list(dirs);
    // With "/a::b:/c" the empty entry and the relative "b" are skipped, leaving the stores under
    // /a and /c, in that order.
    for (std::string dir; std::getline(list, dir, ':');)
        if (std::filesystem::path(dir).is_absolute())
            folders.push_back(std::filesystem::path(dir) / kStoreInDataFolder);
    return folders;
}

// HF_HUB_DOWNLOAD_TIMEOUT: seconds, as Hugging Face's clients take it (a fraction rounds up).
long stallSecondsFrom(const std::string& text, long otherwise) {
    if (text.empty())
        return otherwise;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // strtod also reads "nan" and "inf": the negated comparison refuses the first, the upper limit
    // the second. The test of *end refuses trailing text, as in "30s".
    if (end == text.c_str() || *end != '\0' || !(seconds > 0) ||
        seconds > static_cast<double>(kLongestWaitSeconds))
        throw ModelStoreError("HF_HUB_DOWNLOAD_TIMEOUT=" + text + " is not a number of seconds");
    // The checks above keep the result within 1 to kLongestWaitSeconds: 0.2 gives 1, 2.5 gives 3.
    return static_cast<long>(std::ceil(seconds));
}

} // namespace

ModelStoreConfig ModelStoreConfig::FromEnvironment() {
    ModelStoreConfig config;
    if (std::filesystem::path user = userFolder(); !user.empty())
        config.folders.push_back(std::move(user));
    for (std::filesystem::path& folder : systemFolders())
        config.folders.push_back(std::move(folder));
    if (std::string endpoint = environment("HF_ENDPOINT"); !endpoint.empty()) {
        // A value of slashes alone ends up empty, which Validate refuses.
        while (endpoint.ends_with('/'))
            endpoint.pop_back();
        config.endpoint = endpoint;
    }
    config.stallSeconds = stallSecondsFrom(environment("HF_HUB_DOWNLOAD_TIMEOUT"), config.stallSeconds);
    return config;
}

void ModelStoreConfig::Register(SettingList& list) {
    list.add("folders", folders);
    list.add("endpoint", endpoint);
    list.add("connect_timeout_seconds", connectTimeoutSeconds, 1L, kLongestWaitSeconds);
    list.add("low_speed_bytes_per_second", lowSpeedBytesPerSecond, 1L, 1L << 40);
    list.add("stall_seconds", stallSeconds, 1L, kLongestWaitSeconds);
}

void ModelStoreConfig::Validate() const {
    if (folders.empty())
        throw ModelStoreError("there is no folder for the speech models: set ORVANE_MODEL_DIR, or HOME");
    for (const std::filesystem::path& folder : folders)
        if (!folder.is_absolute())
            throw ModelStoreError("the speech models' folder " + folder.string() +
                                  " is not an absolute path");
    const std::string_view address(endpoint);
    if (!address.starts_with("https://") && !address.starts_with("http://"))
        throw ModelStoreError("the hub's address " + endpoint +
                              " (HF_ENDPOINT) is no http:// or https:// address");
    // A setting out of range is rethrown with its text unchanged, so callers meet the same error
    // type as for the checks above.
    try {
        validateSettings(*this);
    } catch (const SpeechError& error) {
        throw ModelStoreError(error.what());
    }
}

} // namespace orvane::speech
