/*
 * Turns the embedding settings into paths, by joining the model folder with file names fixed at
 * build time, and into a text listing. requireModelFile lets loaders report an absent or
 * unreadable model before a library is handed its path.
 */
#include "EmbeddingConfig.h"

#include "SpeechError.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane::speech {

std::string installedModelFolder() {
    return ORVANE_INSTALLED_MODEL_FOLDER;
}

void requireModelFile(const std::string& path, const std::string& what) {
    // The error code keeps the test from throwing an exception of its own, so a path that cannot
    // be examined is reported as missing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw SpeechError(path + ": the speech embedding's " + what +
                          " is missing (the build makes it; an installed program has it from its package)");
    // Opening the file catches one that exists but may not be read.
    if (!std::ifstream(path, std::ios::binary))
        throw SpeechError(path + ": the speech embedding's " + what + " cannot be read");
}

std::string EmbeddingConfig::embeddingModelPath() const {
    return (std::filesystem::path(modelFolder) / ORVANE_EMBEDDING_MODEL_FILE).string();
}

std::string EmbeddingConfig::frontEndPath() const {
    return (std::filesystem::path(modelFolder) / ORVANE_MEL_FRONT_END_FILE).string();
}

std::string EmbeddingConfig::fillersPath() const {
    return (std::filesystem::path(modelFolder) / ORVANE_FILLERS_FILE).string();
}

std::string EmbeddingConfig::ToString() const {
    std::ostringstream text;
    text << "embedding.model_folder = " << modelFolder << "\nembedding.window_frames = " << windowFrames
         << "\nembedding.stride_frames = " << strideFrames << "\nembedding.mel_scale = " << melScale
         << "\nembedding.mel_offset = " << melOffset << "\n";
    return text.str();
}

} // namespace orvane::speech
