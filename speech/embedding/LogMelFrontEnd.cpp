/*
 * Turns 16-bit samples into log-mel decibels using tables read from a JSON file. The constructor
 * checks the tables' shapes and ranges once, and compute() then relies on them without testing
 * again. compute() runs in steps over the whole call: windowing, FFT, power, mel bands, decibels,
 * and last a floor that depends on the loudest value. The work is done in doubles and narrowed to
 * float at the end.
 */
#include "LogMelFrontEnd.h"

#include "EmbeddingConfig.h"
#include "SpeechError.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::speech {

// Kept out of the header so that its users need no OpenCV. The matrices are CV_64F, as readMatrix
// leaves them.
struct LogMelFrontEnd::Tables {
    int frameLength = 0;
    int hopLength = 0;
    cv::Mat window;    // 1 x frameLength
    cv::Mat melMatrix; // (frameLength / 2 + 1) x bands: power per FFT bin -> power per mel band
    double powerFloor = 0;
    double decibelFactor = 0; // decibels per natural logarithm of the power
    double decibelReference = 0;
    double floorUnderMaximumDb = 0;
};

namespace {

constexpr const char* kWhat = "front end's tables";

SpeechError tableError(const std::string& path, const std::string& problem) {
    return SpeechError(path + ": not the speech embedding's " + kWhat + ": " + problem);
}

double readNumber(const cv::FileStorage& storage, const char* key, const std::string& path) {
    const cv::FileNode node = storage[key];
    // A missing key gives an empty node, which is neither kind of number and so ends here too.
    if (!node.isInt() && !node.isReal())
        throw tableError(path, std::string("no number \"") + key + "\"");
    const double value = node.real();
    if (!std::isfinite(value))
        throw tableError(path, std::string("\"") + key + "\" is not finite");
    return value;
}

// A cols of 0 accepts any width; that is how the mel matrix sets the number of bands.
cv::Mat readMatrix(const cv::FileStorage& storage, const char* key, int rows, int cols,
                   const std::string& path) {
    cv::Mat matrix;
    try {
        storage[key] >> matrix;
    } catch (const cv::Exception& e) {
        throw tableError(path, std::string("\"") + key + "\" is not a matrix: " + e.err);
    }
    if (matrix.rows != rows || (cols > 0 && matrix.cols != cols) || matrix.channels() != 1)
        throw tableError(path, std::string("\"") + key + "\" is not a " + std::to_string(rows) + " x " +
                                   (cols > 0 ? std::to_string(cols) : std::string("n")) + " matrix");
    if (!cv::checkRange(matrix))
        throw tableError(path, std::string("\"") + key + "\" holds values that are not finite");
    // compute() reads the window through a double pointer and multiplies the mel matrix with a
    // double matrix, so other element types must be converted here.
    matrix.convertTo(matrix, CV_64F);
    return matrix;
}

void requirePositive(double value, const char* key, const std::string& path) {
    // Written as a negation so that a NaN would fail as well.
    if (!(value > 0))
        throw tableError(path, std::string("\"") + key + "\" must be above 0");
}

} // namespace

LogMelFrontEnd::LogMelFrontEnd(const std::string& path) : tables_(std::make_unique<Tables>()) {
    requireModelFile(path, kWhat);
    Tables& t = *tables_;
    try {
        const cv::FileStorage storage(path, cv::FileStorage::READ | cv::FileStorage::FORMAT_JSON);
        if (!storage.isOpened())
            throw tableError(path, "it cannot be read as JSON");
        const double frameLength = readNumber(storage, "frame_length", path);
        const double hopLength = readNumber(storage, "hop_length", path);
        // An FFT of an even length has frameLength / 2 + 1 bins of a real signal's spectrum.
        constexpr double kLongestFrame = 1 << 16;
        // Checked while still a double: a fraction or a value beyond int would be lost in the
        // casts below. The frame length must be even for frameLength / 2 + 1 to be its count of
        // bins.
        if (frameLength < 2 || frameLength > kLongestFrame || std::fmod(frameLength, 2) != 0)
            throw tableError(path, "\"frame_length\" must be an even number of samples");
        // A hop of 0 would divide by zero in framesFor().
        if (hopLength < 1 || hopLength > frameLength || std::trunc(hopLength) != hopLength)
            throw tableError(path, "\"hop_length\" must be a number of samples from 1 to the frame length");
        t.frameLength = static_cast<int>(frameLength);
        t.hopLength = static_cast<int>(hopLength);
        t.window = readMatrix(storage, "window", 1, t.frameLength, path);
        // Its rows must match the FFT bins, or the matrix product in compute() would not fit: a
        // frame length of 512 needs 257 rows.
        t.melMatrix = readMatrix(storage, "mel_matrix", t.frameLength / 2 + 1, 0, path);
        t.powerFloor = readNumber(storage, "power_floor", path);
        t.decibelFactor = readNumber(storage, "decibel_factor", path);
        t.decibelReference = readNumber(storage, "decibel_reference", path);
        t.floorUnderMaximumDb = readNumber(storage, "floor_under_maximum_db", path);
        // The floor goes into a logarithm, which is finite only above 0.
        requirePositive(t.powerFloor, "power_floor", path);
        requirePositive(t.decibelFactor, "decibel_factor", path);
        requirePositive(t.floorUnderMaximumDb, "floor_under_maximum_db", path);
    } catch (const cv::Exception& e) {
        throw tableError(path, e.err);
    }
}

