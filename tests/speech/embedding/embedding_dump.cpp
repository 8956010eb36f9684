// embedding_dump MODEL_FOLDER AUDIO_FILE MEL_OUT EMBEDDING_OUT
//
// Writes what the speech embedding computes for one audio file (one utterance) for the tests that compare it
// with the models' own graphs: the log-mel decibels and the embeddings, each as rows and columns (two
// little-endian int32) followed by the values (float32, row after row).
#include "SpeechEmbedding.h"
#include "WavFile.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

using namespace orvane::speech;

namespace {
void write(const std::string& path, const FrameMatrix& matrix) {
    std::ofstream out(path, std::ios::binary);
    const int32_t shape[2] = {matrix.rows, matrix.cols};
    out.write(reinterpret_cast<const char*>(shape), sizeof shape);
    out.write(reinterpret_cast<const char*>(matrix.values.data()),
              static_cast<std::streamsize>(matrix.values.size() * sizeof(float)));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER AUDIO_FILE MEL_OUT EMBEDDING_OUT\n", argv[0]);
        return 2;
    }
    try {
        EmbeddingConfig config;
        config.modelFolder = argv[1];
        SpeechEmbedding embedding(config);
        const WavAudio audio = readWavFile(argv[2]);
        const FrameMatrix logMel = embedding.frontEnd().compute(audio.samples);
        write(argv[3], logMel);
        write(argv[4], embedding.embed(logMel));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "embedding_dump: %s\n", e.what());
        return 1;
    }
}
