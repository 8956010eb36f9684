/*
 * Speech is mixed with a background, cut into frames and run through a Denoiser and an Endpointer,
 * and the final state of the suppression is compared with the one expected for that background.
 * The two objects depend on each other: the denoiser is told whether an utterance is under way,
 * and its result can make the endpointer relearn the noise. Each parameter brings its own mixing
 * function, so one test body serves all rooms.
 */
#include "SpeechAudio.h"

#include "Denoiser.h"
#include "Endpointer.h"

#include <functional>

#include <gtest/gtest.h>

using namespace orvane::speech;
using namespace orvane::speech::testing;

namespace {

// Which rooms have their noise suppressed: the audio of a few commands goes through the suppression the
// way the recognizer feeds it, and what counts is whether it is on at the end.
struct RoomCase {
    const char* name;
    std::function<std::vector<int16_t>(const std::vector<int16_t>&)> room;
    bool suppressed;
};

// Taken by value because process() gets a writable view of the samples. A last piece shorter than
// a frame is left out, and audio shorter than one frame yields the state of a fresh denoiser.
bool suppressedAfter(std::vector<int16_t> audio) {
    Denoiser denoiser;
    Endpointer endpointer;
    constexpr size_t kFrame = Endpointer::kFrameSamples;
    for (size_t at = 0; at + kFrame <= audio.size(); at += kFrame) {
        const std::span<int16_t> frame(audio.data() + at, kFrame);
        // inUtterance() reflects the frames before this one, since this frame is pushed only
        // afterwards. Relearning must also precede that push, or the frame would be judged against
        // the old noise estimate.
        if (denoiser.process(frame, endpointer.inUtterance()))
            endpointer.relearnNoise();
        endpointer.push(frame);
    }
    return denoiser.active();
}

class DenoiserRooms : public ::testing::TestWithParam<RoomCase> {};

TEST_P(DenoiserRooms, SuppressesOnlyASteadyNoiseCloseUnderTheSpeech) {
    const std::vector<int16_t> spoken = session({"serial number", "play music", "open mail", "stop music"});
    EXPECT_EQ(suppressedAfter(GetParam().room(spoken)), GetParam().suppressed);
}

// In amplitude, 10 dB puts the noise at about a third of the speech, 35 dB at about 1/56.
constexpr double kCloseSnrDb = 10.0;
constexpr double kFarSnrDb = 35.0;

INSTANTIATE_TEST_SUITE_P(
    Rooms, DenoiserRooms,
    ::testing::Values(RoomCase{"QuietRoom", [](const std::vector<int16_t>& a) { return a; }, false},
                      RoomCase{"WhiteNoiseClose",
                               [](const std::vector<int16_t>& a) {
                                   return mixAtSnr(a, soxNoise("whitenoise", a.size()), kCloseSnrDb);
                               },
                               true},
                      RoomCase{"PinkNoiseClose",
                               [](const std::vector<int16_t>& a) {
                                   return mixAtSnr(a, soxNoise("pinknoise", a.size()), kCloseSnrDb);
                               },
                               true},
                      RoomCase{"PinkNoiseFarUnder",
                               [](const std::vector<int16_t>& a) {
                                   return mixAtSnr(a, soxNoise("pinknoise", a.size()), kFarSnrDb);
                               },
                               false},
                      // Talk rises and falls: suppression would garble the words it is mistaken for.
                      RoomCase{"OtherPeopleTalking",
                               [](const std::vector<int16_t>& a) {
                                   // Same ratio as the close noises, so loudness alone cannot
                                   // explain the different verdict.
                                   return mixAtSnr(a, babble(a.size()), kCloseSnrDb);
                               },
                               false}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

} // namespace
