/*
 * Turns a model name into paths of files whose size and SHA-256 match their pins. ModelStore::get
 * looks through the configured folders in order and returns the first one that is complete; if
 * there is none, fetch() takes a lock on the first folder, checks it again and downloads what is
 * absent or damaged. A Fetch object travels through both stages with the observer, the
 * cancellation and the refusals so far. Failures below carry a DownloadFault, which FailedFetch
 * turns into a text with a remedy. getModelForProgram sits on top and thins the progress reports
 * for a status line and standard error.
 */
#include "ModelStore.h"

#include "Cancellation.h"
#include "FileCheck.h"
#include "FileDescriptor.h"
#include "HubDownload.h"
#include "ModelStoreError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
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

// Also the longest a cancelled wait for the lock sleeps before it looks at `cancel` again.
constexpr auto kLockPollInterval = std::chrono::milliseconds(100);
constexpr char kLockFile[] = ".lock";
// The part lies in the same folder as the finished file, so moving it into place is a rename
// within one file system and not a copy.
constexpr char kPartialSuffix[] = ".part";

// The separator depends on the position: none before the first name, " and " before the last, a
// comma before the others. Three names give "a, b and c", two "a and b", one just "a".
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
    // The lock belongs to the open file, not to its contents, so the file stays empty and is left
    // in place afterwards. Deleting it would let one program hold a lock on the deleted file while
    // another locks a new one of the same name. O_CLOEXEC keeps a program started meanwhile from
    // inheriting the descriptor and with it the lock.
    FolderLock(const std::filesystem::path& folder, Cancellation& cancel)
        : file_(::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (file_.get() < 0)
            throw DownloadFailure::writing(folder / kLockFile, errno);
        // Tries without blocking and sleeps in between, because a blocking flock would not notice
        // `cancel` while another program downloads for minutes.
        while (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (cancel.cancelled())
                throw FetchCancelled();
            std::this_thread::sleep_for(kLockPollInterval);
        }
    }

private:
    FileDescriptor file_; // closing it lets go of the lock
};

// Missing and Damaged both lead to a download; Damaged also has the old file removed first and its
// name shown in the progress.
enum class FileState { Good, Missing, Damaged };

} // namespace

// One call of get(): who is told, what stops it, what was refused on the way.
struct ModelStore::Fetch {
    // The references point at get()'s arguments, the model table and the store's config, so a
    // Fetch must not outlive the call that made it.
    const PinnedModel& model;
    const FetchObserver& observer;
    Cancellation& cancel;
    const std::string& endpoint;
    std::vector<std::string> refusals;

    // The same reason can turn up twice in one call: get() checks the first folder, and fetch()
    // checks it again under the lock. Dropping the repeat keeps the observer and the final error
    // text from naming a file twice.
    void refuse(const std::string& why) {
        if (std::find(refusals.begin(), refusals.end(), why) != refusals.end())
            return;
        refusals.push_back(why);
        observer.refused(why);
    }
    // `bytesDone` counts across the model's files, so callers add the files already finished to
    // what the current one holds.
    void report(FetchProgress::Step step, std::uint64_t bytesDone,
                std::chrono::steady_clock::duration quiet = {}, const std::string& damagedFile = {}) const {
        observer.progress({step, &model, bytesDone, model.totalBytes(), quiet, endpoint, damagedFile});
    }
};

namespace {

// Why what the file's stamp says rules it out; empty when it may be the pinned file.
std::string refusedByStamp(const std::filesystem::path& path, const std::optional<FileStamp>& stamp,
                           const PinnedFile& file) {
    if (!stamp)
        return path.string() + " is no regular file";
    // Comparing sizes costs no reading, so a file cut short is refused without hashing it.
    if (stamp->bytes != file.bytes)
        return path.string() + " has " + std::to_string(stamp->bytes) + " bytes, not the pinned " +
               std::to_string(file.bytes);
    return {};
}

// Why the file's bytes are not the pinned ones, from their hash; empty when they are.
std::string refusedByHash(const std::filesystem::path& path, const PinnedFile& file, Cancellation& cancel) {
    // A ModelStoreError while hashing becomes a refusal like a wrong hash, so a file that cannot
    // be read counts as damaged and the search goes on to the next folder.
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
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present. It is then refused as no regular file and removed before the download, whereas a
    // file that is simply absent is reported to nobody.
    if (!stamp && !std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) // not even a link
        return FileState::Missing;
    std::string refusal = refusedByStamp(path, stamp, file);
    // The size has matched by now; a recorded stamp for this same hash spares reading the whole
    // file again.
    if (refusal.empty() && stamps && stamps->verified(file.name, file.sha256))
        return FileState::Good;
    if (refusal.empty()) {
        // Reported just before hashing, so a file accepted by its stamp does not make "Checking"
        // appear.
        fetch.report(FetchProgress::Step::Checking, bytesDone);
        refusal = refusedByHash(path, file, fetch.cancel);
    }
    if (!refusal.empty()) {
        fetch.refuse(refusal + ", so it is not used");
        return FileState::Damaged;
    }
    // Reached once the hash has matched. The record is not saved here: that is left to the caller,
    // after one file or after all.
    if (stamps)
        stamps->record(file.name, file.sha256);
    return FileState::Good;
}

} // namespace

