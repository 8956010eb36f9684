// orvane-hear [--threshold N] [--settings] [--embedding-scores [--embedding-models DIR]] COMMANDS_FILE
//             [AUDIO_FILE]
//
// Runs the program's recognizer on an audio file as if it came from the microphone and prints one line per
// phrase event: start, end and decision time in seconds from the start of the file, and the phrase.
// --threshold sets the rejection setting (0..100); without it the program's own applies. --settings first
// prints every stage's settings in force, a "stage.name = value" a line; the audio file may then be left out.
// ORVANE_HEAR_TRACE=1 in the environment also prints every utterance's evidence to standard error.
// --embedding-scores also prints, to standard error, what the speech embedding (not yet part of the
// recognizer) makes of every utterance: each command's score, best first. Its models are read from the
// program's data folder, or from DIR.
#include "AudioFormat.h"
#include "CommandFile.h"
#include "CommandScorer.h"
#include "RecognitionPipeline.h"
#include "WavFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

using namespace orvane::speech;

namespace {
double seconds(int64_t samples) {
    return static_cast<double>(samples) / kSampleRate;
}

// A whole number from 0 to 100, nothing else: a typo must not silently become another setting.
std::optional<int> parseSetting(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > 100)
        return std::nullopt;
    return static_cast<int>(value);
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--threshold N] [--settings] [--embedding-scores [--embedding-models DIR]]\n"
                 "       COMMANDS_FILE [AUDIO_FILE]\n"
                 "  AUDIO_FILE: WAV (any sample format), FLAC or Ogg; any channels and common rate\n"
                 "  --threshold N: rejection setting 0..100 (default %d, as in the program)\n"
                 "  --settings: print every stage's settings in force first (then AUDIO_FILE is optional)\n"
                 "  --embedding-scores: print the speech embedding's scores of every utterance\n"
                 "  --embedding-models DIR: its models' folder (default %s)\n",
                 program, kOperatingPoint, installedModelFolder().c_str());
    return 2;
}

// The speech embedding's opinion of every utterance the recognizer traces, from the audio heard so far.
class EmbeddingScores {
public:
    EmbeddingScores(const QString& commandFile, const std::string& modelFolder) {
        const QByteArray bytes = readCommandFile(commandFile);
        for (const CommandFileLine& line : splitCommandFile(bytes))
            if (isCommandLine(line.text))
                commands_.push_back(commandText(line.text).toStdString());
        EmbeddingConfig config;
        config.modelFolder = modelFolder;
        embedding_ = std::make_unique<SpeechEmbedding>(config);
        scorer_ = std::make_unique<CommandScorer>(*embedding_, commands_, bytes.toStdString());
        std::fprintf(stderr, "embedding: references of %zu commands %s%s\n", commands_.size(),
                     scorer_->referencesFromCache() ? "read from the cache" : "made",
                     scorer_->cacheProblem().empty()
                         ? ""
                         : (" (not cached: " + scorer_->cacheProblem() + ")").c_str());
    }

    void hear(std::span<const int16_t> samples) {
        audio_.insert(audio_.end(), samples.begin(), samples.end());
        if (audio_.size() > kKeptSamples) {
            const size_t drop = audio_.size() - kKeptSamples;
            audio_.erase(audio_.begin(), audio_.begin() + static_cast<long>(drop));
            firstSample_ += static_cast<int64_t>(drop);
        }
    }

