#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::speech {

// One file of a model as the hub serves it at the pinned revision: its name, size in bytes and SHA-256 (64
// lower-case hex digits). A file that differs in either is never loaded.
struct PinnedFile {
    std::string name;
    std::uint64_t bytes = 0;
    std::string sha256;
};

// A speech model the program knows: where on the hub it lives, at which commit, and its files.
struct PinnedModel {
    std::string name;       // what the command file's [Model] section names, e.g. "base.en"
    std::string repository; // on the hub, "owner/name"
    std::string revision;   // a commit of that repository, never a branch: its files cannot change
    std::string licence;
    std::string family; // the recognizer family that hears with it (RecognizerFamily::name)
    std::vector<PinnedFile> files;
    // A model made of others of the table that hear together (a cascade), in the order they hear: the
    // store gets each of them, and it has no repository, revision or files of its own.
    std::vector<std::string> parts = {};

    // Its own files' bytes: for a model made of others, none.
    std::uint64_t totalBytes() const;
};

using ModelTable = std::vector<PinnedModel>;

inline constexpr char kWhisperFamily[] = "whisper";
// Two Whisper models: the first hears every utterance, the second again those that may be a command.
inline constexpr char kWhisperCascadeFamily[] = "whisper-cascade";

// The files every speech model has: the network's settings, its vocabulary and its weights.
inline constexpr char kConfigFile[] = "config.json";
inline constexpr char kVocabularyFile[] = "vocab.json";
inline constexpr char kWeightsFile[] = "model.safetensors";

// The one table of the models the program knows. The program uses kDefaultModel unless the command file
// names another.
const ModelTable& pinnedModels();
inline constexpr std::string_view kDefaultModel = "base.en";

// The model of that name in `table`, or nullptr.
const PinnedModel* findModel(const ModelTable& table, std::string_view name);
// The names of the table's models, for error texts: "tiny.en, base.en, small.en".
std::string modelNames(const ModelTable& table);
// Why `name` cannot be used: "no speech model is called ...; the known ones are ...".
std::string unknownModel(const ModelTable& table, std::string_view name);

} // namespace orvane::speech
