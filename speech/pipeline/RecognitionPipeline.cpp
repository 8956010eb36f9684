#include "RecognitionPipeline.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace orvane::speech {

namespace {
const FrontendSettings& validated(const FrontendSettings& settings) {
    settings.pipeline.Validate();
    settings.foreground.Validate();
    settings.denoiser.Validate();
    settings.endpointer.Validate();
    return settings;
}
} // namespace

RecognitionPipeline::RecognitionPipeline(const std::vector<GrammarCommand>& commands,
                                         std::unique_ptr<UtteranceRecognizer> recognizer,
                                         const FrontendSettings& settings)
    : settings_(validated(settings).pipeline), foreground_(settings.foreground),
      recognizer_(std::move(recognizer)), endpointer_(std::make_unique<Endpointer>(settings.endpointer)),
      denoiser_(std::make_unique<Denoiser>(settings.denoiser)) {
    for (const GrammarCommand& command : commands) {
        commandTexts_.push_back(command.text);
        startsLongerCommand_.push_back(
            std::any_of(commands.begin(), commands.end(), [&](const GrammarCommand& longer) {
                return longer.words.size() > command.words.size() &&
                       std::equal(command.words.begin(), command.words.end(), longer.words.begin());
            }));
    }
    frame_.reserve(Endpointer::kFrameSamples);
}

// Defined here because the header only forward-declares the decoder and the denoiser, and
// unique_ptr needs the complete types to destroy them.
RecognitionPipeline::~RecognitionPipeline() = default;

void PipelineSettings::Register(SettingList& list) {
    list.add("max_joined_speech_frames", maxJoinedSpeechFrames, int64_t{1}, int64_t{6000});
    list.add("part_lead_frames", partLeadFrames, int64_t{0}, int64_t{500});
    list.add("longest_thinking_pause_frames", longestThinkingPauseFrames, int64_t{0}, int64_t{1000});
    list.add("foreground_lead_frames", foregroundLeadFrames, int64_t{0}, int64_t{500});
    list.add("foreground_tail_frames", foregroundTailFrames, int64_t{0}, int64_t{500});
    list.add("meter_settle_frames", meterSettleFrames, int64_t{0}, int64_t{500});
}

namespace {
// A span of exactly the limit still passes: with the default 250 frames of 10 ms, 2.5 s of speech
// is allowed and 251 frames is too long.
bool tooLongForOneCommand(int64_t speechBegin, int64_t speechEnd, const PipelineSettings& settings) {
    return speechEnd - speechBegin > settings.maxJoinedSpeechFrames;
}
} // namespace

std::vector<RecognizedPhrase> RecognitionPipeline::process(std::span<const int16_t> samples) {
    for (const int16_t s : samples) {
        frame_.push_back(s);
        ++samplesSeen_;
        if (frame_.size() < static_cast<size_t>(Endpointer::kFrameSamples))
            continue;
        // Denoising comes before both the history and the endpointer, so that the frames decoded
        // later are the ones the endpointer judged. The utterance state passed in is that of the
        // previous frame, since this one has not been pushed yet.
        if (denoiser_->process(frame_, endpointer_->inUtterance()))
            endpointer_->relearnNoise();
        // The frame must be in the history before the push, because the event it raises decodes
        // from the history at once.
        history_.insert(history_.end(), frame_.begin(), frame_.end());
        const Endpointer::Step step = endpointer_->push(frame_);
        frame_.clear();
        if (step.event == Endpointer::Event::Pause)
            onPause(step.utterance);
        else if (step.event == Endpointer::Event::End)
            onEnd(step.utterance);
        // Forgetting comes before trimming: unfinished speech pins its audio in the history until
        // it is dropped.
        forgetStaleUnfinished();
        trimHistory();
    }
    return std::exchange(decided_, {});
}

std::vector<RecognizedPhrase> RecognitionPipeline::finish() {
    if (const auto utterance = endpointer_->finish())
        onEnd(*utterance);
    // The last utterance may have left a phrase held in the hope of more words. None can come now,
    // so it is reported.
    conclude(std::nullopt);
    unfinished_.reset();
    return std::exchange(decided_, {});
}

// A held phrase is discarded here without being reported, along with the open utterance and the
// unfinished speech.
void RecognitionPipeline::interrupt() {
    endpointer_->interrupt();
    pending_ = {};
    held_.reset();
    unfinished_.reset();
    // Audio before the gap must not be glued to audio after it.
    history_.clear();
    const int64_t framesSeen = endpointer_->framesSeen();
    historyStart_ = framesSeen;
    // Samples of a partly filled frame are taken back out of the count, which keeps it a whole
    // number of frames in step with the endpointer.
    samplesSeen_ = framesSeen * Endpointer::kFrameSamples;
    frame_.clear();
}

