// Audio files are read in blocks and resampled on the way: what comes out must be the file's sound, with
// nothing lost, repeated or shifted where one block ends and the next begins.
#include "SpeechAudio.h"

#include <gmock/gmock.h>

#include <cmath>
#include <numbers>

using namespace orvane::speech;
using namespace orvane::speech::testing;

namespace {

constexpr double kToneHz = 440.0;
constexpr double kAmplitude = 10000.0;

double tone(double seconds) {
    return kAmplitude * std::sin(2 * std::numbers::pi * kToneHz * seconds);
}

struct Layout {
    int rate;
    int channels;
};

class AudioFileLayouts : public ::testing::TestWithParam<Layout> {};

// Seconds of a tone, long enough for dozens of blocks, come out as the same tone at 16 kHz.
TEST_P(AudioFileLayouts, AToneComesOutWhole) {
    const Layout layout = GetParam();
    constexpr double kSeconds = 6.0;
    const auto frames = static_cast<size_t>(kSeconds * layout.rate);
    std::vector<int16_t> samples;
    for (size_t i = 0; i < frames; ++i)
        samples.insert(samples.end(), static_cast<size_t>(layout.channels),
                       static_cast<int16_t>(std::lround(tone(static_cast<double>(i) / layout.rate))));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    writeWav(path, samples, layout.rate, layout.channels);

    const WavAudio audio = readWavFile(path.toStdString());
    EXPECT_EQ(audio.sourceRate, layout.rate);
    EXPECT_EQ(audio.sourceChannels, layout.channels);
    const double expectedLength = kSeconds * kSampleRate;
    EXPECT_NEAR(static_cast<double>(audio.samples.size()), expectedLength, 2.0);
    // The converter's filter rings at the very ends of the file only.
    constexpr size_t kEdge = 200;
    constexpr double kTolerance = 0.005 * kAmplitude;
    double worst = 0;
    for (size_t i = kEdge; i + kEdge < audio.samples.size(); ++i)
        worst = std::max(worst, std::abs(audio.samples[i] - tone(static_cast<double>(i) / kSampleRate)));
    EXPECT_LT(worst, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AudioFileLayouts,
                         ::testing::Values(Layout{kSampleRate, 1}, Layout{44100, 2}, Layout{22050, 1},
                                           Layout{8000, 1}, Layout{48000, 6}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz" +
                                    std::to_string(info.param.channels) + "ch";
                         });

} // namespace
