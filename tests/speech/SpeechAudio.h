#pragma once

// Real speech for the recognizer's tests: espeak-ng speaks at test time, and the audio is laid out the way
// a microphone would deliver it, with quiet, slightly noisy gaps around each phrase.

#include "AudioFormat.h"
#include "ChildProcess.h"
#include "WavFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvane::speech::testing {

// espeak-ng's own speed, in words per minute.
constexpr int kEspeakWordsPerMinute = 175;

// A voice of flite's, "flite:slt", instead of espeak-ng's: one whose lone "exit" the speech model hears.
inline const QString kFlitePrefix = QStringLiteral("flite:");

// The text said by espeak-ng's voice, or by flite's (kFlitePrefix, at its own speed).
inline std::vector<int16_t> speak(const QString& text, const QString& voice = QStringLiteral("en-us"),
                                  int wordsPerMinute = kEspeakWordsPerMinute) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    const bool flite = voice.startsWith(kFlitePrefix);
    const QStringList arguments = flite
                                      ? QStringList{QStringLiteral("-voice"), voice.mid(kFlitePrefix.size()),
                                                    QStringLiteral("-t"),     text,
                                                    QStringLiteral("-o"),     path}
                                      : QStringList{QStringLiteral("-v"),
                                                    voice,
                                                    QStringLiteral("-s"),
                                                    QString::number(wordsPerMinute),
                                                    QStringLiteral("-w"),
                                                    path,
                                                    text};
    if (runProcess(flite ? QStringLiteral("flite") : QStringLiteral("espeak-ng"), arguments) != 0)
        throw std::runtime_error("the synthesizer failed for: " + text.toStdString());
    return readWavFile(path.toStdString()).samples;
}

// The noise of a quiet room, as a real microphone gives it (standard deviation in sample units).
constexpr double kQuietRoomLevel = 20.0;

// A quiet room; `level` 0 gives the digital zeros of a virtual microphone.
inline void appendQuiet(std::vector<int16_t>& audio, double seconds, double level = kQuietRoomLevel) {
    std::mt19937 random(static_cast<unsigned>(audio.size()) + 1);
    std::normal_distribution<double> noise(0.0, std::max(level, 1e-9));
    const auto n = static_cast<size_t>(seconds * kSampleRate);
    for (size_t i = 0; i < n; ++i)
        audio.push_back(level > 0 ? static_cast<int16_t>(noise(random)) : int16_t{0});
}

// The phrases one after another, each with quiet before it, and quiet at the end.
inline std::vector<int16_t> session(const std::vector<QString>& phrases,
                                    const QString& voice = QStringLiteral("en-us"), double gapSeconds = 1.2,
                                    double quietLevel = kQuietRoomLevel,
                                    int wordsPerMinute = kEspeakWordsPerMinute) {
    std::vector<int16_t> audio;
    for (const QString& phrase : phrases) {
        appendQuiet(audio, gapSeconds, quietLevel);
        const std::vector<int16_t> spoken = speak(phrase, voice, wordsPerMinute);
        audio.insert(audio.end(), spoken.begin(), spoken.end());
    }
    appendQuiet(audio, gapSeconds, quietLevel);
    return audio;
}

inline void writeWav(const QString& path, const std::vector<int16_t>& samples, int rate = kSampleRate,
                     int channels = 1) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    const auto put32 = [&](uint32_t v) {
        const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                           char((v >> 24) & 0xff)};
        file.write(b, 4);
    };
    const auto put16 = [&](uint16_t v) {
        const char b[2] = {char(v & 0xff), char((v >> 8) & 0xff)};
        file.write(b, 2);
    };
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    file.write("RIFF", 4);
    put32(36 + bytes);
    file.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<uint16_t>(channels));
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate * channels * 2));
    put16(static_cast<uint16_t>(channels * 2));
    put16(16);
    file.write("data", 4);
    put32(bytes);
    for (const int16_t s : samples)
        put16(static_cast<uint16_t>(s));
}

