#pragma once

#include "EmbeddingConfig.h"
#include "FrameMatrix.h"
#include "LogMelFrontEnd.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvane::speech {

// Google's speech embedding as openWakeWord uses it: windows of log-mel frames, slid along an utterance,
// each turned into a vector of dimensions() values by the network (run by OpenCV's DNN module) that says
// what was said in it, much the same whoever said it.
class SpeechEmbedding {
public:
    // Windows run through the network in one call: several at once cost less per window than one by one
    // (bench/embedding_cpu.cpp), and the input stays a few hundred kilobytes however long the utterance.
    static constexpr int kWindowsPerCall = 16;

    // Loads the front end's tables and the network from config.modelFolder and runs the network once on
    // silence. Throws SpeechError naming the file when one is missing, damaged or not what it should be.
    explicit SpeechEmbedding(const EmbeddingConfig& config = {});
    ~SpeechEmbedding();
    SpeechEmbedding(SpeechEmbedding&&) noexcept;
    SpeechEmbedding& operator=(SpeechEmbedding&&) noexcept;

    const EmbeddingConfig& config() const { return config_; }
    const LogMelFrontEnd& frontEnd() const { return frontEnd_; }
    int dimensions() const { return dimensions_; }
    // What identifies the models: a hash of the network's and the front end's files.
    const std::string& modelVersion() const { return modelVersion_; }

    // How many embeddings embed() gives for this many log-mel frames: one per stride while a window fits.
    int embeddingsFor(int melFrames) const;
    // One row of dimensions() values for each window of config().windowFrames log-mel frames (as the front
    // end gives them, in decibels), every config().strideFrames frames from the first.
    FrameMatrix embed(const FrameMatrix& logMel);
    // The embeddings of one utterance's audio.
    FrameMatrix embedAudio(std::span<const int16_t> samples);

private:
    // Embeds the windows starting at `first`, `first` + stride, ... (`count` of them) into `out`'s rows.
    void embedWindows(const FrameMatrix& logMel, int first, int count, FrameMatrix& out);

    struct Network;
    EmbeddingConfig config_;
    LogMelFrontEnd frontEnd_;
    std::unique_ptr<Network> network_;
    int dimensions_ = 0;
    std::string modelVersion_;
};

} // namespace orvane::speech
