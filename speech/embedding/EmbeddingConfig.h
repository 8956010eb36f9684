#pragma once

#include <string>

namespace orvane::speech {

// Where the program's data folder keeps the speech embedding's models once installed.
std::string installedModelFolder();

// Throws SpeechError naming the file when a model file is not there to be read.
void requireModelFile(const std::string& path, const std::string& what);

// The speech embedding's settings.
struct EmbeddingConfig {
    // The folder with the embedding network and the front end's tables (data/models/README.md).
    std::string modelFolder = installedModelFolder();
    // The network sees this many log-mel frames (10 ms each) at once: the shape it was trained on.
    int windowFrames = 76;
    // One embedding every this many frames (80 ms), as openWakeWord slides it.
    int strideFrames = 8;
    // The network takes the log-mel decibels scaled as openWakeWord feeds them: dB * melScale + melOffset.
    float melScale = 0.1f;
    float melOffset = 2.0f;

    std::string embeddingModelPath() const;
    std::string frontEndPath() const;
    // The fillers' embeddings, made by the build (CommandScorer).
    std::string fillersPath() const;
    std::string ToString() const;
};

} // namespace orvane::speech
