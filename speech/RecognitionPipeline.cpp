#include "RecognitionPipeline.h"

#include "CommandFile.h"
#include "Endpointer.h"
#include "RecognizerSetup.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <utility>

namespace orvane::speech {

RecognizerSetup prepareRecognizer(const QString& commandFilePath, const SpeechModel& model) {
    RecognizerSetup setup;
    setup.model = model;
    const QByteArray bytes = readCommandFile(commandFilePath);
    setup.grammar = parseCommandGrammar(bytes, commandFilePath);
    setup.lexicon = buildLexicon(setup.grammar, model, commandFilePath.toStdString());
    return setup;
}

RecognitionPipeline::RecognitionPipeline(const QString& commandFilePath, int setting,
                                         const SpeechModel& model)
    : RecognitionPipeline(prepareRecognizer(commandFilePath, model), setting) {}

RecognitionPipeline::RecognitionPipeline(const RecognizerSetup& setup, int setting)
    : decoder_(std::make_unique<UtteranceDecoder>(setup.grammar, setup.lexicon, setup.model)),
      verifier_(setting), endpointer_(std::make_unique<Endpointer>()) {
    for (const GrammarCommand& command : setup.grammar.commands) {
        commandTexts_.push_back(command.text);
        startsLongerCommand_.push_back(std::any_of(
            setup.grammar.commands.begin(), setup.grammar.commands.end(), [&](const GrammarCommand& longer) {
                return longer.words.size() > command.words.size() &&
                       std::equal(command.words.begin(), command.words.end(), longer.words.begin());
            }));
    }
    frame_.reserve(Endpointer::kFrameSamples);
}

RecognitionPipeline::~RecognitionPipeline() = default;

namespace {
// An utterance whose speech lasts longer than this is no command waiting for its last word: a pause ends
// it. This also bounds how much audio is decoded again after each pause.
constexpr int64_t kMaxJoinedSpeechFrames = 250;
// Audio of the speech before a pause that is kept when the speech after it is decoded alone.
constexpr int64_t kPartLeadFrames = 10;
} // namespace

std::vector<RecognizedPhrase> RecognitionPipeline::process(std::span<const int16_t> samples) {
    for (const int16_t s : samples) {
        frame_.push_back(s);
        ++samplesSeen_;
        if (frame_.size() < static_cast<size_t>(Endpointer::kFrameSamples))
            continue;
        history_.insert(history_.end(), frame_.begin(), frame_.end());
        const Endpointer::Step step = endpointer_->push(frame_);
        frame_.clear();
        if (step.event == Endpointer::Event::Pause)
            onPause(step.utterance);
        else if (step.event == Endpointer::Event::End)
            onEnd(step.utterance);
        trimHistory();
    }
    return std::exchange(decided_, {});
}

std::vector<RecognizedPhrase> RecognitionPipeline::finish() {
    if (const auto utterance = endpointer_->finish())
        onEnd(*utterance);
    return std::exchange(decided_, {});
}

void RecognitionPipeline::interrupt() {
    endpointer_->interrupt();
    pending_ = {};
    held_.reset();
    // Audio before the gap must not be glued to audio after it.
    history_.clear();
    const int64_t framesSeen = endpointer_->framesSeen();
    historyStart_ = framesSeen;
    samplesSeen_ = framesSeen * Endpointer::kFrameSamples;
    frame_.clear();
}

void RecognitionPipeline::trimHistory() {
    // Outside an utterance only the audio an onset may reach back to is kept.
    if (endpointer_->inUtterance())
        return;
    const int64_t keepFrames = endpointer_->framesToKeep();
    const int64_t haveFrames = static_cast<int64_t>(history_.size()) / Endpointer::kFrameSamples;
    if (haveFrames <= 2 * keepFrames)
        return;
    const int64_t drop = haveFrames - keepFrames;
    history_.erase(history_.begin(), history_.begin() + drop * Endpointer::kFrameSamples);
    historyStart_ += drop;
}

void RecognitionPipeline::onPause(const Utterance& utterance) {
    const bool tooLong = utterance.speechEnd - utterance.speechBegin > kMaxJoinedSpeechFrames;
    std::optional<Decided> decided = decide(utterance);
    // "thirty" said before a pause may be THIRTY, or the start of THIRTY TWO: it is held until the pause
    // has lasted as long as one inside a command may.
    if (decided && !tooLong && startsLongerCommand_[static_cast<size_t>(decided->phrase.command)]) {
        retireHeld(*decided);
        held_ = std::move(decided);
        pending_ = {utterance.loudFrames, utterance.speechEnd};
        return;
    }
    if (decided || tooLong) {
        conclude(std::move(decided));
        endpointer_->close();
        pending_ = {};
        return;
    }
    // Perhaps only the first words of a command: the speech that follows the pause belongs to it.
    pending_ = {utterance.loudFrames, utterance.speechEnd};
}

void RecognitionPipeline::onEnd(const Utterance& utterance) {
    const bool nothingNew = pending_.partFrom >= 0 && utterance.loudFrames <= pending_.loudFrames;
    conclude(nothingNew ? std::nullopt : decide(utterance));
    pending_ = {};
}

void RecognitionPipeline::retireHeld(const Decided& decided) {
    // A phrase held at a pause gives way to the whole utterance it began; the speech after the pause
    // alone is a phrase of its own, after it.
    if (decided.wholeUtterance)
        held_.reset();
    else
        deliver(std::exchange(held_, std::nullopt));
}

void RecognitionPipeline::conclude(std::optional<Decided> decided) {
    if (decided)
        retireHeld(*decided);
    deliver(std::move(decided));
    deliver(std::exchange(held_, std::nullopt));
}

void RecognitionPipeline::deliver(std::optional<Decided> decided) {
    if (!decided)
        return;
    decided->phrase.decidedSample = samplesSeen_;
    decided_.push_back(std::move(decided->phrase));
}

std::optional<RecognitionPipeline::Decided> RecognitionPipeline::decide(const Utterance& utterance) {
    if (auto whole = decideSpan(utterance.firstFrame, utterance))
        return Decided{std::move(*whole), true};
    const int64_t partFrom = pending_.partFrom - kPartLeadFrames;
    if (pending_.partFrom < 0 || partFrom <= utterance.firstFrame)
        return std::nullopt;
    if (auto part = decideSpan(partFrom, utterance))
        return Decided{std::move(*part), false};
    return std::nullopt;
}

std::optional<RecognizedPhrase> RecognitionPipeline::decideSpan(int64_t firstFrame,
                                                                const Utterance& utterance) {
    const int64_t first = std::max(firstFrame, historyStart_);
    const int64_t end = std::max(first, utterance.endFrame);
    const auto from = static_cast<size_t>((first - historyStart_) * Endpointer::kFrameSamples);
    const auto to =
        std::min(history_.size(), static_cast<size_t>((end - historyStart_) * Endpointer::kFrameSamples));
    const int64_t speechBegin = std::max(utterance.speechBegin, firstFrame);
    // Traced utterances carry their full evidence, for tuning; otherwise an utterance that cannot be
    // reported whatever its margin is spared the search for it.
    const auto worthScoring = [this](const UtteranceEvidence& e) {
        return trace_ || verifier_.worthMeasuringFurther(e);
    };
    const UtteranceDecoder::Result result =
        decoder_->decode(std::span<const int16_t>(history_.data() + from, to > from ? to - from : 0),
                         static_cast<int>(utterance.speechEnd - speechBegin), worthScoring);
    const UtteranceVerifier::Decision decision = verifier_.decide(result.evidence);

    const int64_t begin = speechBegin * Endpointer::kFrameSamples;
    const int64_t finish = utterance.speechEnd * Endpointer::kFrameSamples;
    if (trace_)
        trace_({begin, finish, result.evidence, decision, result.words, result.garbageWords,
                result.nearMissWords});
    if (!decision.accepted)
        return std::nullopt;
    RecognizedPhrase phrase;
    phrase.command = result.evidence.command;
    phrase.text = commandTexts_[static_cast<size_t>(phrase.command)];
    phrase.beginSample = begin;
    phrase.endSample = finish;
    phrase.confidence = decision.confidence;
    phrase.words = QString::fromStdString(result.words);
    return phrase;
}

} // namespace orvane::speech
