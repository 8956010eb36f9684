#include "RecognitionPipeline.h"

#include "CommandFile.h"

#include <QFileInfo>

#include <algorithm>

namespace orvane::speech {

RecognizerSetup prepareRecognizer(const QString& commandFilePath, const SpeechModel& model) {
    RecognizerSetup setup;
    setup.model = model;
    const QByteArray bytes = readCommandFile(commandFilePath);
    setup.grammar = parseCommandGrammar(bytes, commandFilePath);
    setup.lexicon = buildLexicon(setup.grammar, model, commandFilePath.toStdString());
    return setup;
}

RecognitionPipeline::RecognitionPipeline(const RecognizerSetup& setup, int setting)
    : grammar_(setup.grammar), decoder_(setup.grammar, setup.lexicon, setup.model), verifier_(setting) {
    frame_.reserve(Endpointer::kFrameSamples);
}

RecognitionPipeline::~RecognitionPipeline() = default;

void RecognitionPipeline::process(std::span<const int16_t> samples, const PhraseHandler& onPhrase) {
    for (const int16_t s : samples) {
        frame_.push_back(s);
        ++samplesSeen_;
        if (frame_.size() < static_cast<size_t>(Endpointer::kFrameSamples))
            continue;
        history_.insert(history_.end(), frame_.begin(), frame_.end());
        const auto utterance = endpointer_.push(frame_);
        frame_.clear();
        if (utterance)
            handle(*utterance, onPhrase);
        trimHistory();
    }
}

void RecognitionPipeline::finish(const PhraseHandler& onPhrase) {
    if (const auto utterance = endpointer_.finish())
        handle(*utterance, onPhrase);
}

void RecognitionPipeline::interrupt() {
    endpointer_.interrupt();
    // Audio before the gap must not be glued to audio after it.
    history_.clear();
    const int64_t framesSeen = endpointer_.framesSeen();
    historyStart_ = framesSeen;
    samplesSeen_ = framesSeen * Endpointer::kFrameSamples;
    frame_.clear();
}

void RecognitionPipeline::trimHistory() {
    // Outside an utterance only the audio an onset may reach back to is kept.
    if (endpointer_.inUtterance())
        return;
    const int64_t keepFrames = endpointer_.preRollFrames() + 40;
    const int64_t haveFrames = static_cast<int64_t>(history_.size()) / Endpointer::kFrameSamples;
    if (haveFrames <= 2 * keepFrames)
        return;
    const int64_t drop = haveFrames - keepFrames;
    history_.erase(history_.begin(), history_.begin() + drop * Endpointer::kFrameSamples);
    historyStart_ += drop;
}

void RecognitionPipeline::handle(const Endpointer::Utterance& utterance, const PhraseHandler& onPhrase) {
    const int64_t first = std::max(utterance.firstFrame, historyStart_);
    const int64_t end = std::max(first, utterance.endFrame);
    const auto from = static_cast<size_t>((first - historyStart_) * Endpointer::kFrameSamples);
    const auto to =
        std::min(history_.size(), static_cast<size_t>((end - historyStart_) * Endpointer::kFrameSamples));
    const UtteranceDecoder::Result result =
        decoder_.decode(std::span<const int16_t>(history_.data() + from, to > from ? to - from : 0),
                        static_cast<int>(utterance.speechEnd - utterance.speechBegin));
    const UtteranceVerifier::Decision decision = verifier_.decide(result.evidence);

    const int64_t begin = utterance.speechBegin * Endpointer::kFrameSamples;
    const int64_t finish = utterance.speechEnd * Endpointer::kFrameSamples;
    if (trace_)
        trace_({begin, finish, result.evidence, decision, result.words, result.garbageWords});
    if (!decision.accepted)
        return;
    RecognizedPhrase phrase;
    phrase.command = result.evidence.command;
    phrase.beginSample = begin;
    phrase.endSample = finish;
    phrase.decidedSample = samplesSeen_;
    phrase.confidence = decision.confidence;
    phrase.words = result.words;
    onPhrase(phrase);
}

} // namespace orvane::speech
