#include "ModelStore.h"

#include "Cancellation.h"
#include "FileCheck.h"
#include "FileDescriptor.h"
#include "HubDownload.h"
#include "ModelStoreError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace orvane::speech {

namespace {

constexpr auto kLockPollInterval = std::chrono::milliseconds(100);
constexpr char kLockFile[] = ".lock";
constexpr char kPartialSuffix[] = ".part";

std::string fileList(const PinnedModel& model) {
    std::string list;
    for (size_t i = 0; i < model.files.size(); ++i)
        list += (i == 0 ? "" : i + 1 == model.files.size() ? " and " : ", ") + model.files[i].name;
    return list;
}

// Another program (a second Orvane, orvane-hear --fetch-model) may be filling the same folder: one at a
// time, the other waits, and then finds the files there.
class FolderLock {
public:
    FolderLock(const std::filesystem::path& folder, Cancellation& cancel)
        : file_(::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (file_.get() < 0)
            throw ModelStoreError("cannot write into " + folder.string() + ": " + std::strerror(errno));
        while (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (cancel.cancelled())
                throw FetchCancelled();
            std::this_thread::sleep_for(kLockPollInterval);
        }
    }

private:
    FileDescriptor file_; // closing it lets go of the lock
};

enum class FileState { Good, Missing, Damaged };

} // namespace

// One call of get(): who is told, what stops it, what was refused on the way.
struct ModelStore::Fetch {
    const PinnedModel& model;
    const FetchObserver& observer;
    Cancellation& cancel;
    std::vector<std::string> refusals;

    void refuse(const std::string& why) {
        if (std::find(refusals.begin(), refusals.end(), why) != refusals.end())
            return;
        refusals.push_back(why);
        observer.refused(why);
    }
    void report(FetchProgress::Step step, std::uint64_t bytesDone) const {
        observer.progress({step, &model, bytesDone, model.totalBytes()});
    }
};

namespace {

// Why what the file's stamp says rules it out; empty when it may be the pinned file.
std::string refusedByStamp(const std::filesystem::path& path, const std::optional<FileStamp>& stamp,
                           const PinnedFile& file) {
    if (!stamp)
        return path.string() + " is no regular file";
    if (stamp->bytes != file.bytes)
        return path.string() + " has " + std::to_string(stamp->bytes) + " bytes, not the pinned " +
               std::to_string(file.bytes);
    return {};
}

// Why the file's bytes are not the pinned ones, from their hash; empty when they are.
std::string refusedByHash(const std::filesystem::path& path, const PinnedFile& file, Cancellation& cancel) {
    try {
        const std::string sha256 = fileSha256(path, &cancel);
        return sha256 == file.sha256
                   ? std::string()
                   : path.string() + " has the SHA-256 " + sha256 + ", not the pinned " + file.sha256;
    } catch (const ModelStoreError& error) {
        return error.what();
    }
}

// Whether the file in `folder` is the pinned one. `stamps`: the record of the folder's checked files, when
// it may be written; otherwise the file is hashed every time.
FileState check(const std::filesystem::path& folder, const PinnedFile& file, VerifiedStamps* stamps,
                auto& fetch, std::uint64_t bytesDone) {
    const std::filesystem::path path = folder / file.name;
    const std::optional<FileStamp> stamp = stampOf(path);
    std::error_code ignored;
    if (!stamp && !std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) // not even a link
        return FileState::Missing;
    std::string refusal = refusedByStamp(path, stamp, file);
    if (refusal.empty() && stamps && stamps->verified(file.name, file.sha256))
        return FileState::Good;
    if (refusal.empty()) {
        fetch.report(FetchProgress::Step::Checking, bytesDone);
        refusal = refusedByHash(path, file, fetch.cancel);
    }
    if (!refusal.empty()) {
        fetch.refuse(refusal + ", so it is not used");
        return FileState::Damaged;
    }
    if (stamps)
        stamps->record(file.name, file.sha256);
    return FileState::Good;
}

LocatedModel located(const PinnedModel& model, const std::filesystem::path& folder) {
    return {model.name, folder, folder / kConfigFile, folder / kVocabularyFile, folder / kWeightsFile};
}

} // namespace

ModelStore::ModelStore(ModelStoreConfig config, const ModelTable& table)
    : config_(std::move(config)), table_(table) {
    config_.Validate();
}

std::filesystem::path ModelStore::modelFolder(const std::filesystem::path& storeFolder,
                                              const PinnedModel& model) const {
    // "openai/whisper-base.en" is "openai--whisper-base.en": one folder, and a name that stays readable.
    std::string repository;
    for (const char c : model.repository)
        repository += c == '/' ? std::string("--") : std::string(1, c);
    return storeFolder / repository / model.revision;
}

const PinnedModel& ModelStore::pinned(std::string_view name) const {
    if (const PinnedModel* model = findModel(table_, name))
        return *model;
    throw ModelStoreError(unknownModel(table_, name));
}

LocatedModel ModelStore::get(std::string_view name, const FetchObserver& observer,
                             Cancellation& cancel) const {
    const PinnedModel& model = pinned(name);
    Fetch fetch{model, observer, cancel, {}};
    for (size_t i = 0; i < config_.folders.size(); ++i) {
        const std::filesystem::path folder = modelFolder(config_.folders[i], model);
        std::error_code ignored;
        if (!std::filesystem::is_directory(folder, ignored))
            continue;
        std::optional<VerifiedStamps> stamps;
        if (i == 0)
            stamps.emplace(folder);
        bool complete = true;
        for (const PinnedFile& file : model.files)
            complete =
                check(folder, file, stamps ? &*stamps : nullptr, fetch, 0) == FileState::Good && complete;
        if (stamps)
            stamps->save();
        if (complete)
            return located(model, folder);
    }
    return this->fetch(model, fetch);
}

