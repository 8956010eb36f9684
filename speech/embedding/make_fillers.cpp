// orvane-make-fillers MODEL_FOLDER WORD_LIST COUNT OUTPUT
//
// Makes the fillers' file at build time: COUNT common English words, spread evenly over WORD_LIST (one word a
// line; those of letters only), each said by espeak-ng in the voices below and embedded by the models in
// MODEL_FOLDER, as CommandScorer compares utterances with them. Made once here, they cost a start nothing.
#include "CommandScorer.h"
#include "EmbeddingSet.h"
#include "SpeechEmbedding.h"
#include "SpeechSynthesizer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

using namespace orvane::speech;

namespace {

// A man's and a woman's voice: what the fillers stand for is other words, whoever says them.
const SynthesisVariant kFillerVoices[] = {{"en-us", 175, 50}, {"en-us+f3", 175, 50}};

std::vector<std::string> spreadWords(const std::string& path, size_t count) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word);) {
        const bool letters = word.size() >= 2 && std::all_of(word.begin(), word.end(), [](unsigned char c) {
                                 return c >= 'a' && c <= 'z';
                             });
        if (letters)
            words.push_back(word);
    }
    if (words.size() < count)
        throw std::runtime_error(path + " has only " + std::to_string(words.size()) + " words of letters");
    std::vector<std::string> chosen;
    for (size_t i = 0; i < count; ++i)
        chosen.push_back(words[i * words.size() / count]);
    return chosen;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER WORD_LIST COUNT OUTPUT\n", argv[0]);
        return 2;
    }
    try {
        EmbeddingConfig config;
        config.modelFolder = argv[1];
        SpeechEmbedding embedding(config);
        const ScoringConfig scoring;
        std::vector<LabelledEmbeddings> fillers;
        for (const std::string& word : spreadWords(argv[2], std::strtoul(argv[3], nullptr, 10))) {
            for (const SynthesisVariant& voice : kFillerVoices) {
                const std::vector<int16_t> audio = withQuietAround(
                    synthesize(word, voice), scoring.leadSeconds, scoring.tailSeconds, scoring, embedding);
                fillers.push_back({word, embedding.embedAudio(audio)});
            }
        }
        writeEmbeddingSet(argv[4], fillersVersion(embedding), fillers);
        std::printf("%s: %zu fillers\n", argv[4], fillers.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-make-fillers: %s\n", e.what());
        return 1;
    }
}
