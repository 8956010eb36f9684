// orvane-hear COMMANDS_FILE AUDIO_FILE
//
// Runs the program's recognizer on a WAV file as if it came from the microphone and prints one line per
// phrase event: start, end and decision time in seconds from the start of the file, and the phrase.
// ORVANE_HEAR_TRACE=1 in the environment also prints every utterance's evidence to standard error.
#include "RecognitionPipeline.h"
#include "SpeechRecognizer.h"
#include "WavFile.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace orvane::speech;

namespace {
double seconds(int64_t samples) {
    return static_cast<double>(samples) / RecognitionPipeline::kSampleRate;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s COMMANDS_FILE AUDIO_FILE\n"
                     "  AUDIO_FILE: WAV, 16-bit PCM, mono or stereo, any common rate\n",
                     argc > 0 ? argv[0] : "orvane-hear");
        return 2;
    }
    try {
        const RecognizerSetup setup = prepareRecognizer(QString::fromLocal8Bit(argv[1]));
        const WavAudio audio = readWavFile(argv[2]);
        // The program sets 99 at start-up; so does its twin.
        RecognitionPipeline pipeline(setup, 99);
        const char* traceVariable = std::getenv("ORVANE_HEAR_TRACE");
        if (traceVariable && *traceVariable && *traceVariable != '0') {
            pipeline.setTraceHandler([](const UtteranceTrace& t) {
                std::fprintf(stderr,
                             "%.3f\t%.3f\t%s\tmargin=%.3f\tconfidence=%d\twords=%d\tphones=%d\tframes=%d\t"
                             "heard=[%s]\tgarbage=[%s]\n",
                             seconds(t.beginSample), seconds(t.endSample),
                             t.decision.accepted ? "accept" : "reject", t.evidence.margin,
                             t.decision.confidence, t.evidence.words, t.evidence.phones, t.evidence.frames,
                             t.words.c_str(), t.garbageWords.c_str());
            });
        }
        const auto print = [&](const RecognizedPhrase& p) {
            const QByteArray text = pipeline.grammar().commands[static_cast<size_t>(p.command)].text.toUtf8();
            std::printf("%.3f\t%.3f\t%.3f\t%s\n", seconds(p.beginSample), seconds(p.endSample),
                        seconds(p.decidedSample), text.constData());
            std::fflush(stdout);
        };
        // Fed in small chunks, the way capture delivers it.
        constexpr size_t kChunk = 320;
        for (size_t i = 0; i < audio.samples.size(); i += kChunk) {
            const size_t n = std::min(kChunk, audio.samples.size() - i);
            pipeline.process(std::span<const int16_t>(audio.samples.data() + i, n), print);
        }
        pipeline.finish(print);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-hear: %s\n", e.what());
        return 1;
    }
}