    void print(const UtteranceTrace& t) {
        if (t.beginSample < firstSample_ || t.endSample <= t.beginSample)
            return;
        const auto begin = static_cast<size_t>(t.beginSample - firstSample_);
        const auto end = std::min(audio_.size(), static_cast<size_t>(t.endSample - firstSample_));
        const std::vector<int16_t> utterance(audio_.begin() + static_cast<long>(begin),
                                             audio_.begin() + static_cast<long>(end));
        std::fprintf(stderr, "embedding\t%.3f\t%.3f", seconds(t.beginSample), seconds(t.endSample));
        for (const CommandScorer::Score& s : scorer_->score(utterance))
            std::fprintf(stderr, "\t%s=%.3f", commands_[static_cast<size_t>(s.command)].c_str(), s.score);
        std::fprintf(stderr, "\n");
    }

private:
    // Utterances are at most a few seconds long and traced soon after they end.
    static constexpr size_t kKeptSamples = 30 * kSampleRate;
    std::vector<std::string> commands_;
    std::unique_ptr<SpeechEmbedding> embedding_;
    std::unique_ptr<CommandScorer> scorer_;
    std::deque<int16_t> audio_;
    int64_t firstSample_ = 0;
};
} // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "orvane-hear";
    // The program sets the operating point at start-up; so does its twin unless told otherwise.
    int setting = kOperatingPoint;
    int arg = 1;
    if (arg < argc && (std::strcmp(argv[arg], "--help") == 0 || std::strcmp(argv[arg], "-h") == 0)) {
        usage(program);
        return 0;
    }
    bool embeddingScores = false;
    bool printSettings = false;
    std::string modelFolder = installedModelFolder();
    while (arg < argc && std::strncmp(argv[arg], "--", 2) == 0) {
        if (std::strcmp(argv[arg], "--threshold") == 0) {
            const std::optional<int> parsed = arg + 1 < argc ? parseSetting(argv[arg + 1]) : std::nullopt;
            if (!parsed) {
                std::fprintf(stderr, "%s: --threshold needs a whole number from 0 to 100\n", program);
                return 2;
            }
            setting = *parsed;
            arg += 2;
        } else if (std::strcmp(argv[arg], "--settings") == 0) {
            printSettings = true;
            arg += 1;
        } else if (std::strcmp(argv[arg], "--embedding-scores") == 0) {
            embeddingScores = true;
            arg += 1;
        } else if (std::strcmp(argv[arg], "--embedding-models") == 0 && arg + 1 < argc) {
            modelFolder = argv[arg + 1];
            arg += 2;
        } else {
            return usage(program);
        }
    }
    const int files = argc - arg;
    if (files != 2 && !(printSettings && files == 1))
        return usage(program);
    try {
        RecognitionPipeline pipeline(QString::fromLocal8Bit(argv[arg]), setting);
        if (printSettings)
            std::fputs(pipeline.settingsText().c_str(), stdout);
        if (files == 1)
            return 0;
        AudioFileReader audio(argv[arg + 1]);
        const std::unique_ptr<EmbeddingScores> scores =
            embeddingScores
                ? std::make_unique<EmbeddingScores>(QString::fromLocal8Bit(argv[arg]), modelFolder)
                : nullptr;
        const char* traceVariable = std::getenv("ORVANE_HEAR_TRACE");
        const bool trace = traceVariable && *traceVariable && *traceVariable != '0';
        if (trace || scores) {
            pipeline.setTraceHandler([trace, &scores](const UtteranceTrace& t) {
                if (scores)
                    scores->print(t);
                if (!trace)
                    return;
                std::fprintf(
                    stderr,
                    "%.3f\t%.3f\t%s\tmargin=%.3f\tconfidence=%d\twords=%d\tphones=%d\tframes=%d\t"
                    "pause=%d\tspeech=%d\tworst=%.2f\tspan=%.2f\toutside=%.0f\tinside=%.0f\tnear=%.3f\t"
                    "spread=%.2f\tcmdscore=%.0f\tgarbscore=%.0f\tsnr=%.1f\theard=[%s]\tgarbage=[%s]\t"
                    "nearmiss=[%s]\n",
                    seconds(t.beginSample), seconds(t.endSample), t.decision.accepted ? "accept" : "reject",
                    t.evidence.margin, t.decision.confidence, t.evidence.words, t.evidence.phones,
                    t.evidence.frames, t.evidence.pauseFrames, t.evidence.speechFrames,
                    t.evidence.worstWordMargin, t.evidence.spanMargin, t.evidence.outsideSpeech,
                    t.evidence.insideSpeech, t.evidence.nearMissGain, t.evidence.rateSpread,
                    t.evidence.commandScore, t.evidence.garbageScore, t.evidence.speechOverRoomDb,
                    t.words.c_str(), t.garbageWords.c_str(), t.nearMissWords.c_str());
            });
        }
        const auto print = [](const std::vector<RecognizedPhrase>& phrases) {
            for (const RecognizedPhrase& p : phrases) {
                const QByteArray text = p.text.toUtf8();
                std::printf("%.3f\t%.3f\t%.3f\t%s\n", seconds(p.beginSample), seconds(p.endSample),
                            seconds(p.decidedSample), text.constData());
                std::fflush(stdout);
            }
        };
        // Read in blocks, so that memory stays flat however long the recording, and fed in small chunks, the
        // way capture delivers it.
        constexpr size_t kChunk = 320;
        std::vector<int16_t> block;
        for (audio.read(block); !block.empty(); audio.read(block)) {
            for (size_t i = 0; i < block.size(); i += kChunk) {
                const size_t n = std::min(kChunk, block.size() - i);
                const std::span<const int16_t> chunk(block.data() + i, n);
                if (scores)
                    scores->hear(chunk);
                print(pipeline.process(chunk));
            }
        }
        print(pipeline.finish());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-hear: %s\n", e.what());
        return 1;
    }
}