// Joins paths without touching the disk; callers here use it after the files have been checked.
LocatedModel modelFilesIn(const std::string& name, const std::filesystem::path& folder) {
    return {name, folder, folder / kConfigFile, folder / kVocabularyFile, folder / kWeightsFile, {}};
}

// The table is held by reference and pinned() hands out references into it, so a table passed in
// has to outlive the store.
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
    // The revision is a folder level of its own, so after a pin moves to another revision the old
    // files are not mistaken for the new ones.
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
    // A model made of others has no files to look for: each part goes through get() by its own
    // name, with its own Fetch, so its progress starts again from its own total. The first part
    // that fails ends the call, but parts fetched before it stay on disk.
    if (!model.parts.empty()) {
        LocatedModel whole{model.name, {}, {}, {}, {}, {}};
        for (const std::string& part : model.parts)
            whole.parts.push_back(get(part, observer, cancel));
        return whole;
    }
    Fetch fetch{model, observer, cancel, config_.endpoint, {}};
    for (size_t i = 0; i < config_.folders.size(); ++i) {
        const std::filesystem::path folder = modelFolder(config_.folders[i], model);
        std::error_code ignored;
        // A folder that does not exist or cannot be looked at is passed over, not treated as an
        // error.
        if (!std::filesystem::is_directory(folder, ignored))
            continue;
        std::optional<VerifiedStamps> stamps;
        // Index 0 is the folder downloads go into, the one where stamps may be written; without
        // stamps check() hashes the files.
        if (i == 0)
            stamps.emplace(folder);
        bool complete = true;
        // check() stands to the left of && so that it runs even after an earlier file has failed.
        // That way the observer hears of each damaged file, not just the first.
        for (const PinnedFile& file : model.files)
            complete =
                check(folder, file, stamps ? &*stamps : nullptr, fetch, 0) == FileState::Good && complete;
        // Saved even when a file is missing, so that the hashes just computed for the good ones
        // need not be computed again by fetch().
        if (stamps)
            stamps->save();
        // One folder must hold the whole model: files are not combined from several, so a config
        // in one and weights in another still lead to a download.
        if (complete)
            return modelFilesIn(model.name, folder);
    }
    // `this->` is needed because the local variable `fetch` hides the member function of that
    // name.
    return this->fetch(model, fetch);
}

