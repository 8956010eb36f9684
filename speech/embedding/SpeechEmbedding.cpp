/*
 * Runs an ONNX network over sliding windows of log-mel frames to get one vector per window. Audio
 * passes through the front end's compute(), then embed() counts the windows and hands them in
 * batches to embedWindows(), which scales the decibels and runs the network. The constructor
 * proves the network on one window first, and the vector length it learns there sizes all later
 * results. It also hashes the model files into a version.
 */
#include "SpeechEmbedding.h"

#include "SpeechError.h"

#include <QCryptographicHash>
#include <QFile>

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvane::speech {

struct SpeechEmbedding::Network {
    cv::dnn::Net net;
};

namespace {

constexpr const char* kWhat = "network";

SpeechError networkError(const std::string& path, const std::string& problem) {
    return SpeechError(path + ": not the speech embedding's " + kWhat + ": " + problem);
}

// A stride below 1 would divide by zero or step backwards in embeddingsFor(), and a scale or
// offset that is not finite would spoil all of the network's input.
void requireValid(const EmbeddingConfig& config) {
    if (config.windowFrames < 1 || config.strideFrames < 1 || !std::isfinite(config.melScale) ||
        !std::isfinite(config.melOffset))
        throw SpeechError("speech embedding settings out of range: " + config.ToString());
}

// The front end's tables first: a config that names a wrong folder is reported once, for the first file.
LogMelFrontEnd loadFrontEnd(const EmbeddingConfig& config) {
    // Runs from the constructor's initializer list, so bad settings are refused before any model
    // is loaded.
    requireValid(config);
    return LogMelFrontEnd(config.frontEndPath());
}

// Hashes the contents in the order given, not the paths, so moving the models keeps the version
// while changing their bytes alters it. The first 16 hex digits, 64 bits of the SHA-256, are kept.
std::string hashOfFiles(const std::vector<std::string>& paths) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const std::string& path : paths) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            throw SpeechError(path + ": the speech embedding's model cannot be read");
    }
    return hash.result().toHex().left(16).toStdString();
}

} // namespace

SpeechEmbedding::SpeechEmbedding(const EmbeddingConfig& config)
    : config_(config), frontEnd_(loadFrontEnd(config)), network_(std::make_unique<Network>()) {
    const std::string path = config_.embeddingModelPath();
    requireModelFile(path, kWhat);
    try {
        network_->net = cv::dnn::readNetFromONNX(path);
    } catch (const cv::Exception& e) {
        throw networkError(path, e.err);
    }
    if (network_->net.empty())
        throw networkError(path, "OpenCV read no layers from it");
    // One window of a constant input: the network must take its shape and give one vector for it.
    try {
        // The fill is what 0 dB becomes after scaling: 0 * melScale + melOffset.
        network_->net.setInput(cv::Mat(std::vector<int>{1, config_.windowFrames, frontEnd_.bands(), 1},
                                       CV_32F, cv::Scalar(config_.melOffset)));
        const cv::Mat out = network_->net.forward();
        // The batch holds one window, so the total number of values is the length of one
        // embedding, whatever shape the network gives it.
        dimensions_ = static_cast<int>(out.total());
    } catch (const cv::Exception& e) {
        throw networkError(path, "it does not take " + std::to_string(config_.windowFrames) + " frames of " +
                                     std::to_string(frontEnd_.bands()) + " log-mel bands: " + e.err);
    }
    if (dimensions_ < 1)
        throw networkError(path, "it gives no values");
    modelVersion_ = hashOfFiles({config_.frontEndPath(), path});
}

SpeechEmbedding::~SpeechEmbedding() = default;
SpeechEmbedding::SpeechEmbedding(SpeechEmbedding&&) noexcept = default;
SpeechEmbedding& SpeechEmbedding::operator=(SpeechEmbedding&&) noexcept = default;

// With windows of 76 frames every 8, 75 frames give 0 and 100 give 1 + 24 / 8 = 4; frames after
// the last whole window are left out.
int SpeechEmbedding::embeddingsFor(int melFrames) const {
    return melFrames < config_.windowFrames ? 0
                                            : 1 + (melFrames - config_.windowFrames) / config_.strideFrames;
}

FrameMatrix SpeechEmbedding::embed(const FrameMatrix& logMel) {
    if (logMel.cols != frontEnd_.bands())
        throw std::invalid_argument("log-mel frames of " + std::to_string(logMel.cols) + " bands, not " +
                                    std::to_string(frontEnd_.bands()));
    const int count = embeddingsFor(logMel.rows);
    FrameMatrix embeddings(count, dimensions_);
    // Batches bound the memory that one forward pass needs; the last one takes what is left. With
    // no windows the loop does not run and the result has no rows.
    for (int first = 0; first < count; first += kWindowsPerCall)
        embedWindows(logMel, first, std::min(kWindowsPerCall, count - first), embeddings);
    return embeddings;
}

FrameMatrix SpeechEmbedding::embedAudio(std::span<const int16_t> samples) {
    return embed(frontEnd_.compute(samples));
}

// Embeds windows first to first + count - 1 into the same rows of out, which must already have its
// full size.
void SpeechEmbedding::embedWindows(const FrameMatrix& logMel, int first, int count, FrameMatrix& out) {
    const int bands = logMel.cols;
    cv::Mat input(std::vector<int>{count, config_.windowFrames, bands, 1}, CV_32F);
    // A newly created Mat is continuous, so one running pointer can fill it in window, frame, band
    // order.
    auto* in = input.ptr<float>();
    for (int w = 0; w < count; ++w) {
        // Window 3 at a stride of 8 starts at frame 24 and, 76 frames long, ends at frame 99, the
        // last of 100.
        const int start = (first + w) * config_.strideFrames;
        for (int f = 0; f < config_.windowFrames; ++f)
            for (const float decibels : logMel.row(start + f))
                *in++ = decibels * config_.melScale + config_.melOffset;
    }
    network_->net.setInput(input);
    const cv::Mat result = network_->net.forward();
    // Must come before the copy: a different count would read past the result or leave rows
    // unfilled, and another element type would be misread as floats.
    if (result.total() != static_cast<size_t>(count) * static_cast<size_t>(dimensions_) ||
        result.type() != CV_32F)
        throw SpeechError(config_.embeddingModelPath() + ": the network gave " +
                          std::to_string(result.total()) + " values for " + std::to_string(count) +
                          " windows");
    // The vectors lie one after another in both the result and the matrix, so a single copy fills
    // count rows.
    std::copy_n(result.ptr<float>(), result.total(), out.row(first).data());
}

} // namespace orvane::speech
