/*
 * Turns what WhisperEar hears in an utterance into a verdict, and can reach a verdict again later
 * from the trace cells alone. Live audio goes through the recognizer's ear to decideHearing, and
 * the figures behind the decision are written out as text cells beside the verdict. A replay runs
 * the other way: tracedHearing rebuilds a reduced hearing from those cells and gives it to the
 * same decideHearing, with no model or audio. The family holds the settings that new recognizers
 * are made with and that replays are decided by.
 */
#include "WhisperRecognizer.h"

#include "ModelStore.h"
#include "PinnedModels.h"
#include "TraceLine.h"

#include <atomic>
#include <cstdio>

namespace orvane::speech {

namespace {

// The trace's cells of a hearing, read back by replayedHearing: one place for both.
constexpr char kMargin[] = "margin";
constexpr char kSpelling[] = "spelling";
constexpr char kNoSpeech[] = "nospeech";
constexpr char kFree[] = "free";
constexpr char kTokens[] = "tokens";
constexpr char kHeard[] = "heard";
constexpr char kTranscript[] = "transcript";
// hearingCells puts the best command in lower case between brackets, so EXIT is written "[exit]"
// and no command "[]". These two must change together with it.
constexpr char kExitHeard[] = "[exit]";
constexpr char kNothingHeard[] = "[]";

// A replay decides on the rounded figure: 0.12345 is written "0.123" and read back as that.
std::string threeDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Index of the first command that is EXIT in whatever case, or -1 when there is none: {"Open",
// "Exit"} gives 1.
int exitCommandOf(const std::vector<QString>& commands) {
    for (size_t i = 0; i < commands.size(); ++i)
        if (commands[i].simplified().compare(QLatin1String("EXIT"), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

TraceCells hearingCells(const WhisperHearing& hearing, const std::vector<QString>& commands) {
    // A negative `best` means no command was heard; it must not be used as an index, and its empty
    // text makes the cell "[]".
    const std::string best =
        hearing.best >= 0 ? commands[static_cast<size_t>(hearing.best)].toLower().toStdString() : "";
    // Valid UTF-8: Whisper writes bytes a token at a time, and a transcript cut short may end inside a
    // character.
    const std::string transcript = QString::fromUtf8(hearing.transcript).toStdString();
    return {{kMargin, threeDecimals(hearing.margin())},
            {kSpelling, threeDecimals(hearing.spellingDistance)},
            {kNoSpeech, threeDecimals(hearing.noSpeech)},
            {kFree, threeDecimals(hearing.transcriptLogProb)},
            {kTokens, std::to_string(hearing.transcriptTokens)},
            {kHeard, "[" + best + "]"},
            {kTranscript, "[" + transcript + "]"}};
}

} // namespace

WhisperHearing tracedHearing(const TraceCells& cells, bool& exit) {
    WhisperHearing hearing;
    hearing.noSpeech = cellNumber<double>(cells, kNoSpeech);
    hearing.spellingDistance = cellNumber<double>(cells, kSpelling);
    hearing.transcriptTokens = cellNumber<int>(cells, kTokens);
    const std::string_view heard = cellValue(cells, kHeard);
    if (heard != kNothingHeard) {
        hearing.best = 0;
        // The cells hold the command's text, not its place in the list, so it becomes entry 0 of a
        // list of one, with the traced margin standing as its log probability.
        hearing.commandLogProb = {cellNumber<double>(cells, kMargin)};
    }
    exit = heard == kExitHeard;
    return hearing;
}

namespace {

UtteranceVerdict verdictOf(const WhisperVerdict& decided, TraceCells evidence) {
    return {decided.accepted, decided.command, decided.confidence, std::move(evidence)};
}

class WhisperRecognizer final : public UtteranceRecognizer {
public:
    WhisperRecognizer(const LocatedModel& model, const std::vector<QString>& commands,
                      const WhisperSettings& settings, const WhisperDecisionSettings& decision)
        : ear_({model.config, model.vocabulary, model.weights}, commands, settings), decision_(decision),
          setting_(decision.setting), commands_(commands), exitCommand_(exitCommandOf(commands)) {}

    UtteranceVerdict hear(std::span<const int16_t> audio) override {
        const WhisperHearing hearing = ear_.hear(audio);
        WhisperDecisionSettings decision = decision_;
        // Read after the ear has finished, so a setting changed while an utterance is being heard
        // already counts for it. The copy keeps one value throughout the decision.
        decision.setting = setting_.load();
        return verdictOf(decideHearing(hearing, exitCommand_, decision), hearingCells(hearing, commands_));
    }

    void setSetting(int setting) override { setting_.store(setting); }

private:
    WhisperEar ear_;
    WhisperDecisionSettings decision_;
    // Atomic, so that setSetting may be called from another thread during hear. It replaces
    // `decision_.setting`, which keeps its value from construction.
    std::atomic<int> setting_;
    std::vector<QString> commands_;
    int exitCommand_;
};

class WhisperFamily final : public RecognizerFamily {
public:
    std::string name() const override { return kWhisperFamily; }

    SettingList settings() override {
        SettingList list = settingListOf(ear_);
        list.append(settingListOf(decision_));
        return list;
    }

    void Validate() const override {
        ear_.Validate();
        decision_.Validate();
    }

    std::unique_ptr<UtteranceRecognizer> make(const LocatedModel& model,
                                              const std::vector<QString>& commands) const override {
        // The recognizer keeps its own copy of the decision settings: a later setSetting on the
        // family reaches replays and recognizers made afterwards, not this one.
        return std::make_unique<WhisperRecognizer>(model, commands, ear_, decision_);
    }

    int setting() const override { return decision_.setting; }
    void setSetting(int setting) override { decision_.setting = setting; }

    UtteranceVerdict replay(const TraceCells& evidence) const override {
        bool exit = false;
        const WhisperHearing hearing = tracedHearing(evidence, exit);
        // tracedHearing puts its only command at index 0, so 0 marks that command as EXIT and -1
        // says it is another. The verdict carries no evidence, as the caller already holds the
        // cells.
        return verdictOf(decideHearing(hearing, exit ? 0 : -1, decision_), {});
    }

private:
    WhisperSettings ear_;
    WhisperDecisionSettings decision_;
};

} // namespace

std::unique_ptr<RecognizerFamily> makeWhisperFamily() {
    return std::make_unique<WhisperFamily>();
}

} // namespace orvane::speech
