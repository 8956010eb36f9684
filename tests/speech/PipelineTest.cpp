#include "PipelineHearing.h"
#include "Resample.h"
#include "SpeechAudio.h"

#include "Endpointer.h"
#include "TestModel.h"

#include <QProcess>
#include <QRegularExpression>

#include <functional>

#include <gmock/gmock.h>

using namespace orvane::speech;
using namespace orvane::speech::testing;

namespace {

const QByteArray kCommands =
    "[Grammar]\nlangid=1033\ntype=cfg\n\n[<Start>]\n"
    "<Start>=SERIAL NUMBER\n<Start>=EXIT\n<Start>= Open Mail!\n<Start>=SHOW DESKTOP\n"
    "<Start>=PLAY MUSIC\n<Start>=STOP MUSIC\n";
const std::vector<QString> kSpoken{"serial number", "exit",       "open mail",
                                   "show desktop",  "play music", "stop music"};
const std::vector<QString> kAsWritten{"SERIAL NUMBER", "EXIT",       " Open Mail!",
                                      "SHOW DESKTOP",  "PLAY MUSIC", "STOP MUSIC"};

// The voice of the tests that say EXIT alone: espeak-ng's is one the speech model mishears.
const QString kVoice = QStringLiteral("flite:slt");

class Pipeline : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString commandFile = writeText(QDir(dir.path()), QStringLiteral("commands.txt"), kCommands);
};

class PipelineVoices : public Pipeline, public ::testing::WithParamInterface<const char*> {};

// What was heard was said, each command once and in the order said, as the command file wrote it; and at
// most `mostMissed` of the commands said were not heard. The speech model mishears some of a synthetic
// voice's commands (espeak-ng's lone "exit" most of all): the benchmark measures how many.
void expectHeardInOrder(const std::vector<QString>& heard, size_t mostMissed) {
    auto next = kAsWritten.begin();
    for (const QString& phrase : heard) {
        next = std::find(next, kAsWritten.end(), phrase);
        ASSERT_NE(next, kAsWritten.end()) << phrase.toStdString() << " was not said then";
        ++next;
    }
    EXPECT_GE(heard.size() + mostMissed, kAsWritten.size());
}

TEST_P(PipelineVoices, HearsTheCommandsAsTheFileWroteThem) {
    expectHeardInOrder(hear(commandFile, session(kSpoken, GetParam())), 2);
}

INSTANTIATE_TEST_SUITE_P(Voices, PipelineVoices, ::testing::Values("en-us", "en-gb", "en-us+f3"));

// A virtual microphone (a null sink's monitor) gives digital zeros between phrases, not room noise.
TEST_F(Pipeline, HearsCommandsBetweenDigitalSilence) {
    expectHeardInOrder(hear(commandFile, session(kSpoken, QStringLiteral("en"), 1.0, 0.0)), 1);
}

// Rooms and noises that users have: every command is heard, once, as itself.
struct RoomCase {
    const char* name;
    std::function<std::vector<int16_t>(const std::vector<int16_t>&)> room;
};

class PipelineRooms : public Pipeline, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(PipelineRooms, HearsTheCommands) {
    expectHeardInOrder(hear(commandFile, GetParam().room(session(kSpoken))), 2);
}

constexpr double kHardSnrDb = 10.0;

INSTANTIATE_TEST_SUITE_P(Rooms, PipelineRooms,
                         ::testing::Values(
                             // A fan's or an engine's rumble: loud, but below the speech band.
                             RoomCase{"BrownNoise",
                                      [](const std::vector<int16_t>& a) {
                                          return mixAtSnr(a, soxNoise("brownnoise", a.size()), kHardSnrDb);
                                      }},
                             RoomCase{"PinkNoise",
                                      [](const std::vector<int16_t>& a) {
                                          return mixAtSnr(a, soxNoise("pinknoise", a.size()), kHardSnrDb + 5);
                                      }},
                             // A living room: the tail of every word rings on long after the word.
                             RoomCase{"Reverberation",
                                      [](const std::vector<int16_t>& a) {
                                          return withSoxEffects(a, {"reverb", "60", "50", "80"});
                                      }},
                             RoomCase{"QuietSpeaker",
                                      [](const std::vector<int16_t>& a) {
                                          return withSoxEffects(a, {"vol", "-30dB"});
                                      }}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) {
                             return std::string(info.param.name);
                         });

