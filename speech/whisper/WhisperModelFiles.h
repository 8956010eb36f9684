#pragma once

#include <filesystem>

namespace orvane::speech {

// A Whisper model as the Hugging Face hub holds it (an "openai/whisper-*" repository): the network's
// dimensions, its tokenizer's vocabulary and its weights.
struct WhisperModelFiles {
    std::filesystem::path config;     // config.json
    std::filesystem::path vocabulary; // vocab.json
    std::filesystem::path weights;    // model.safetensors

    // The three files of a folder that holds them under the hub's names.
    static WhisperModelFiles inFolder(const std::filesystem::path& folder);
};

} // namespace orvane::speech
