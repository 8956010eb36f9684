// The neural ear on real speech: a woman's recorded telephone prompts (Debian's asterisk-core-sounds-en-wav)
// and espeak-ng's voices, through the real Whisper model as users get it.
#include "WhisperEar.h"
#include "RecognitionPipeline.h"
#include "RecognitionSetting.h"
#include "RecognizedPhrase.h"
#include "SpeechAudio.h"
#include "TestModel.h"
#include "WavFile.h"
#include "WhisperDecision.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::speech {
namespace {

const std::string kPrompts = "/usr/share/asterisk/sounds/en_US_f_Allison/";

class WhisperEarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ear_ = std::make_unique<WhisperEar>(testing::whisperTestModel(), kCommands);
    }
    static void TearDownTestSuite() { ear_.reset(); }

    static WhisperVerdict decide(const std::vector<int16_t>& audio, int setting = kDefaultSetting) {
        WhisperDecisionSettings decision;
        decision.setting = setting;
        return decideHearing(ear_->hear(audio), kExit, decision);
    }
    static std::string commandOf(const WhisperVerdict& verdict) {
        return verdict.accepted ? kCommands[static_cast<size_t>(verdict.command)].toStdString() : "";
    }

    static inline const std::vector<QString> kCommands = {
        QStringLiteral("HELLO"),        QStringLiteral("GOODBYE"),    QStringLiteral("TELEPHONE NUMBER"),
        QStringLiteral("SECOND"),       QStringLiteral("TWENTY ONE"), QStringLiteral("EXIT"),
        QStringLiteral("SERIAL NUMBER")};
    static constexpr int kExit = 5;
    static inline std::unique_ptr<WhisperEar> ear_;
};

TEST_F(WhisperEarTest, HearsARealSpeakersCommands) {
    const struct {
        const char* clip;
        const char* command;
    } cases[] = {
        {"hello", "HELLO"},
        {"goodbye", "GOODBYE"},
        {"telephone-number", "TELEPHONE NUMBER"},
        {"second", "SECOND"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandOf(decide(readWavFile(kPrompts + c.clip + ".wav").samples)), c.command) << c.clip;
}

// Words that sound like a command, or begin like one, are not it; nor is other talk.
TEST_F(WhisperEarTest, TurnsDownWhatIsNotACommand) {
    for (const char* clip : {"seconds", "hello-world", "activated", "digits/20", "number"})
        EXPECT_EQ(commandOf(decide(readWavFile(kPrompts + clip + ".wav").samples)), "") << clip;
    for (const char* said : {"exist", "what a lovely day it is today"})
        EXPECT_EQ(commandOf(decide(testing::speak(QString::fromLatin1(said)))), "") << said;
}

// Each hearing is its own: a longer utterance before, whose context reaches further, changes nothing of
// what the ear hears in the next.
TEST_F(WhisperEarTest, HearsEachUtteranceOnItsOwn) {
    const std::vector<int16_t> word = testing::speak(QStringLiteral("exit"));
    const std::vector<int16_t> longer = testing::speak(
        QStringLiteral("please read me the weather report for tomorrow morning and then open my mail"));
    const WhisperHearing first = ear_->hear(word);
    ear_->hear(longer);
    const WhisperHearing again = ear_->hear(word);
    EXPECT_EQ(again.transcript, first.transcript);
    EXPECT_EQ(again.transcriptLogProb, first.transcriptLogProb);
    EXPECT_EQ(again.commandLogProb, first.commandLogProb);
    EXPECT_EQ(again.noSpeech, first.noSpeech);
}

// The evidence is Whisper's own judgement: a quiet room is far likelier to hold no speech than a sentence,
// and the free transcript, which Whisper wrote a token at a time as it found likeliest, is likely to it
// token by token.
TEST_F(WhisperEarTest, WeighsTheAudioAsWhisperDoes) {
    std::vector<int16_t> quiet;
    testing::appendQuiet(quiet, 1.0);
    EXPECT_GT(ear_->hear(quiet).noSpeech, 0.25);
    const WhisperHearing sentence =
        ear_->hear(testing::speak(QStringLiteral("please read me the weather report for tomorrow morning")));
    EXPECT_LT(sentence.noSpeech, 0.05);
    ASSERT_GT(sentence.transcriptTokens, 5) << sentence.transcript;
    EXPECT_GT(sentence.transcriptLogProb / sentence.transcriptTokens, -0.25) << sentence.transcript;
}

// The program's whole recognizer with the ear deciding: each command of a session heard once, in order,
// and the words around them (a plural, a command's first word alone, talk) not.
TEST_F(WhisperEarTest, ThePipelineHearsEachCommandOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("commands.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Grammar]\n<Start>=SERIAL NUMBER\n<Start>=EXIT\n<Start>=PLAY MUSIC\n");
    file.close();
    const std::unique_ptr<RecognitionPipeline> heardBy = testing::pipelineFor(path);
    RecognitionPipeline& pipeline = *heardBy;
    const std::vector<int16_t> audio = testing::session(
        {QStringLiteral("serial numbers"), QStringLiteral("play music"), QStringLiteral("how is the weather"),
         QStringLiteral("serial number"), QStringLiteral("play")});
    std::vector<std::string> heard;
    for (const RecognizedPhrase& phrase : pipeline.process(audio))
        heard.push_back(phrase.text.toStdString());
    for (const RecognizedPhrase& phrase : pipeline.finish())
        heard.push_back(phrase.text.toStdString());
    EXPECT_EQ(heard, (std::vector<std::string>{"PLAY MUSIC", "SERIAL NUMBER"}));
}

// A number is scored in figures too: Whisper writes "21" for what it hears as twenty one.
TEST_F(WhisperEarTest, HearsANumberItWritesInFigures) {
    std::vector<int16_t> twentyOne = readWavFile(kPrompts + "digits/20.wav").samples;
    const std::vector<int16_t> one = readWavFile(kPrompts + "digits/1.wav").samples;
    twentyOne.insert(twentyOne.end(), one.begin(), one.end());
    EXPECT_EQ(commandOf(decide(twentyOne)), "TWENTY ONE");
}

// The setting trades one for the other: at 0 the likeliest command of any speech is reported, and the
// confidence is the highest setting that still reports it.
TEST_F(WhisperEarTest, TheSettingScalesWhatIsReported) {
    const std::vector<int16_t> talk = testing::speak(QStringLiteral("the weather is nice"));
    EXPECT_TRUE(decide(talk, 0).accepted);
    const WhisperVerdict strict = decide(talk, kDefaultSetting);
    EXPECT_FALSE(strict.accepted);
    EXPECT_LT(strict.confidence, kDefaultSetting);
    EXPECT_EQ(decide(readWavFile(kPrompts + "hello.wav").samples).confidence, 100);
}

} // namespace
} // namespace orvane::speech
