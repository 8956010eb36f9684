#pragma once

#include "WhisperModelFiles.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct whisper_model_loader;

namespace orvane::speech {

// The hub's Whisper model in the form whisper.cpp loads (its ggml model file), made as it is read: the
// header, the mel filter bank and the vocabulary up front, then each tensor of the safetensors file under
// whisper.cpp's name, matrices in half precision. Nothing is written to disk, and the weights stream
// through a small buffer: the model is kept once in memory, by whisper.cpp.
//
// The hub's files are the ones users get and the only ones whose hashes are pinned; a converted copy on
// disk would be a second, unpinned model file.
class WhisperModelImage {
public:
    // How the network's matrices are kept: in half precision, as the hub's model is trained to be run, or
    // quantized to 8 bits, half the memory and faster on a CPU.
    enum class Weights { Half, Quantized8 };

    // Reads the configuration, vocabulary and the weights' table of contents. Throws SpeechError naming the
    // file and what is wrong with it.
    WhisperModelImage(const WhisperModelFiles& files, Weights weights);

    // Bytes of the image still to be read into `output`, at most `size`; 0 at the end. Throws SpeechError
    // when the weights file cannot be read.
    size_t read(void* output, size_t size);
    bool atEnd() const { return segment_ >= segments_.size(); }

    // A loader for whisper_init_with_params() that reads this image. A read error ends the load: whisper.cpp
    // then fails it, and `error()` says why.
    whisper_model_loader loader();
    const std::string& error() const { return error_; }

private:
    // A piece of the image: bytes made up front, then (for a tensor) its data read from the weights file
    // row by row, converted from ggml's type `from` to `to`.
    struct Segment {
        std::vector<char> bytes;
        uint64_t offset = 0; // in the weights file
        int64_t rows = 0;
        int64_t rowElements = 0;
        int from = 0;
        int to = 0;
        uint64_t length() const;
    };

    void addHeader(const WhisperModelFiles& files, Weights weights);
    void addTensors(const WhisperModelFiles& files, Weights weights);
    size_t readTensor(const Segment& segment, char* output, size_t size);

    std::vector<Segment> segments_;
    size_t segment_ = 0;    // the segment being read
    uint64_t position_ = 0; // bytes of it read
    std::ifstream weights_;
    std::filesystem::path weightsPath_;
    std::vector<char> raw_;
    std::vector<float> floats_;
    std::string error_;
};

// The mel filter bank Whisper's front end uses (Slaney's mel scale and area normalisation, as librosa
// makes it): `mels` rows of `fftSize / 2 + 1` weights.
std::vector<float> whisperMelFilters(int mels, int fftSize, int sampleRate);

// whisper.cpp's name of a tensor of the hub's Whisper model, or an empty text for one it has no use for
// (the output projection, which is the token embedding again).
std::string whisperTensorName(const std::string& hubName);

} // namespace orvane::speech