namespace {

std::string remedy(const PinnedModel& model, const std::string& endpoint) {
    return "To get it, connect to the network and try again (start Orvane, or run orvane-hear --fetch-model "
           "--model " +
           model.name + "), or copy the files " + fileList(model) + " of " + model.repository +
           " at revision " + model.revision + " (" + endpoint + "/" + model.repository + "/tree/" +
           model.revision + ") into that folder.";
}

// Downloads one file beside its place and moves it there once its hash is the pinned one. A part kept from
// an earlier try is continued; should the whole then not match, that part may have been the damaged one,
// and the file is downloaded once more from its start.
void downloadFile(const ModelStoreConfig& config, const PinnedModel& model, const PinnedFile& file,
                  const std::filesystem::path& folder, auto& fetch, std::uint64_t bytesBefore) {
    const std::filesystem::path partial = folder / (file.name + kPartialSuffix);
    const std::string url =
        config.endpoint + "/" + model.repository + "/resolve/" + model.revision + "/" + file.name;
    const DownloadLimits limits{config.connectTimeoutSeconds, config.lowSpeedBytesPerSecond,
                                config.stallSeconds};
    const auto progress = [&](std::uint64_t bytes) {
        fetch.report(FetchProgress::Step::Downloading, bytesBefore + bytes);
    };
    std::error_code error;
    const std::optional<FileStamp> kept = stampOf(partial);
    bool resumed = kept && kept->bytes > 0;
    for (;;) {
        try {
            download(url, partial, file.bytes, limits, progress, fetch.cancel);
        } catch (const DownloadFailure& failure) {
            throw DownloadFailure("cannot download " + url + ": " + failure.what());
        }
        fetch.report(FetchProgress::Step::Checking, bytesBefore + file.bytes);
        const std::string sha256 = fileSha256(partial, &fetch.cancel);
        if (sha256 == file.sha256) {
            std::filesystem::rename(partial, folder / file.name, error);
            if (error)
                throw ModelStoreError("cannot rename " + partial.string() + " (" + error.message() + ")");
            return;
        }
        std::filesystem::remove(partial, error);
        if (!resumed)
            throw DownloadFailure(url + " sent a file whose SHA-256 is " + sha256 + ", not the pinned " +
                                  file.sha256 + "; it was not kept");
        resumed = false;
    }
}

} // namespace

LocatedModel ModelStore::fetch(const PinnedModel& model, Fetch& fetch) const {
    const std::filesystem::path folder = modelFolder(config_.folders.front(), model);
    const auto unavailable = [&](const std::string& cause) {
        std::string text;
        for (const std::string& refusal : fetch.refusals)
            text += refusal + ". ";
        return ModelStoreError(text + "The speech model " + model.name + " cannot be downloaded into " +
                               folder.string() + ": " + cause + ". " + remedy(model, config_.endpoint));
    };
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw unavailable("cannot create the folder (" + error.message() + ")");
    try {
        const FolderLock lock(folder, fetch.cancel);
        VerifiedStamps stamps(folder);
        std::uint64_t bytesDone = 0;
        for (const PinnedFile& file : model.files) {
            const FileState state = check(folder, file, &stamps, fetch, bytesDone);
            if (state != FileState::Good) {
                if (state == FileState::Damaged)
                    std::filesystem::remove(folder / file.name, error);
                downloadFile(config_, model, file, folder, fetch, bytesDone);
                stamps.record(file.name, file.sha256);
                stamps.save();
            }
            bytesDone += file.bytes;
        }
    } catch (const DownloadFailure& failure) {
        throw unavailable(failure.what());
    } catch (const ModelStoreError& failure) {
        throw unavailable(failure.what());
    }
    return located(model, folder);
}

LocatedModel getModelForProgram(std::string_view name, const std::function<void(const std::string&)>& status,
                                Cancellation& cancel) {
    return getModelForProgram(ModelStoreConfig::FromEnvironment(), name, status, cancel);
}

LocatedModel getModelForProgram(const ModelStoreConfig& config, std::string_view name,
                                const std::function<void(const std::string&)>& status, Cancellation& cancel) {
    FetchObserver observer;
    std::string said;
    observer.progress = [&](const FetchProgress& progress) {
        if (std::string text = progressText(progress); text != said) {
            said = std::move(text);
            status(said);
        }
    };
    observer.refused = [](const std::string& why) { std::fprintf(stderr, "orvane: %s\n", why.c_str()); };
    return ModelStore(config).get(name, observer, cancel);
}

std::string megabytes(std::uint64_t bytes) {
    constexpr std::uint64_t kMegabyte = 1'000'000;
    return std::to_string((bytes + kMegabyte / 2) / kMegabyte) + " MB";
}

std::string progressText(const FetchProgress& progress) {
    if (progress.step == FetchProgress::Step::Checking)
        return "Checking the speech model\u2026";
    const std::uint64_t percent = progress.bytesTotal ? progress.bytesDone * 100 / progress.bytesTotal : 0;
    return "Downloading the speech model (" + progress.model->name + ", " + megabytes(progress.bytesTotal) +
           "): " + std::to_string(percent) + " %";
}

} // namespace orvane::speech