// No speech went on with the unfinished utterance in time: it is forgotten, and a phrase held for it is
// reported.
void RecognitionPipeline::forgetStaleUnfinished() {
    // With the default of 100 frames, speech that ended at frame 500 is still kept at frame 600
    // and forgotten at 601. While an utterance is open nothing expires, since that utterance may
    // yet be joined to it.
    if (unfinished_ && !endpointer_->inUtterance() &&
        endpointer_->framesSeen() - unfinished_->speechEnd > settings_.longestThinkingPauseFrames) {
        unfinished_.reset();
        conclude(std::nullopt);
    }
}

void RecognitionPipeline::trimHistory() {
    // Outside an utterance only the audio an onset may reach back to is kept, and unfinished speech.
    if (endpointer_->inUtterance())
        return;
    int64_t keepFrames = endpointer_->framesToKeep();
    if (unfinished_)
        keepFrames = std::max(keepFrames, endpointer_->framesSeen() - unfinished_->firstFrame);
    const int64_t haveFrames = static_cast<int64_t>(history_.size()) / Endpointer::kFrameSamples;
    // Erasing from the front moves all that remains, so it waits until twice the needed audio has
    // piled up. If 50 frames are needed, nothing happens up to 100, and at 101 the oldest 51 go.
    if (haveFrames <= 2 * keepFrames)
        return;
    const int64_t drop = haveFrames - keepFrames;
    history_.erase(history_.begin(), history_.begin() + drop * Endpointer::kFrameSamples);
    historyStart_ += drop;
}

void RecognitionPipeline::onPause(const Utterance& utterance) {
    const bool tooLong = tooLongForOneCommand(utterance.speechBegin, utterance.speechEnd, settings_);
    std::optional<Decided> decided = decide(utterance);
    // "thirty" said before a pause may be THIRTY, or the start of THIRTY TWO: it is held until no speech
    // has followed for as long as a speaker may stop to think in the middle of a command.
    if (decided && !tooLong && startsLongerCommand_[static_cast<size_t>(decided->phrase.command)]) {
        retireHeld(*decided);
        held_ = std::move(decided);
        // The loud frame count lets onEnd tell whether speech resumed, and the end of speech marks
        // where a part decoded alone would start.
        pending_ = {utterance.loudFrames, utterance.speechEnd};
        return;
    }
    if (decided || tooLong) {
        conclude(std::move(decided));
        // The utterance is settled, by a phrase or by its length, so speech after this pause must
        // not be added to it.
        endpointer_->close();
        pending_ = {};
        unfinished_.reset();
        return;
    }
    // Perhaps only the first words of a command: the speech that follows the pause belongs to it.
    pending_ = {utterance.loudFrames, utterance.speechEnd};
}

void RecognitionPipeline::onEnd(const Utterance& utterance) {
    // When no loud frame was added since the last pause, that pause has already decoded this
    // speech, and decoding it again is skipped.
    const bool nothingNew = pending_.partFrom >= 0 && utterance.loudFrames <= pending_.loudFrames;
    std::optional<Decided> decided = nothingNew ? std::nullopt : decide(utterance);
    const bool tooLong = tooLongForOneCommand(utterance.speechBegin, utterance.speechEnd, settings_);
    // Cleared only after decide, which reads both the pending pause and the unfinished speech.
    pending_ = {};
    unfinished_.reset();
    if (decided || tooLong) {
        conclude(std::move(decided));
        return;
    }
    // A phrase held since an earlier utterance was not continued by this one.
    if (held_ && held_->firstFrame < utterance.firstFrame)
        deliver(std::exchange(held_, std::nullopt));
    // The first words of a command, or those of a phrase held, may go on after a longer pause.
    unfinished_ = Unfinished{utterance.firstFrame, utterance.speechBegin, utterance.speechEnd};
}

void RecognitionPipeline::retireHeld(const Decided& decided) {
    // A phrase held gives way to one decoded from audio that includes it (the whole utterance it began,
    // or that utterance and the speech after a longer pause); a phrase decoded from later speech alone is
    // a phrase of its own, after it.
    if (!held_)
        return;
    // If the held phrase starts at frame 300, a phrase decoded from 300 or earlier replaces it,
    // while one decoded from 420 leaves it standing and is reported after it.
    if (decided.firstFrame <= held_->firstFrame)
        held_.reset();
    else
        deliver(std::exchange(held_, std::nullopt));
}

void RecognitionPipeline::conclude(std::optional<Decided> decided) {
    if (decided)
        retireHeld(*decided);
    deliver(std::move(decided));
    // Has an effect only when nothing was decided, because retireHeld has otherwise emptied held_
    // already.
    deliver(std::exchange(held_, std::nullopt));
}

void RecognitionPipeline::deliver(std::optional<Decided> decided) {
    if (!decided)
        return;
    // Stamped on delivery, so a held phrase carries the moment it was released, not the moment it
    // was decoded.
    decided->phrase.decidedSample = samplesSeen_;
    decided_.push_back(std::move(decided->phrase));
}

