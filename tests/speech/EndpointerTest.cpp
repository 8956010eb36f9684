#include "SpeechAudio.h"

#include "Endpointer.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

using namespace orvane::speech;
using namespace orvane::speech::testing;

namespace {

constexpr int64_t kFrame = Endpointer::kFrameSamples;
// The last faint release of a word may sink under a loud background; the tail kept after the last loud
// frame makes up for most of it.
constexpr int64_t kFaintEndFrames = 10;

struct Span {
    int64_t begin = 0; // frames
    int64_t end = 0;
};

// A session of commands with the frames each one's speech takes.
struct Session {
    std::vector<int16_t> audio;
    std::vector<Span> phrases;
};

// Each command is said in parts, with a pause between them (espeak-ng adds about 0.35 s of its own after
// each part), and a gap before each command.
Session commandSession(const std::vector<QStringList>& commands, double pauseSeconds, double gapSeconds) {
    constexpr int16_t kSpeechLevel = 300; // as mixAtSnr tells speech from the quiet between
    const auto loud = [](int16_t x) { return std::abs(x) > kSpeechLevel; };
    Session s;
    for (const QStringList& parts : commands) {
        appendQuiet(s.audio, gapSeconds);
        const auto start = static_cast<int64_t>(s.audio.size());
        for (const QString& part : parts) {
            if (&part != &parts.front())
                appendQuiet(s.audio, pauseSeconds);
            const std::vector<int16_t> spoken = speak(part);
            s.audio.insert(s.audio.end(), spoken.begin(), spoken.end());
        }
        const auto said = s.audio.begin() + start;
        const int64_t first = std::find_if(said, s.audio.end(), loud) - s.audio.begin();
        const int64_t last =
            std::find_if(s.audio.rbegin(), std::make_reverse_iterator(said), loud).base() - s.audio.begin();
        s.phrases.push_back({first / kFrame, last / kFrame + 1});
    }
    appendQuiet(s.audio, gapSeconds);
    return s;
}

// The utterances the endpointer finds when nobody ends one early at a pause.
std::vector<Utterance> utterances(const std::vector<int16_t>& audio) {
    Endpointer endpointer;
    std::vector<Utterance> found;
    for (size_t i = 0; i + kFrame <= audio.size(); i += kFrame) {
        const Endpointer::Step step = endpointer.push(std::span<const int16_t>(audio.data() + i, kFrame));
        if (step.event == Endpointer::Event::End)
            found.push_back(step.utterance);
    }
    if (const auto last = endpointer.finish())
        found.push_back(*last);
    return found;
}

struct BackgroundCase {
    const char* name;
    std::function<std::vector<int16_t>(const std::vector<int16_t>&)> background;
};

class EndpointerBackgrounds : public ::testing::TestWithParam<BackgroundCase> {};

// Every command gets an utterance of its own, which holds all of its speech and none of another's, however
// loud the background between the commands, and a pause between a command's words does not split it.
TEST_P(EndpointerBackgrounds, EachCommandIsAnUtteranceOfItsOwn) {
    const Session session = commandSession({{"serial number"},
                                            {"exit"},
                                            {"open", "mail"},
                                            {"show desktop"},
                                            {"play", "music"},
                                            {"stop music"},
                                            {"lock screen"}},
                                           0.2, 1.4);
    const std::vector<Utterance> found = utterances(GetParam().background(session.audio));
    for (const Span& phrase : session.phrases) {
        std::vector<Utterance> over;
        for (const Utterance& u : found)
            if (u.speechBegin < phrase.end && u.speechEnd > phrase.begin)
                over.push_back(u);
        ASSERT_EQ(over.size(), 1u) << "phrase at " << phrase.begin * 0.01 << " s";
        const Utterance& u = over.front();
        EXPECT_LE(u.firstFrame, phrase.begin) << "phrase at " << phrase.begin * 0.01 << " s";
        EXPECT_GE(u.endFrame, phrase.end - kFaintEndFrames) << "phrase at " << phrase.begin * 0.01 << " s";
        for (const Span& other : session.phrases)
            if (&other != &phrase) {
                EXPECT_FALSE(u.firstFrame < other.end && u.endFrame > other.begin)
                    << "phrase at " << phrase.begin * 0.01 << " s runs into the one at "
                    << other.begin * 0.01;
            }
    }
}

constexpr double kHardSnrDb = 10.0;

INSTANTIATE_TEST_SUITE_P(
    Backgrounds, EndpointerBackgrounds,
    ::testing::Values(BackgroundCase{"QuietRoom", [](const std::vector<int16_t>& a) { return a; }},
                      // Several people talking nearby, all the time.
                      BackgroundCase{"Babble",
                                     [](const std::vector<int16_t>& a) {
                                         return mixAtSnr(a, babble(a.size()), kHardSnrDb);
                                     }},
                      BackgroundCase{"PinkNoise",
                                     [](const std::vector<int16_t>& a) {
                                         return mixAtSnr(a, soxNoise("pinknoise", a.size()), kHardSnrDb);
                                     }}),
    [](const ::testing::TestParamInfo<BackgroundCase>& info) { return std::string(info.param.name); });

// A quiet speaker far from a microphone turned down: the speech and the room's noise both 38 dB lower
// (speech peaks near -41 dBFS, the room near -68 dBFS), in a room whose noise sits 12 dB under the
// speech. Speech is told from the room by how far it stands above it, so the same utterances are found,
// with the same edges.
TEST(EndpointerLevels, AQuieterRoomGivesTheSameUtterances) {
    constexpr double kRoomSnrDb = 12.0;
    constexpr double kQuieterDb = 38.0;
    constexpr int64_t kEdgeToleranceFrames = 2;
    const Session session =
        commandSession({{"serial number"}, {"exit"}, {"open", "mail"}, {"show desktop"}}, 0.2, 1.4);
    const std::vector<int16_t> room =
        mixAtSnr(session.audio, soxNoise(QStringLiteral("pinknoise"), session.audio.size()), kRoomSnrDb);
    const std::vector<int16_t> quieter =
        withSoxEffects(room, {QStringLiteral("vol"), QStringLiteral("-%1dB").arg(kQuieterDb)});

    const std::vector<Utterance> normal = utterances(room), quiet = utterances(quieter);
    ASSERT_EQ(normal.size(), session.phrases.size());
    ASSERT_EQ(quiet.size(), normal.size());
    for (size_t i = 0; i < normal.size(); ++i) {
        EXPECT_NEAR(quiet[i].speechBegin, normal[i].speechBegin, kEdgeToleranceFrames) << "utterance " << i;
        EXPECT_NEAR(quiet[i].speechEnd, normal[i].speechEnd, kEdgeToleranceFrames) << "utterance " << i;
    }
}

// Energies of frames, in dB of the speech band: runs of (frames, level).
std::vector<double> levels(const std::vector<std::pair<int, double>>& runs) {
    std::vector<double> out;
    for (const auto& [frames, level] : runs)
        out.insert(out.end(), static_cast<size_t>(frames), level);
    return out;
}

struct ForegroundCase {
    const char* name;
    std::vector<double> energies;
    std::optional<std::pair<int, int>> stretch; // first and end frame, none when nothing stands out
};

class Foreground : public ::testing::TestWithParam<ForegroundCase> {};

TEST_P(Foreground, FindsTheVoiceThatStandsOut) {
    const std::optional<LoudStretch> found = foregroundSpeech(GetParam().energies);
    ASSERT_EQ(found.has_value(), GetParam().stretch.has_value());
    if (found) {
        EXPECT_EQ(found->first, GetParam().stretch->first);
        EXPECT_EQ(found->end, GetParam().stretch->second);
    }
}

// Talk at 40-44 dB, a command at 55 dB: frames within 10 dB of the loudest count.
INSTANTIATE_TEST_SUITE_P(
    Cases, Foreground,
    ::testing::Values(
        ForegroundCase{"CommandInTalk", levels({{100, 42}, {60, 55}, {100, 44}}), std::pair{100, 160}},
        // The softer sounds between a command's words (a stop, a fricative) are part of it ...
        ForegroundCase{"WordsBridged", levels({{100, 42}, {30, 55}, {20, 40}, {30, 53}, {100, 42}}),
                       std::pair{100, 180}},
        // ... but not talk that goes on longer between two loud stretches: the louder one counts.
        ForegroundCase{"LoudestOfTwo", levels({{100, 42}, {30, 55}, {60, 42}, {30, 54}, {100, 42}}),
                       std::pair{100, 130}},
        // One voice said it all: its quieter syllables are still within reach of its loudest.
        ForegroundCase{"OneVoice", levels({{40, 50}, {30, 55}, {40, 48}, {30, 52}}), std::nullopt},
        // A command with a softer word after it, or at the start of a sentence, is one voice.
        ForegroundCase{"SofterWordAfter", levels({{60, 55}, {50, 43}}), std::nullopt},
        ForegroundCase{"SofterWordsBefore", levels({{50, 43}, {60, 55}}), std::nullopt},
        // A click is no word.
        ForegroundCase{"Click", levels({{100, 42}, {5, 60}, {100, 42}}), std::nullopt},
        ForegroundCase{"Nothing", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<ForegroundCase>& info) { return std::string(info.param.name); });

} // namespace