// The audio run through sox with the given effects (a room's reverberation, say).
inline std::vector<int16_t> withSoxEffects(const std::vector<int16_t>& audio, const QStringList& effects) {
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.wav")), out = dir.filePath(QStringLiteral("out.wav"));
    writeWav(in, audio);
    QProcess sox;
    // -R: sox dithers its 16-bit output with noise seeded anew every run; seeded alike, the same audio
    // comes out every time, so that a verdict near a limit does not change from run to run.
    sox.start(QStringLiteral("sox"), QStringList{QStringLiteral("-R"), in, out} + effects);
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        throw std::runtime_error("sox failed: " + sox.readAllStandardError().toStdString());
    return readWavFile(out.toStdString()).samples;
}

// Noise as sox makes it ("whitenoise", "pinknoise", "brownnoise"), as long as the audio.
inline std::vector<double> soxNoise(const QString& kind, size_t samples) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("noise.wav"));
    QProcess sox;
    // -R: the same noise every run, so that a test's verdict does not change from run to run.
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(kSampleRate),
               QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("1"), out,
               QStringLiteral("synth"), QString::number(static_cast<double>(samples) / kSampleRate + 0.1),
               kind});
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        throw std::runtime_error("sox failed: " + sox.readAllStandardError().toStdString());
    const std::vector<int16_t> noise = readWavFile(out.toStdString()).samples;
    return std::vector<double>(noise.begin(),
                               noise.begin() + static_cast<ptrdiff_t>(std::min(samples, noise.size())));
}

// A passage of everyday talk.
inline const QString kTalkPassage = QStringLiteral(
    "well I told her the meeting moved to thursday, but nobody wrote it down. the car needs new tyres "
    "before winter, and the garage is closed on mondays. did you see the match last night? they scored "
    "twice in the last ten minutes. we could take the train instead, it is cheaper and you can read.");

// One voice reading the passage over and over, from `startShare` of its length on, added to `mix`.
inline void addTalk(std::vector<double>& mix, const QString& voice, double startShare = 0.0) {
    const std::vector<int16_t> talk = speak(kTalkPassage, voice);
    const auto start = static_cast<size_t>(static_cast<double>(talk.size()) * startShare);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] += talk[(start + i) % talk.size()];
}

// Several people talking at once, as long as `samples`: each voice reads the passage from its own place on,
// over and over, so that the talk never pauses as one voice does between sentences.
inline std::vector<double> babble(size_t samples) {
    const QStringList voices{QStringLiteral("en-us"), QStringLiteral("en-gb"), QStringLiteral("en-us+f3"),
                             QStringLiteral("en-gb-scotland"), QStringLiteral("en-029+f2")};
    std::vector<double> mix(samples, 0.0);
    for (qsizetype v = 0; v < voices.size(); ++v)
        addTalk(mix, voices[v], static_cast<double>(v) / static_cast<double>(voices.size()));
    return mix;
}

// Adds the noise so that the speech (the loud parts of the audio) stands `snrDb` above it.
inline std::vector<int16_t> mixAtSnr(const std::vector<int16_t>& speech, const std::vector<double>& noise,
                                     double snrDb) {
    constexpr int16_t kSpeechLevel = 300; // samples louder than this are speech, not the quiet between
    double speechPower = 0, noisePower = 0;
    size_t speechSamples = 0;
    for (const int16_t s : speech)
        if (std::abs(s) > kSpeechLevel) {
            speechPower += static_cast<double>(s) * s;
            ++speechSamples;
        }
    for (const double n : noise)
        noisePower += n * n;
    const double gain =
        std::sqrt(speechPower / std::max<size_t>(speechSamples, 1) /
                  (noisePower / std::max<size_t>(noise.size(), 1)) / std::pow(10.0, snrDb / 10));
    std::vector<int16_t> mixed(speech.size());
    for (size_t i = 0; i < speech.size(); ++i)
        mixed[i] = static_cast<int16_t>(
            std::clamp(speech[i] + gain * (i < noise.size() ? noise[i] : 0.0), -32768.0, 32767.0));
    return mixed;
}

inline QString writeText(const QDir& dir, const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

} // namespace orvane::speech::testing