std::optional<RecognitionPipeline::Decided> RecognitionPipeline::decide(const Utterance& utterance) {
    const bool canJoin =
        unfinished_ && unfinished_->speechEnd <= utterance.speechBegin &&
        utterance.speechBegin - unfinished_->speechEnd <= settings_.longestThinkingPauseFrames &&
        !tooLongForOneCommand(unfinished_->speechBegin, utterance.speechEnd, settings_);
    const auto joined = [&]() -> std::optional<Decided> {
        if (auto phrase = decideSpan(unfinished_->firstFrame, unfinished_->speechBegin, utterance))
            return Decided{std::move(*phrase), unfinished_->firstFrame};
        return std::nullopt;
    };
    // After a phrase held, this speech is first heard as the rest of the longer command.
    const bool continuesHeld = canJoin && held_ && held_->firstFrame >= unfinished_->firstFrame;
    if (continuesHeld)
        if (auto longer = joined())
            return longer;
    if (auto whole = decideSpan(utterance.firstFrame, utterance.speechBegin, utterance))
        return Decided{std::move(*whole), utterance.firstFrame};
    const int64_t partFrom = pending_.partFrom - settings_.partLeadFrames;
    if (pending_.partFrom >= 0 && partFrom > utterance.firstFrame)
        if (auto part = decideSpan(partFrom, std::max(utterance.speechBegin, partFrom), utterance))
            return Decided{std::move(*part), partFrom};
    if (canJoin && !continuesHeld)
        if (auto both = joined())
            return both;
    return decideForeground(utterance);
}

std::optional<RecognitionPipeline::Decided>
RecognitionPipeline::decideForeground(const Utterance& utterance) {
    const int64_t begin = std::max(utterance.speechBegin, historyStart_);
    const int64_t settleFrom = std::max(historyStart_, begin - settings_.meterSettleFrames);
    const int64_t haveFrames = static_cast<int64_t>(history_.size()) / Endpointer::kFrameSamples;
    const int64_t end = std::min(utterance.speechEnd, historyStart_ + haveFrames);
    SpeechBandMeter meter;
    std::vector<double> energies;
    for (int64_t f = settleFrom; f < end; ++f) {
        const double energy = meter.energyDb(std::span<const int16_t>(
            history_.data() + (f - historyStart_) * Endpointer::kFrameSamples, Endpointer::kFrameSamples));
        if (f >= begin)
            energies.push_back(energy);
    }
    const std::optional<LoudStretch> loud = foregroundSpeech(energies, foreground_);
    if (!loud)
        return std::nullopt;
    Utterance foreground = utterance;
    foreground.speechBegin = begin + loud->first;
    foreground.speechEnd = begin + loud->end;
    foreground.firstFrame =
        std::max(utterance.firstFrame, foreground.speechBegin - settings_.foregroundLeadFrames);
    foreground.endFrame = std::min(utterance.endFrame, foreground.speechEnd + settings_.foregroundTailFrames);
    foreground.loudFrames = loud->end - loud->first;
    if (auto phrase = decideSpan(foreground.firstFrame, foreground.speechBegin, foreground))
        return Decided{std::move(*phrase), foreground.firstFrame};
    return std::nullopt;
}

std::optional<RecognizedPhrase> RecognitionPipeline::decideSpan(int64_t firstFrame, int64_t speechBegin,
                                                                const Utterance& utterance) {
    // Speech longer than any command waiting for its last word is talk: the recognizer, whose every
    // hearing costs a fifth of a second of CPU or more, is spared it.
    if (tooLongForOneCommand(speechBegin, utterance.speechEnd, settings_))
        return std::nullopt;
    const int64_t first = std::max(firstFrame, historyStart_);
    const int64_t end = std::max(first, utterance.endFrame);
    const auto from = static_cast<size_t>((first - historyStart_) * Endpointer::kFrameSamples);
    const auto to =
        std::min(history_.size(), static_cast<size_t>((end - historyStart_) * Endpointer::kFrameSamples));
    const std::span<const int16_t> audio(history_.data() + from, to > from ? to - from : 0);
    UtteranceVerdict verdict = recognizer_->hear(audio);

    const int64_t begin = speechBegin * Endpointer::kFrameSamples;
    const int64_t finish = utterance.speechEnd * Endpointer::kFrameSamples;
    if (trace_)
        trace_({begin, finish, verdict});
    if (!verdict.accepted)
        return std::nullopt;
    RecognizedPhrase phrase;
    phrase.command = verdict.command;
    phrase.text = commandTexts_[static_cast<size_t>(verdict.command)];
    phrase.beginSample = begin;
    phrase.endSample = finish;
    phrase.confidence = verdict.confidence;
    phrase.words = phrase.text.toLower();
    return phrase;
}

} // namespace orvane::speech
