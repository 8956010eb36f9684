/*
 * Runs two Whisper recognizers in sequence, so that the second model is asked only when the first
 * neither settles the utterance nor rules it out. The first hearing either stands by its
 * confidence, is turned away by the gate, or hands the same audio to the second recognizer, whose
 * verdict is then returned. The evidence carries both hearings and the gate's outcome in one list
 * of cells. From such a list the family repeats the decision without audio, and throws where the
 * trace lacks the second hearing that the present limits call for.
 */
#include "WhisperCascade.h"

#include "ModelStore.h"
#include "PinnedModels.h"
#include "SpeechError.h"
#include "TraceLine.h"
#include "WhisperRecognizer.h"

#include <utility>

namespace orvane::speech {

// The range of first_stands_from goes one past the strictest setting, the value at which no first
// hearing stands. least_margin ends at 0, so the gate can never demand that the command beat the
// transcript.
void CascadeGateSettings::Register(SettingList& list) {
    list.add("first_stands_from", firstStandsFrom, 0, kStrictestSetting + 1);
    list.add("least_margin", leastMargin, -1000.0, 0.0);
    list.add("most_spelling_distance", mostSpellingDistance, 0.0, 1.0);
    list.add("most_no_speech", mostNoSpeech, 0.0, 1.0);
    list.add("most_tokens", mostTokens, 1, 1000);
}

namespace {

// The trace's cells: the second hearing's as the Whisper family writes them, whether the gate let it
// hear, and the first hearing's under the prefix.
constexpr char kGate[] = "gate";
constexpr char kOpen[] = "open";
constexpr char kClosed[] = "closed";
constexpr char kFirst[] = "first"; // the first hearing stands
constexpr char kFirstPrefix[] = "first_";

// Undoes the prefixing of gatedCells: "first_x" comes back as "x", while the gate's cell and the
// second hearing's cells drop out. The result reads like the first recognizer's own evidence.
TraceCells unprefixed(const TraceCells& cells) {
    const std::string_view prefix = kFirstPrefix;
    TraceCells out;
    for (const TraceCell& cell : cells)
        if (cell.key.starts_with(prefix))
            out.push_back({cell.key.substr(prefix.size()), cell.value});
    return out;
}

// From the first hearing's cells as its recognizer wrote them, so that the replay of a trace opens the
// gate where the program did.
bool gateOpens(const TraceCells& first, const CascadeGateSettings& gate) {
    bool exit = false;
    const WhisperHearing hearing = tracedHearing(first, exit);
    // A negative best means that no command was found, and it closes the gate before the margin is
    // computed. All limits are inclusive: with leastMargin at -5.0 a margin of -5.0 passes and
    // -5.1 does not.
    return hearing.best >= 0 && hearing.noSpeech <= gate.mostNoSpeech &&
           hearing.spellingDistance <= gate.mostSpellingDistance && hearing.margin() >= gate.leastMargin &&
           hearing.transcriptTokens <= gate.mostTokens;
}

// What the gate did, then the first hearing's cells under the prefix: how every trace line of the cascade
// ends.
TraceCells gatedCells(const char* gate, const TraceCells& first) {
    TraceCells cells{{kGate, gate}};
    for (const TraceCell& cell : first)
        cells.push_back({kFirstPrefix + cell.key, cell.value});
    return cells;
}

// Takes only the cells from the first hearing, not its verdict, so the outcome is the same
// whatever the setting.
UtteranceVerdict turnedAway(TraceCells evidence) {
    return {false, -1, 0, std::move(evidence)};
}

class WhisperCascade final : public UtteranceRecognizer {
public:
    WhisperCascade(std::unique_ptr<UtteranceRecognizer> first, std::unique_ptr<UtteranceRecognizer> second,
                   const CascadeGateSettings& gate)
        : first_(std::move(first)), second_(std::move(second)), gate_(gate) {}

