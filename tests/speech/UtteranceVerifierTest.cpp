#include "UtteranceVerifier.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace orvane::speech;

namespace {

// A two-word command of eight phones, said at a normal pace over most of the utterance, with a margin
// well above what the operating point asks.
UtteranceEvidence plainCommand() {
    UtteranceEvidence e;
    e.command = 0;
    e.words = 2;
    e.phones = 8;
    e.frames = 80;
    e.speechFrames = 85;
    e.margin = 5;
    e.rateSpread = 1.2;
    return e;
}

struct VerifierCase {
    const char* name;
    UtteranceEvidence evidence;
    bool reportedAt99;
};

void PrintTo(const VerifierCase& c, std::ostream* out) {
    *out << c.name;
}

class VerifierCases : public ::testing::TestWithParam<VerifierCase> {};

TEST_P(VerifierCases, DecidesAt99AndReportsEverythingAtZero) {
    const VerifierCase& c = GetParam();
    EXPECT_EQ(UtteranceVerifier(99).decide(c.evidence).accepted, c.reportedAt99);
    EXPECT_TRUE(UtteranceVerifier(0).decide(c.evidence).accepted);
    const UtteranceVerifier::Decision decision = UtteranceVerifier(99).decide(c.evidence);
    EXPECT_EQ(decision.confidence >= 99, decision.accepted);
    // The searches for the margin (which also measures the speech outside the command) and the near misses
    // may be spared exactly where even their best result would not get the utterance reported.
    UtteranceEvidence bestUnmeasured = c.evidence;
    bestUnmeasured.margin = 1e9;
    bestUnmeasured.outsideSpeech = 0;
    bestUnmeasured.nearMissGain = 0;
    EXPECT_EQ(UtteranceVerifier(99).worthMeasuringFurther(c.evidence),
              UtteranceVerifier(99).decide(bestUnmeasured).accepted);
    EXPECT_TRUE(UtteranceVerifier(0).worthMeasuringFurther(c.evidence));
}

UtteranceEvidence with(void (*change)(UtteranceEvidence&)) {
    UtteranceEvidence e = plainCommand();
    change(e);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Evidence, VerifierCases,
    ::testing::Values(
        VerifierCase{"PlainCommand", plainCommand(), true},
        VerifierCase{"FarBelowTheGarbagePath", with([](UtteranceEvidence& e) { e.margin = -30; }), false},
        VerifierCase{"InsideALongerSentence", with([](UtteranceEvidence& e) { e.speechFrames = 200; }),
                     false},
        // In a noisy room the endpointer misses a word's soft start and end: the command's words reach
        // into the lead-in and tail, well beyond the loud frames.
        VerifierCase{"WordsReachBeyondTheLoudSpeech", with([](UtteranceEvidence& e) {
                         e.frames = 80;
                         e.speechFrames = 45;
                     }),
                     true},
        VerifierCase{"OneWordStretched", with([](UtteranceEvidence& e) { e.rateSpread = 3.5; }), false},
        // Slow but still a command: 20 frames (200 ms) a phone.
        VerifierCase{"SaidSlowly", with([](UtteranceEvidence& e) {
                         e.frames = 160;
                         e.speechFrames = 165;
                     }),
                     true},
        // A second's quiet pause between the words: the pace is the words' own (counted with the pause,
        // 260 frames would be too slow for eight phones).
        VerifierCase{"PauseBetweenTheWords", with([](UtteranceEvidence& e) {
                         e.frames = 260;
                         e.pauseFrames = 100;
                         e.speechFrames = 265;
                     }),
                     true},
        // A letter said alone and clearly: "V", two phones over 700 ms.
        VerifierCase{"LetterSaidAlone", with([](UtteranceEvidence& e) {
                         e.words = 1;
                         e.phones = 2;
                         e.frames = 70;
                         e.speechFrames = 65;
                     }),
                     true},
        // "exits" for EXIT: the path with the common word fits far better.
        VerifierCase{"ANearMissFitsBetter", with([](UtteranceEvidence& e) {
                         e.words = 1;
                         e.phones = 5;
                         e.nearMissGain = 20;
                     }),
                     false},
        // "shop music" for STOP MUSIC: near misses count in longer commands too.
        VerifierCase{"ANearMissInALongerCommand", with([](UtteranceEvidence& e) { e.nearMissGain = 20; }),
                     false},
        // A word said after the command: garbage fits it far better than silence.
        VerifierCase{"AWordAfterTheCommand", with([](UtteranceEvidence& e) {
                         e.speechFrames = 110;
                         e.outsideSpeech = 1500;
                     }),
                     false},
        // Both words fitted over five seconds of talk.
        VerifierCase{"StretchedOverSecondsOfTalk", with([](UtteranceEvidence& e) {
                         e.frames = 500;
                         e.speechFrames = 540;
                     }),
                     false}),
    [](const ::testing::TestParamInfo<VerifierCase>& info) { return info.param.name; });

TEST(Verifier, NoCommandIsNeverReported) {
    UtteranceEvidence e = plainCommand();
    e.command = -1;
    EXPECT_FALSE(UtteranceVerifier(0).decide(e).accepted);
}

} // namespace
