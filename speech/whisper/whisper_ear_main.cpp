// orvane-whisper-ear MODEL_FOLDER COMMANDS_FILE AUDIO_FILE...
//
// Hears each audio file as one utterance with the neural ear and prints what it made of it: the free
// transcript, the likeliest command, its margin over the transcript, Whisper's no-speech probability and
// the wall time taken. For trying the ear by hand; the recognizer's own decisions are orvane-hear's.
#include "CommandFile.h"
#include "WavFile.h"
#include "WhisperEar.h"

#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

using namespace orvane::speech;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODEL_FOLDER COMMANDS_FILE AUDIO_FILE...\n", argv[0]);
        return 2;
    }
    try {
        std::vector<QString> commands;
        for (const CommandFileLine& line : splitCommandFile(readCommandFile(QString::fromLocal8Bit(argv[2]))))
            if (isCommandLine(line.text))
                commands.push_back(commandText(line.text));
        const auto loadStart = std::chrono::steady_clock::now();
        WhisperSettings settings;
        if (const char* overrides = std::getenv("ORVANE_WHISPER")) // name=value,name=value
            for (const QString& pair :
                 QString::fromLocal8Bit(overrides).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QStringList parts = pair.split(QLatin1Char('='));
                if (parts.size() != 2 || !settings.Set(parts[0].toStdString(), parts[1].toStdString()))
                    throw std::runtime_error("no such setting: " + pair.toStdString());
            }
        WhisperEar ear(WhisperModelFiles::inFolder(argv[1]), commands, settings);
        const auto loaded = std::chrono::steady_clock::now();
        std::printf("loaded in %.3f s\n", std::chrono::duration<double>(loaded - loadStart).count());
        for (int i = 3; i < argc; ++i) {
            const WavAudio audio = readWavFile(argv[i]);
            const auto start = std::chrono::steady_clock::now();
            const WhisperHearing hearing = ear.hear(audio.samples);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%s\t\"%s\"\tbest=%s\tmargin=%.2f\tnospeech=%.2f\t%.3f s\n", argv[i],
                        hearing.transcript.c_str(),
                        hearing.best < 0 ? "-"
                                         : commands[static_cast<size_t>(hearing.best)].toUtf8().constData(),
                        hearing.margin(), hearing.noSpeech, took);
        }
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