// The destructor and the moves are defined here because unique_ptr needs the complete Tables to
// delete it.
LogMelFrontEnd::~LogMelFrontEnd() = default;
LogMelFrontEnd::LogMelFrontEnd(LogMelFrontEnd&&) noexcept = default;
LogMelFrontEnd& LogMelFrontEnd::operator=(LogMelFrontEnd&&) noexcept = default;

int LogMelFrontEnd::bands() const {
    return tables_->melMatrix.cols;
}

int LogMelFrontEnd::frameLength() const {
    return tables_->frameLength;
}

int LogMelFrontEnd::hopLength() const {
    return tables_->hopLength;
}

// With frames of 400 samples every 160, 1000 samples give 1 + 600 / 160 = 4 frames; the last 120
// samples go unused. The short case comes first because the subtraction is unsigned and would wrap
// around.
int LogMelFrontEnd::framesFor(size_t samples) const {
    const auto length = static_cast<size_t>(tables_->frameLength);
    return samples < length
               ? 0
               : static_cast<int>(1 + (samples - length) / static_cast<size_t>(tables_->hopLength));
}

FrameMatrix LogMelFrontEnd::compute(std::span<const int16_t> samples) const {
    const Tables& t = *tables_;
    const int frames = framesFor(samples.size());
    FrameMatrix decibels(frames, bands());
    if (frames == 0)
        return decibels;

    cv::Mat windowed(frames, t.frameLength, CV_64F);
    const auto* window = t.window.ptr<double>();
    for (int f = 0; f < frames; ++f) {
        // Frames overlap when the hop is shorter than the frame. framesFor() guarantees that the
        // last one ends within the samples.
        const int16_t* frame = samples.data() + static_cast<size_t>(f) * static_cast<size_t>(t.hopLength);
        auto* out = windowed.ptr<double>(f);
        for (int i = 0; i < t.frameLength; ++i)
            out[i] = frame[i] * window[i];
    }
    cv::Mat spectrum;
    // DFT_ROWS transforms each frame by itself; without it OpenCV would do a two-dimensional
    // transform across the frames.
    cv::dft(windowed, spectrum, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
    const int bins = t.melMatrix.rows;
    cv::Mat power(frames, bins, CV_64F);
    for (int f = 0; f < frames; ++f) {
        const auto* bin = spectrum.ptr<cv::Vec2d>(f);
        auto* out = power.ptr<double>(f);
        // The output has frameLength complex columns, but for a real signal the upper half mirrors
        // the lower, so reading stops at bin frameLength / 2.
        for (int k = 0; k < bins; ++k)
            out[k] = bin[k][0] * bin[k][0] + bin[k][1] * bin[k][1];
    }
    // Frames x bins times bins x bands gives one row of bands per frame.
    const cv::Mat mel = power * t.melMatrix;

    double maximum = -std::numeric_limits<double>::infinity();
    cv::Mat logMel(mel.size(), CV_64F);
    for (int f = 0; f < frames; ++f) {
        for (int b = 0; b < mel.cols; ++b) {
            // The power floor is applied before the logarithm, so a silent band gives a finite
            // value instead of minus infinity.
            const double value =
                t.decibelFactor * std::log(std::max(mel.at<double>(f, b), t.powerFloor)) - t.decibelReference;
            logMel.at<double>(f, b) = value;
            maximum = std::max(maximum, value);
        }
    }
    // Needs the maximum over all frames, hence a second pass. With a maximum of 30 dB and a floor
    // 80 under it, nothing falls below -50. The same audio can therefore give other values when it
    // is cut into separate calls.
    const double floor = maximum - t.floorUnderMaximumDb;
    for (int f = 0; f < frames; ++f)
        for (int b = 0; b < mel.cols; ++b)
            decibels.row(f)[static_cast<size_t>(b)] =
                static_cast<float>(std::max(logMel.at<double>(f, b), floor));
    return decibels;
}

} // namespace orvane::speech
