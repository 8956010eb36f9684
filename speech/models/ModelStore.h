#pragma once

#include "ModelStoreConfig.h"
#include "PinnedModels.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::speech {

class Cancellation;

// A model's files, each checked against its pin.
struct LocatedModel {
    std::string name;
    std::filesystem::path folder;
    std::filesystem::path config;
    std::filesystem::path vocabulary;
    std::filesystem::path weights;
    // A cascade's models (PinnedModel::parts), each located as if named alone; then it has no folder or
    // files of its own.
    std::vector<LocatedModel> parts = {};
};

// The model `name` as its files lie in `folder`, named as the hub names them (not checked).
LocatedModel modelFilesIn(const std::string& name, const std::filesystem::path& folder);

// What getting a model is doing, for whoever shows it.
struct FetchProgress {
    enum class Step { Downloading, Checking };
    Step step = Step::Downloading;
    const PinnedModel* model = nullptr;
    std::uint64_t bytesDone = 0; // of the model's files together, those already in place included
    std::uint64_t bytesTotal = 0;
    // While downloading: how long nothing at all has come from the hub, where it comes from, and the name of
    // the file it replaces when that was there but damaged.
    std::chrono::steady_clock::duration quiet{};
    std::string endpoint;
    std::string damagedFile;
};

struct FetchObserver {
    std::function<void(const FetchProgress&)> progress = [](const FetchProgress&) {};
    // A file that is there but does not match its pin, and is not used: the text names it and why.
    std::function<void(const std::string&)> refused = [](const std::string&) {};
};

// The speech models on this machine: a folder per model and revision in each of the configured folders,
// <folder>/<owner>--<repository name>/<revision>/<file> (openai--whisper-base.en/911407f4.../config.json).
// The first folder is the one downloads go into; a download is written beside its file as <file>.part and
// renamed into place only once its SHA-256 is the pinned one, so nothing half-downloaded looks installed.
class ModelStore {
public:
    explicit ModelStore(ModelStoreConfig config, const ModelTable& table = pinnedModels());

    // The model's checked files, from the first folder that has them all; downloaded into the first folder
    // when none has. A file is used only when its size and SHA-256 are the pinned ones: the hash is
    // computed once and remembered by the file's stamp (VerifiedStamps) in the first folder; the other
    // folders are the system's, never written, and hashed at every call. A model made of others gets each
    // of them in turn. Throws ModelStoreError whose text names the model, the folder, the cause and what to
    // do; FetchCancelled when `cancel` is cancelled.
    LocatedModel get(std::string_view name, const FetchObserver& observer, Cancellation& cancel) const;

    // Where the model's files are, or would be, in one of the folders.
    std::filesystem::path modelFolder(const std::filesystem::path& storeFolder,
                                      const PinnedModel& model) const;
    const ModelStoreConfig& config() const { return config_; }
    const ModelTable& table() const { return table_; }

private:
    struct Fetch;
    const PinnedModel& pinned(std::string_view name) const;
    LocatedModel fetch(const PinnedModel& model, Fetch& fetch) const;

    ModelStoreConfig config_;
    const ModelTable& table_;
};

// The model as the program gets it, from the folders and hub of the environment
// (ModelStoreConfig::FromEnvironment): `status` is told progressText each time that changes; standard error
// is told it at each tenth of the download and each wait for the hub, and every file refused.
// Throws as ModelStore::get does.
LocatedModel getModelForProgram(std::string_view name, const std::function<void(const std::string&)>& status,
                                Cancellation& cancel);
// The same from the store that `config` describes.
LocatedModel getModelForProgram(const ModelStoreConfig& config, std::string_view name,
                                const std::function<void(const std::string&)>& status, Cancellation& cancel);

// What a fetch is doing, as one sentence that starts with what matters most, for a line that shows only what
// fits of it: "Speech model: 37 % of 291 MB (base.en, downloading from https://huggingface.co)", "Speech
// model: waiting for the hub (nothing has come for 5 s; 37 % of 291 MB of base.en came from
// https://huggingface.co)", "Checking the speech model…".
std::string progressText(const FetchProgress& progress);
// How long the hub may send nothing before progressText says that the download waits for it.
inline constexpr std::chrono::seconds kQuietShown{3};
// A size in whole megabytes (10^6 bytes), as downloads are counted: "290 MB".
std::string megabytes(std::uint64_t bytes);

} // namespace orvane::speech