// Someone says the commands while another person talks on nearby without a pause, 10 dB more quietly: the
// endpointer finds each command glued to the other voice's talk, and the decoder's acoustic model hears
// the command's own words poorly with the other voice under them. Whatever is heard was said, in the order
// said; and some commands are heard, where the utterances as the endpointer found them give none (here 2 of
// 30 against 0).
TEST_F(Pipeline, HearsCommandsOverAnotherVoiceTalkingOn) {
    constexpr size_t kLeastHeard = 2;
    size_t heardInAll = 0;
    for (const char* voice : {"en-us", "en-gb", "en-us+f3", "en-gb-x-rp", "en-029"}) {
        const std::vector<int16_t> said = session(kSpoken, QString::fromLatin1(voice));
        std::vector<double> talk(said.size(), 0.0);
        addTalk(talk, QStringLiteral("en-gb-scotland"));
        const std::vector<QString> heard = hear(commandFile, mixAtSnr(said, talk, kHardSnrDb));
        auto next = kAsWritten.begin();
        for (const QString& phrase : heard) {
            next = std::find(next, kAsWritten.end(), phrase);
            ASSERT_NE(next, kAsWritten.end())
                << voice << ": " << phrase.toStdString() << " was not said then";
            ++next;
        }
        heardInAll += heard.size();
    }
    EXPECT_GE(heardInAll, kLeastHeard);
}

// The words spoken one by one with `pause` seconds of quiet after each, and a second of quiet around them.
std::vector<int16_t> wordsWithPauses(const std::vector<const char*>& words, double pause,
                                     const QString& voice = QStringLiteral("en-us")) {
    std::vector<int16_t> audio;
    appendQuiet(audio, 1.0);
    for (const char* word : words) {
        const std::vector<int16_t> spoken = speak(QString::fromLatin1(word), voice);
        audio.insert(audio.end(), spoken.begin(), spoken.end());
        appendQuiet(audio, pause);
    }
    appendQuiet(audio, 1.0);
    return audio;
}

// People pause between the words of a command, some of them for longer than a pause inside one utterance
// lasts; the command is still heard once, as itself. espeak-ng ends every word with about 0.35 s of
// silence of its own, so these pauses last about 0.35, 0.65 and 0.85 s.
TEST_F(Pipeline, PauseBetweenTheWordsOfACommand) {
    for (const double pause : {0.0, 0.3, 0.5}) {
        const std::vector<int16_t> audio = wordsWithPauses({"serial", "number"}, pause);
        EXPECT_EQ(hear(commandFile, audio), std::vector<QString>{"SERIAL NUMBER"}) << pause << " s pause";
    }
}

