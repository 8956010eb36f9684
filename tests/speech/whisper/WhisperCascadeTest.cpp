// The cascade of two Whisper models on real speech: tiny.en hears first and the tests' model (base.en) again
// (the table's cascades end in small.en, which the tests do not download; the family is the same).
#include "Cancellation.h"
#include "ModelStore.h"
#include "RecognizerConfig.h"
#include "SpeechAudio.h"
#include "SpeechError.h"
#include "TestModel.h"
#include "TraceLine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::speech {
namespace {

const std::vector<QString> kCommands = {QStringLiteral("PLAY MUSIC"), QStringLiteral("SERIAL NUMBER"),
                                        QStringLiteral("EXIT")};

LocatedModel tinyThenBase() {
    Cancellation never;
    LocatedModel cascade;
    cascade.name = "tiny.en+base.en";
    cascade.parts = {getModelForProgram(
                         "tiny.en", [](const std::string&) {}, never),
                     testing::testModel()};
    return cascade;
}

bool hasCell(const TraceCells& cells, const std::string& key) {
    for (const TraceCell& cell : cells)
        if (cell.key == key)
            return true;
    return false;
}

// Where the gate opens, the second model's verdict is the cascade's, as that model alone gives it, and the
// first hearing is traced beside it; where it closes, nothing is reported and the second model's cells are
// not there. Either way the replay of the trace decides as the program did, and it refuses to open the gate
// wider than it was when the trace was written.
TEST(WhisperCascade, TheSecondModelDecidesWhatTheGateLetsThrough) {
    const std::vector<int16_t> command = testing::speak(QStringLiteral("serial number"));
    const std::vector<int16_t> talk = testing::speak(QStringLiteral("the weather is nice today"));
    RecognizerConfig config;
    config.Set("whisper_cascade.first_stands_from=101");
    config.Set("whisper_cascade.most_spelling_distance=1");
    config.Set("whisper_cascade.least_margin=-1000");
    RecognizerFamily& cascade = config.familyOf("tiny.en+small.en");
    const LocatedModel models = tinyThenBase();

    const UtteranceVerdict opened = cascade.make(models, kCommands)->hear(command);
    const UtteranceVerdict alone = config.makeRecognizer(testing::testModel(), kCommands)->hear(command);
    EXPECT_TRUE(opened.accepted);
    EXPECT_EQ(opened.command, 1);
    EXPECT_EQ(opened.confidence, alone.confidence);
    EXPECT_EQ(cellValue(opened.evidence, "gate"), "open");
    EXPECT_EQ(cellValue(opened.evidence, "transcript"), cellValue(alone.evidence, "transcript"));
    EXPECT_TRUE(hasCell(opened.evidence, "first_transcript"));

    config.Set("whisper_cascade.least_margin=0");
    const UtteranceVerdict closed = cascade.make(models, kCommands)->hear(talk);
    EXPECT_FALSE(closed.accepted);
    EXPECT_EQ(closed.command, -1);
    EXPECT_EQ(cellValue(closed.evidence, "gate"), "closed");
    EXPECT_FALSE(hasCell(closed.evidence, "transcript"));

    config.Set("whisper_cascade.least_margin=-1000");
    for (const UtteranceVerdict* traced : {&opened, &closed}) {
        if (traced == &closed) {
            EXPECT_THROW(cascade.replay(closed.evidence), SpeechError);
            config.Set("whisper_cascade.least_margin=0");
        }
        const UtteranceVerdict replayed = cascade.replay(traced->evidence);
        EXPECT_EQ(replayed.accepted, traced->accepted);
        EXPECT_EQ(replayed.confidence, traced->confidence);
    }
}

// A command that the first model writes itself stands, and the second model does not hear it; the replay
// decides so too, and will not have the second model decide what it did not hear.
TEST(WhisperCascade, TheFirstModelsOwnCommandStands) {
    RecognizerConfig config;
    RecognizerFamily& cascade = config.familyOf("tiny.en+small.en");
    const UtteranceVerdict first =
        cascade.make(tinyThenBase(), kCommands)->hear(testing::speak(QStringLiteral("play music")));
    EXPECT_TRUE(first.accepted);
    EXPECT_EQ(first.command, 0);
    EXPECT_EQ(first.confidence, 100);
    EXPECT_EQ(cellValue(first.evidence, "gate"), "first");
    EXPECT_FALSE(hasCell(first.evidence, "transcript"));
    EXPECT_EQ(cascade.replay(first.evidence).confidence, 100);
    config.Set("whisper_cascade.first_stands_from=101");
    EXPECT_THROW(cascade.replay(first.evidence), SpeechError);
}

} // namespace
} // namespace orvane::speech
