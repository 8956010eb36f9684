/*
 * Holds the fixed table of speech models and the helpers that search it and word errors about it.
 * A caller looks a name up with findModel and, on nullptr, can get the text to report from
 * unknownModel, which lists the names through modelNames. The helpers take the table as a
 * parameter, so they work on another one too.
 */
#include "PinnedModels.h"

namespace orvane::speech {

// OpenAI's Whisper English-only models (MIT licence), as the hub's safetensors, and the cascades of two of
// them. The hashes are those of the files downloaded at these revisions.
const ModelTable& pinnedModels() {
    // Built on the first call and kept until the program ends, so pointers findModel returns into
    // it stay valid. A cascade's parts must match the names of other entries exactly.
    static const ModelTable table = {
        {"tiny.en",
         "openai/whisper-tiny.en",
         "87c7102498dcde7456f24cfd30239ca606ed9063",
         "MIT",
         kWhisperFamily,
         {{kConfigFile, 1937, "b5366317df280f79e6cc366f259f379674f81a8721d458acf2e00680ccb10b1d"},
          {kVocabularyFile, 798156, "3ba3c3109ff33976c4bd966589c11ee14fcaa1f4c9e5e154c2ed7f99d80709e7"},
          {kWeightsFile, 151060136, "db59695928ded6043adaef491a53ef4e12da9611184d77c53baa691a60b958ad"}}},
        {"base.en",
         "openai/whisper-base.en",
         "911407f4214e0e1d82085af863093ec0b66f9cd6",
         "MIT",
         kWhisperFamily,
         {{kConfigFile, 1937, "160c1df40a60d4ef5a6014d536fd845c33aabfd1f318458ac7f87cfe91ebbe76"},
          {kVocabularyFile, 798156, "3ba3c3109ff33976c4bd966589c11ee14fcaa1f4c9e5e154c2ed7f99d80709e7"},
          {kWeightsFile, 290401888, "d4dd5542fd6a1d35639e21384238f3bfe6c557c849d392b5905d33ee29e71db5"}}},
        {"small.en",
         "openai/whisper-small.en",
         "e8727524f962ee844a7319d92be39ac1bd25655a",
         "MIT",
         kWhisperFamily,
         {{kConfigFile, 1943, "3441094addfb2a31ef62ea117e95bd6e437bbad8e93d3697fe420a4a6d3603a5"},
          {kVocabularyFile, 798156, "3ba3c3109ff33976c4bd966589c11ee14fcaa1f4c9e5e154c2ed7f99d80709e7"},
          {kWeightsFile, 966992008, "6014ac49b506df900f66f4aca6b0801eed7245594ace97bcaf73e0ae5b863066"}}},
        {"base.en+small.en", "", "", "MIT", kWhisperCascadeFamily, {}, {"base.en", "small.en"}},
        {"tiny.en+small.en", "", "", "MIT", kWhisperCascadeFamily, {}, {"tiny.en", "small.en"}},
    };
    return table;
}

// For "tiny.en" this is 1937 + 798156 + 151060136 = 151860229. A cascade gives 0, so its size has
// to be summed over its parts.
std::uint64_t PinnedModel::totalBytes() const {
    std::uint64_t total = 0;
    for (const PinnedFile& file : files)
        total += file.bytes;
    return total;
}

// The match is exact, including case, and the first of two equal names wins. The pointer leads
// into the caller's table and must not outlive it or a change to it.
const PinnedModel* findModel(const ModelTable& table, std::string_view name) {
    for (const PinnedModel& model : table)
        if (model.name == name)
            return &model;
    return nullptr;
}

std::string modelNames(const ModelTable& table) {
    std::string names;
    // The separator goes before each name but the first, so an empty table gives an empty text.
    for (const PinnedModel& model : table)
        names += (names.empty() ? "" : ", ") + model.name;
    return names;
}

std::string unknownModel(const ModelTable& table, std::string_view name) {
    return "no speech model is called \"" + std::string(name) + "\"; the known ones are " + modelNames(table);
}

} // namespace orvane::speech