// A command that is also the start of a longer one waits out a pause before it is reported: "thirty",
// a pause, "two" is THIRTY TWO, not THIRTY and then TWO; said alone, or long before "two", it is THIRTY.
// (Whisper writes the pause as a comma: "30, 2". After a pause of 0.65 s it goes on writing figures that
// were not said, "30, 2, 3, 2, 3", and hears THIRTY and TWO.)
TEST_F(Pipeline, ACommandThatBeginsALongerOneWaitsOutAPause) {
    const QString numbers = writeText(QDir(dir.path()), QStringLiteral("numbers.txt"),
                                      "<Start>=THIRTY\n<Start>=THIRTY TWO\n<Start>=TWO\n<Start>=EXIT\n");
    struct Case {
        std::vector<const char*> words;
        double pause;
        std::vector<QString> heard;
    };
    const std::vector<Case> cases{
        {{"thirty", "two"}, 0.0, {"THIRTY TWO"}},
        {{"thirty", "two"}, 0.5, {"THIRTY TWO"}},
        {{"thirty"}, 0.0, {"THIRTY"}},
        {{"thirty", "two"}, 2.0, {"THIRTY", "TWO"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hear(numbers, wordsWithPauses(c.words, c.pause)), c.heard)
            << c.words.size() << " words, " << c.pause << " s pause";
    }
}

TEST_F(Pipeline, UnrelatedTalkGivesNothing) {
    const std::vector<QString> talk{"the weather is nice today",
                                    "could you send me the report by friday",
                                    "I think we should order pizza for lunch",
                                    "my phone battery is almost empty",
                                    "the train was late again this morning",
                                    "let us meet in the kitchen at noon"};
    EXPECT_THAT(hear(commandFile, session(talk)), ::testing::IsEmpty());
}

TEST_F(Pipeline, TheSettingMovesTheTradeOff) {
    const std::vector<int16_t> audio = session({"the weather is nice today", "open the mail box", "exist",
                                                "please play some music", "serial number"});
    const auto count = [&](int setting) {
        const std::unique_ptr<RecognitionPipeline> pipeline = pipelineFor(commandFile, setting);
        return pipeline->process(audio).size() + pipeline->finish().size();
    };
    const int loosest = count(0), operating = count(kDefaultSetting), strictest = count(kStrictestSetting);
    // 0 reports the likeliest command of every utterance.
    EXPECT_GE(loosest, 4);
    EXPECT_GE(loosest, operating);
    EXPECT_GE(operating, strictest);
    EXPECT_GE(operating, 1); // the real command
}

// A false EXIT ends the program: "exiting" is no EXIT.
TEST_F(Pipeline, AWordTwoPhonesFromALongCommandWordIsNotIt) {
    for (const char* voice : {"flite:slt", "flite:rms"})
        EXPECT_EQ(hear(commandFile, session({"exiting", "exit"}, QString::fromLatin1(voice))),
                  std::vector<QString>{"EXIT"})
            << voice;
}

// Speech that stops after the first words of a command is that command's beginning, not the command: "open
// the" is heard as what it is, though OPEN THE DOOR is the command nearest it. The whole command is still
// heard.
TEST_F(Pipeline, ACommandsBeginningAloneIsNotTheCommand) {
    const QString file = writeText(QDir(dir.path()), QStringLiteral("beginnings.txt"),
                                   "<Start>=OPEN THE DOOR\n<Start>=MINUTE\n<Start>=FIVE MINUTES\n"
                                   "<Start>=TEN SECONDS\n<Start>=EXIT\n<Start>=STOP\n");
    EXPECT_THAT(hear(file, session({"open the"})), ::testing::IsEmpty());
    EXPECT_EQ(hear(file, session({"open the door"})), std::vector<QString>{"OPEN THE DOOR"});
}

TEST_F(Pipeline, SpeechAtTheVeryStartIsHeard) {
    std::vector<int16_t> audio = speak(QStringLiteral("show desktop"));
    appendQuiet(audio, 1.0);
    EXPECT_EQ(hear(commandFile, audio), std::vector<QString>{"SHOW DESKTOP"});
}

TEST_F(Pipeline, SpeechCutOffByTheEndOfTheStreamIsDecided) {
    std::vector<int16_t> audio;
    appendQuiet(audio, 1.0);
    const std::vector<int16_t> spoken = speak(QStringLiteral("exit"), kVoice);
    audio.insert(audio.end(), spoken.begin(), spoken.end());
    EXPECT_EQ(hear(commandFile, audio), std::vector<QString>{"EXIT"});
}

// The command-line twin: same pipeline, a file with another rate and two channels, and its output format.
TEST_F(Pipeline, OrvaneHearPrintsOneLinePerPhrase) {
    const std::vector<QString> phrases{"serial number", "the weather is nice today", "play music"};
    const std::vector<int16_t> mono = session(phrases);
    // 44.1 kHz stereo: resample up and duplicate the channel.
    const std::vector<int16_t> up = resample(mono, kSampleRate, 44100);
    std::vector<int16_t> stereo;
    for (const int16_t s : up) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    const QString wav = dir.filePath(QStringLiteral("talk.wav"));
    writeWav(wav, stereo, 44100, 2);

    QProcess hearProcess;
    hearProcess.start(QStringLiteral(ORVANE_HEAR), {commandFile, wav});
    ASSERT_TRUE(hearProcess.waitForFinished(120000));
    EXPECT_EQ(hearProcess.exitCode(), 0) << hearProcess.readAllStandardError().toStdString();
    const QStringList lines =
        QString::fromUtf8(hearProcess.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    const QRegularExpression format(
        QStringLiteral("^(\\d+\\.\\d{3})\\t(\\d+\\.\\d{3})\\t(\\d+\\.\\d{3})\\t(.*)$"));
    std::vector<QString> heard;
    double previousEnd = 0;
    for (const QString& line : lines) {
        const auto match = format.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const double start = match.captured(1).toDouble(), end = match.captured(2).toDouble(),
                     decided = match.captured(3).toDouble();
        EXPECT_LT(start, end);
        EXPECT_LE(end, decided);
        EXPECT_LT(decided - end, 1.0);
        EXPECT_GE(start, previousEnd);
        previousEnd = end;
        heard.push_back(match.captured(4));
    }
    EXPECT_EQ(heard, (std::vector<QString>{"SERIAL NUMBER", "PLAY MUSIC"}));
    // The first phrase starts after the 1.2 s of quiet.
    EXPECT_NEAR(format.match(lines[0]).captured(1).toDouble(), 1.2, 0.15);
}

TEST_F(Pipeline, OrvaneHearRejectsBadInput) {
    const QString notWav = writeText(QDir(dir.path()), QStringLiteral("notes.wav"), "just text");
    const QString slow = dir.filePath(QStringLiteral("slow.wav"));
    writeWav(slow, std::vector<int16_t>(1000, 0), 1000);
    const QString good = dir.filePath(QStringLiteral("good.wav"));
    writeWav(good, std::vector<int16_t>(kSampleRate, 0));
    const struct {
        QStringList args;
        const char* message;
    } cases[] = {
        {{}, "usage"},
        {{commandFile}, "usage"},
        {{dir.filePath(QStringLiteral("missing.txt")), good}, "missing.txt"},
        {{commandFile, dir.filePath(QStringLiteral("missing.wav"))}, "missing.wav"},
        {{commandFile, notWav}, "not an audio file"},
        {{commandFile, slow}, "sample rate 1000 Hz is not supported"},
    };
    for (const auto& c : cases) {
        QProcess p;
        p.start(QStringLiteral(ORVANE_HEAR), c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_NE(p.exitCode(), 0) << c.args.join(u' ').toStdString();
        EXPECT_THAT(p.readAllStandardError().toStdString(), ::testing::HasSubstr(c.message));
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

// The settings in force, every stage's, with the setting asked for: what a user compares when two runs
// disagree.
TEST_F(Pipeline, OrvaneHearPrintsTheSettingsInForce) {
    QProcess p;
    p.start(QStringLiteral(ORVANE_HEAR),
            {QStringLiteral("--threshold"), QStringLiteral("80"), QStringLiteral("--settings"), commandFile});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* line :
         {"endpointer.pause_frames = 20", "foreground.bridge_frames = 35", "whisper_decision.setting = 80",
          "whisper.candidates = 4", "commands.most_commands = 1000", "models.endpoint = "})
        EXPECT_TRUE(out.contains(QLatin1String(line))) << line << " in\n" << out.toStdString();
}

} // namespace