namespace {

// Downloads one file beside its place and moves it there once its hash is the pinned one. A part kept from
// an earlier try is continued; should the whole then not match, that part may have been the damaged one,
// and the file is downloaded once more from its start. `damaged`: the file was there, and refused.
void downloadFile(const ModelStoreConfig& config, const PinnedModel& model, const PinnedFile& file,
                  const std::filesystem::path& folder, bool damaged, auto& fetch, std::uint64_t bytesBefore) {
    const std::filesystem::path partial = folder / (file.name + kPartialSuffix);
    const std::string url =
        config.endpoint + "/" + model.repository + "/resolve/" + model.revision + "/" + file.name;
    const DownloadLimits limits{config.connectTimeoutSeconds, config.lowSpeedBytesPerSecond,
                                config.stallSeconds};
    const std::string damagedFile = damaged ? file.name : std::string();
    // The download counts the bytes of this one file, a kept part included. With 2 MB of earlier
    // files and 10 MB in the part, 12 MB is reported.
    const auto progress = [&](const DownloadProgress& download) {
        fetch.report(FetchProgress::Step::Downloading, bytesBefore + download.bytesInFile, download.quiet,
                     damagedFile);
    };
    std::error_code error;
    const std::optional<FileStamp> kept = stampOf(partial);
    // Has to be settled before the first download, since the part holds bytes after it in either
    // case. An empty part counts as a fresh start.
    bool resumed = kept && kept->bytes > 0;
    // Runs at most twice: a mismatch after a resumed download clears `resumed` and starts over,
    // and a mismatch after a fresh one throws.
    for (;;) {
        try {
            download(url, partial, file.bytes, limits, progress, fetch.cancel);
        } catch (const DownloadFailure& failure) {
            // Adds the URL to the text but keeps the fault and the status, from which
            // whatHappened() and remedy() choose their words.
            throw DownloadFailure(failure.fault(), "cannot download " + url + ": " + failure.what(),
                                  failure.httpStatus());
        }
        fetch.report(FetchProgress::Step::Checking, bytesBefore + file.bytes);
        // Hashes the whole part, not just what came now, because bytes kept from an earlier try
        // have not been checked yet.
        const std::string sha256 = fileSha256(partial, &fetch.cancel);
        if (sha256 == file.sha256) {
            // The final name appears in one step, with the complete content; a program stopped
            // before this leaves just the .part behind.
            std::filesystem::rename(partial, folder / file.name, error);
            if (error)
                throw DownloadFailure::writing("rename", partial, error);
            return;
        }
        // Without this the next pass would find a part that already has the full length, and would
        // have nothing left to ask for.
        std::filesystem::remove(partial, error);
        if (!resumed)
            throw DownloadFailure(DownloadFault::WrongFile,
                                  "cannot download " + url + ": the hub sent a file whose SHA-256 is " +
                                      sha256 + ", not the pinned " + file.sha256 + "; it was not kept");
        resumed = false;
    }
}

// The free space of the disk that holds `path`, or would hold it.
std::uint64_t freeBytes(std::filesystem::path path) {
    struct statvfs disk {};
    // The folder may not exist yet, so this climbs to the nearest parent that does: for
    // /data/models/x with just /data present, it is /data that gets measured. It stops at the
    // root.
    while (::statvfs(path.c_str(), &disk) != 0 && path.has_relative_path())
        path = path.parent_path();
    // f_bavail leaves out the blocks reserved for the superuser, which a download by an ordinary
    // user could not fill. The cast comes before the multiplication so that the product is
    // computed in 64 bits.
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

// The start of a failure's text: what happened, in a few words, for a line that shows only its beginning.
std::string whatHappened(const DownloadFailure& failure) {
    // Used by the two faults that are answers of the hub, as in "The hub does not serve the model
    // (HTTP 404)".
    const std::string status = " (HTTP " + std::to_string(failure.httpStatus()) + ")";
    switch (failure.fault()) {
    case DownloadFault::NoNetwork:
        return "No network";
    case DownloadFault::NoAnswer:
        return "The hub does not answer";
    case DownloadFault::Interrupted:
        return "The download was interrupted";
    case DownloadFault::NotServed:
        return "The hub does not serve the model" + status;
    case DownloadFault::HubFault:
        return "The hub has a fault" + status;
    case DownloadFault::WrongFile:
        return "The hub sent a wrong file";
    case DownloadFault::DiskFull:
        return "The disk is full";
    // There is no default label, so a compiler that warns about switches can point out a fault
    // added to the enum but not handled here.
    case DownloadFault::CannotWrite:
        break;
    }
    return "The model's folder cannot be written";
}

// What a failed fetch is to say: where, and what is still missing.
struct FailedFetch {
    const PinnedModel& model;
    const ModelStoreConfig& config;
    std::filesystem::path folder;
    // Counts whole files: the one that failed is included in full, even if part of it has arrived.
    // That fits the full disk, where the part is removed.
    std::uint64_t bytesMissing = 0;

    std::string again() const {
        return "start Orvane again (or run orvane-hear --fetch-model --model " + model.name + ")";
    }
    // `into` is put into the sentence as text, so callers may also pass words such as "that
    // folder" when the path was named earlier in the message.
    std::string copyTheFiles(const std::filesystem::path& into) const {
        return "copy the files " + fileList(model) + " of " + model.repository + " at revision " +
               model.revision + " (" + config.endpoint + "/" + model.repository + "/tree/" + model.revision +
               ") into " + into.string();
    }

    // What to do about it: each cause has its own remedy.
    std::string remedy(const DownloadFailure& failure) const {
        const std::string& endpoint = config.endpoint;
        switch (failure.fault()) {
        case DownloadFault::NoNetwork:
            return "Connect to the network and " + again() + "; or, on a machine without network, " +
                   copyTheFiles("that folder") + ".";
        case DownloadFault::NoAnswer:
            return "Check that the network reaches the hub and that HF_ENDPOINT (now " + endpoint +
                   ") is its address, and " + again() + "; or " + copyTheFiles("that folder") + ".";
        case DownloadFault::Interrupted:
            return "What arrived is kept: " + again() +
                   " once the network is back, and the download goes on where it stopped.";
        case DownloadFault::NotServed:
            return "The hub at " + endpoint + " (HF_ENDPOINT) does not give this program " +
                   model.repository + " at revision " + model.revision +
                   ": point HF_ENDPOINT at a hub or mirror that has it and " + again() + "; or " +
                   copyTheFiles("that folder") + ".";
        case DownloadFault::HubFault:
            return "The fault is the hub's (" + endpoint + "): " + again() + " later.";
        case DownloadFault::WrongFile:
            return "Check that HF_ENDPOINT (now " + endpoint +
                   ") is the Hugging Face hub or a faithful mirror of it, and " + again() + ".";
        case DownloadFault::DiskFull:
            return diskFullRemedy();
        case DownloadFault::CannotWrite:
            break;
        }
        std::string remedy = "Set ORVANE_MODEL_DIR to a folder you can write and " + again();
        // The second folder is searched by get() too, so files copied there are found. The path
        // below the first folder is carried over: <first>/openai--whisper-base.en/<revision>
        // becomes <second>/openai--whisper-base.en/<revision>.
        if (config.folders.size() > 1)
            remedy += "; or have an administrator " +
                      copyTheFiles(config.folders[1] / folder.lexically_relative(config.folders.front()));
        return remedy + ".";
    }

    std::string diskFullRemedy() const {
        const std::uint64_t free = freeBytes(folder);
        std::string remedy = "The model needs " + megabytes(bytesMissing) +
                             " more there, and that disk has " + megabytes(free) +
                             " free; nothing half-downloaded is left there. ";
        // The sizes are unsigned, so the difference is taken only when it is positive: 290 MB
        // missing and 100 MB free asks for 190 MB. The other branch covers a disk that shows
        // enough room, for instance when the user's quota is what ran out.
        if (free < bytesMissing)
            remedy += "Free at least " + megabytes(bytesMissing - free) + " on it";
        else
            remedy += "Free space on it";
        return remedy + ", or set ORVANE_MODEL_DIR to a folder on a disk with room, and " + again() + ".";
    }

    // The whole text: what happened; the damaged files refused on the way, if any; the cause in detail; the
    // remedy.
    ModelStoreError error(const DownloadFailure& failure, const std::vector<std::string>& refusals) const {
        // The cause comes first because the text may be shown cut off. With refusals it opens with
        // the damage instead, since a damaged file, not a first installation, is why a download
        // was needed.
        std::string text;
        if (refusals.empty()) {
            text = whatHappened(failure) + ". The speech model " + model.name + " cannot be downloaded into ";
        } else {
            text = "The speech model is damaged: ";
            for (const std::string& refusal : refusals)
                text += refusal + ". ";
            text += whatHappened(failure) + ": the speech model " + model.name +
                    " cannot be downloaded again into ";
        }
        return ModelStoreError(text + folder.string() + ": " + failure.what() + ". " + remedy(failure));
    }
};

} // namespace

LocatedModel ModelStore::fetch(const PinnedModel& model, Fetch& fetch) const {
    const std::filesystem::path folder = modelFolder(config_.folders.front(), model);
    std::uint64_t bytesDone = 0;
    // Captures `bytesDone` by reference, so the missing bytes are worked out when a failure
    // happens: with 3 of 290 MB in place, 287 MB are missing.
    const auto unavailable = [&](const DownloadFailure& failure) {
        return FailedFetch{model, config_, folder, model.totalBytes() - bytesDone}.error(failure,
                                                                                         fetch.refusals);
    };
    std::error_code error;
    // Comes before the lock, whose file lies in this folder.
    std::filesystem::create_directories(folder, error);
    if (error)
        throw unavailable(DownloadFailure::writing("create the folder", folder, error));
    try {
        // Held until the try block is left. The stamps are opened after it, so that they include
        // what another program recorded while this one waited.
        const FolderLock lock(folder, fetch.cancel);
        VerifiedStamps stamps(folder);
        for (const PinnedFile& file : model.files) {
            // get() has checked these files already, but without the lock; a program that held it
            // meanwhile may have put them in place.
            const FileState state = check(folder, file, &stamps, fetch, bytesDone);
            if (state != FileState::Good) {
                // Gives the damaged file's space back before its replacement is downloaded.
                if (state == FileState::Damaged)
                    std::filesystem::remove(folder / file.name, error);
                downloadFile(config_, model, file, folder, state == FileState::Damaged, fetch, bytesDone);
                // downloadFile() returns only after the hash has matched, so the file is recorded
                // without hashing it again. It must be in place by now, as the stamp is that of
                // the finished file. Saving after each file keeps the record if a later one fails.
                stamps.record(file.name, file.sha256);
                stamps.save();
            }
            // Files that were already good count as well, so the percentage starts at what is in
            // place.
            bytesDone += file.bytes;
        }
    } catch (const DownloadFailure& failure) {
        throw unavailable(failure);
    } catch (const ModelStoreError& failure) {
        // An error of this kind carries no fault, so it is given CannotWrite, whose remedy is to
        // choose another folder.
        throw unavailable(DownloadFailure(DownloadFault::CannotWrite, failure.what()));
    }
    return modelFilesIn(model.name, folder);
}

namespace {

// What standard error is told of: each tenth of the download, and each wait for the hub.
auto milestone(const FetchProgress& progress) {
    // The first value goes from 0 to 10: 29 of 290 MB gives 1. The second flips when a wait begins
    // and again when data returns, so both moments get a line. A total of zero gives 0 instead of
    // a division by zero.
    return std::pair(progress.bytesTotal ? progress.bytesDone * 10 / progress.bytesTotal : 0,
                     progress.quiet >= kQuietShown);
}

std::uint64_t percentDone(const FetchProgress& progress) {
    // Rounds down, so 289 of 290 MB is 99 % and 100 % does not appear before the last byte.
    return progress.bytesTotal ? progress.bytesDone * 100 / progress.bytesTotal : 0;
}

} // namespace

LocatedModel getModelForProgram(std::string_view name, const std::function<void(const std::string&)>& status,
                                Cancellation& cancel) {
    return getModelForProgram(ModelStoreConfig::FromEnvironment(), name, status, cancel);
}

LocatedModel getModelForProgram(const ModelStoreConfig& config, std::string_view name,
                                const std::function<void(const std::string&)>& status, Cancellation& cancel) {
    FetchObserver observer;
    std::string said;
    // Empty at first, so it differs from any milestone and the first text is logged.
    std::optional<decltype(milestone({}))> logged;
    observer.progress = [&](const FetchProgress& progress) {
        std::string text = progressText(progress);
        // Reports come several times a second, mostly with the same figures; comparing the
        // finished text passes on just what a reader would see change.
        if (text == said)
            return;
        said = std::move(text);
        status(said);
        // From 37 % to 38 % the status changes but the tenth stays 3, so standard error is silent;
        // from 39 % to 40 % it gets a line.
        if (logged != milestone(progress))
            std::fprintf(stderr, "orvane: %s\n", said.c_str());
        logged = milestone(progress);
    };
    observer.refused = [](const std::string& why) { std::fprintf(stderr, "orvane: %s\n", why.c_str()); };
    return ModelStore(config).get(name, observer, cancel);
}

std::string megabytes(std::uint64_t bytes) {
    constexpr std::uint64_t kMegabyte = 1'000'000;
    // Adding half a megabyte before the division rounds to the nearest: 290,499,999 bytes is "290
    // MB", 290,500,000 is "291 MB".
    return std::to_string((bytes + kMegabyte / 2) / kMegabyte) + " MB";
}

std::string progressText(const FetchProgress& progress) {
    // Carries no figures, so checking several files in a row gives the same text and is announced
    // once.
    if (progress.step == FetchProgress::Step::Checking)
        return "Checking the speech model\u2026";
    const std::string percent = std::to_string(percentDone(progress)) + " %";
    const std::string& model = progress.model->name;
    // What matters while the hub sends nothing is that it does not: that comes first, the figures after.
    if (progress.quiet >= kQuietShown) {
        // Whole seconds, rounded down, so the text changes about once a second during a wait,
        // however often progress is reported.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(progress.quiet).count();
        return "Speech model: waiting for the hub (nothing has come for " + std::to_string(seconds) + " s; " +
               percent + " of " + megabytes(progress.bytesTotal) + " of " + model + " came from " +
               progress.endpoint + ")";
    }
    const std::string what = progress.damagedFile.empty()
                                 ? "downloading"
                                 : "its damaged " + progress.damagedFile + " downloading again";
    return "Speech model: " + percent + " of " + megabytes(progress.bytesTotal) + " (" + model + ", " + what +
           " from " + progress.endpoint + ")";
}

} // namespace orvane::speech