    UtteranceVerdict hear(std::span<const int16_t> audio) override {
        UtteranceVerdict first = first_->hear(audio);
        // Must come before the gate: a hearing that stands is returned even if it lies outside the
        // gate's limits.
        if (first.confidence >= gate_.firstStandsFrom) {
            first.evidence = gatedCells(kFirst, first.evidence);
            return first;
        }
        if (!gateOpens(first.evidence, gate_))
            return turnedAway(gatedCells(kClosed, first.evidence));
        UtteranceVerdict second = second_->hear(audio);
        // Both models write the same keys, so the first hearing's are prefixed and follow the
        // second's, which stay bare for replay to read.
        const TraceCells after = gatedCells(kOpen, first.evidence);
        second.evidence.insert(second.evidence.end(), after.begin(), after.end());
        return second;
    }

    // The first recognizer needs the setting too, because its verdict is returned as it is when it
    // stands.
    void setSetting(int setting) override {
        first_->setSetting(setting);
        second_->setSetting(setting);
    }

private:
    std::unique_ptr<UtteranceRecognizer> first_;
    std::unique_ptr<UtteranceRecognizer> second_;
    CascadeGateSettings gate_;
};

class WhisperCascadeFamily final : public RecognizerFamily {
public:
    explicit WhisperCascadeFamily(RecognizerFamily& whisper) : whisper_(whisper) {}

    std::string name() const override { return kWhisperCascadeFamily; }
    SettingList settings() override { return settingListOf(gate_); }
    void Validate() const override { gate_.Validate(); }

    std::unique_ptr<UtteranceRecognizer> make(const LocatedModel& model,
                                              const std::vector<QString>& commands) const override {
        // The order of the parts matters: parts[0] hears every utterance, parts[1] only what the
        // gate lets through. Each recognizer gets its own copy of gate_, so later changes to the
        // limits reach only cascades made afterwards.
        if (model.parts.size() != 2)
            throw SpeechError("the cascade " + model.name + " hears with two speech models, not " +
                              std::to_string(model.parts.size()));
        return std::make_unique<WhisperCascade>(whisper_.make(model.parts[0], commands),
                                                whisper_.make(model.parts[1], commands), gate_);
    }

    // One decision, the Whisper family's, on the second hearing.
    int setting() const override { return whisper_.setting(); }
    void setSetting(int setting) override { whisper_.setSetting(setting); }

    // The verdict, and whether the gate opened.
    UtteranceVerdict replay(const TraceCells& evidence) const override {
        // Follows the same order of tests as hear, under the present limits, which may differ from
        // those of the trace.
        const TraceCells firstCells = unprefixed(evidence);
        UtteranceVerdict first = whisper_.replay(firstCells);
        if (first.confidence >= gate_.firstStandsFrom) {
            first.evidence = {{kGate, kFirst}};
            return first;
        }
        // For example, a first hearing of confidence 90 stood at a limit of 80; replayed at 95 it
        // no longer stands, and the trace holds no second hearing to decide by.
        if (cellValue(evidence, kGate) == kFirst)
            throw SpeechError(
                "the first hearing stood when the trace was written: the trace cannot tell what "
                "the second model would have heard");
        if (!gateOpens(firstCells, gate_))
            return turnedAway({{kGate, kClosed}});
        // Tightening the gate can be replayed from an open trace, but loosening it cannot be from
        // a closed one.
        if (cellValue(evidence, kGate) != kOpen)
            throw SpeechError("the gate lets through an utterance that the second model did not hear "
                              "when the trace was written: the trace cannot tell what it would have heard");
        UtteranceVerdict verdict = whisper_.replay(evidence);
        verdict.evidence.push_back({kGate, kOpen});
        return verdict;
    }

private:
    // Not owned: the family passed in must outlive this one. The setting lives there, so changing
    // it here changes it for that family as well.
    RecognizerFamily& whisper_;
    CascadeGateSettings gate_;
};

} // namespace

std::unique_ptr<RecognizerFamily> makeWhisperCascadeFamily(RecognizerFamily& whisper) {
    return std::make_unique<WhisperCascadeFamily>(whisper);
}

} // namespace orvane::speech
