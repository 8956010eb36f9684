// orvane-hear [--threshold N] [--settings] [--model NAME] [--model-folder DIR] [--set STAGE.NAME=VALUE]...
//             COMMANDS_FILE [AUDIO_FILE]
// orvane-hear [--threshold N] [--model NAME] [--set STAGE.NAME=VALUE]... --replay TRACE_FILE
// orvane-hear --fetch-model [--model NAME] [--quiet]
//
// Runs the program's recognizer on an audio file as if it came from the microphone and prints one line per
// phrase event: start, end and decision time in seconds from the start of the file, and the phrase.
// --threshold sets the rejection setting (0..100); without it the program's own applies. --settings first
// prints every stage's settings in force, a "stage.name = value" a line; the audio file may then be left out.
// ORVANE_HEAR_TRACE=1 in the environment also prints every utterance's evidence to standard error, and how
// long its hearing took (hear_ms wall-clock, hear_cpu_ms the hearing thread's CPU).
// --replay decides the utterances of such a trace again, by the model family's decision as it is built
// now, without hearing them again: one line per utterance, its verdict at the setting.
// The recognizer hears with the model store's model (the command file's [Model], or the default; --model
// NAME for the run instead, and for --replay the family of that model), or with that model's files (as the
// hub names them) in DIR given --model-folder; --set changes one setting for the run, named as --settings
// prints it.
// --fetch-model gets the speech model NAME (the default one without --model) into the model store as the
// program does on its first start, with a progress bar on a terminal (none with --quiet), and prints the
// folder that holds it.
#include "AudioFormat.h"
#include "Cancellation.h"
#include "ModelStore.h"
#include "ModelStoreError.h"
#include "RecognitionPipeline.h"
#include "RecognitionSetting.h"
#include "RecognizerConfig.h"
#include "RecognizerFactory.h"
#include "TraceLine.h"
#include "WavFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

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
    std::fprintf(
        stderr,
        "usage: %s [--threshold N] [--settings] [--model NAME] [--model-folder DIR]\n"
        "       [--set STAGE.NAME=VALUE]... COMMANDS_FILE [AUDIO_FILE]\n"
        "       %s [--threshold N] [--model NAME] [--set STAGE.NAME=VALUE]... --replay TRACE_FILE\n"
        "       %s --fetch-model [--model NAME] [--quiet]\n"
        "  AUDIO_FILE: WAV (any sample format), FLAC or Ogg; any channels and common rate\n"
        "  --threshold N: rejection setting 0..100 (default %d, as in the program)\n"
        "  --settings: print every stage's settings in force first (then AUDIO_FILE is optional)\n"
        "  --replay TRACE_FILE: decide again the utterances that ORVANE_HEAR_TRACE=1 printed\n"
        "  --model-folder DIR: the speech model's files (as the hub names them) from DIR, not the store\n"
        "  --set STAGE.NAME=VALUE: change one setting, named as --settings prints it\n"
        "  --fetch-model: get the speech model into the model store, print its folder (a folder a line)\n"
        "  --model NAME: that model (%s; default %s), not the command file's\n"
        "  --quiet: no progress bar\n",
        program, program, program, kDefaultSetting, modelNames(pinnedModels()).c_str(),
        std::string(kDefaultModel).c_str());
    return 2;
}

// A progress bar, to be drawn again in place: "base.en [######------]  52 % 151 MB of 290 MB".
std::string progressBar(const FetchProgress& progress) {
    constexpr int kBarWidth = 30;
    const std::uint64_t total = std::max<std::uint64_t>(progress.bytesTotal, 1);
    const int filled = static_cast<int>(progress.bytesDone * kBarWidth / total);
    const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                            std::string(static_cast<size_t>(kBarWidth - filled), '-');
    const std::string step = progress.step == FetchProgress::Step::Checking
                                 ? "checking"
                                 : megabytes(progress.bytesDone) + " of " + megabytes(progress.bytesTotal);
    char line[256];
    std::snprintf(line, sizeof line, "%s [%s] %3d %% %-24s", progress.model->name.c_str(), bar.c_str(),
                  static_cast<int>(progress.bytesDone * 100 / total), step.c_str());
    return line;
}

// The utterances of a trace decided again by the model family's decision at its settings: start, end,
// verdict, confidence, setting, and how the confidence compares with the trace's own (to within the
// printed digits, which the decision never sits on the edge of but for rounding); then the cells the
// family's replay gives of how it decided, if any.
int replay(const char* path, const RecognizerFamily& family) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(std::string("cannot read the trace ") + path + ": " + std::strerror(errno));
    std::string line;
    int number = 0, utterances = 0;
    bool anyLine = false;
    while (std::getline(in, line)) {
        ++number;
        anyLine = anyLine || !line.empty();
        try {
            const std::optional<TracedUtterance> traced = tracedUtterance(line);
            if (!traced)
                continue;
            ++utterances;
            const UtteranceVerdict verdict = family.replay(traced->evidence);
            const int confidence = cellNumber<int>(traced->evidence, "confidence");
            std::string cells;
            for (const TraceCell& cell : verdict.evidence)
                cells += "\t" + cell.key + "=" + cell.value;
            std::printf("%s\t%s\t%s\tconfidence=%d\tsetting=%d\ttraced=%s%s\n", traced->start.c_str(),
                        traced->end.c_str(), verdict.accepted ? "accept" : "reject", verdict.confidence,
                        family.setting(),
                        verdict.confidence == confidence                 ? "same"
                        : std::abs(verdict.confidence - confidence) <= 1 ? "rounding"
                                                                         : "differs",
                        cells.c_str());
        } catch (const SpeechError& error) {
            throw std::runtime_error(std::string(path) + ":" + std::to_string(number) + ": " + error.what());
        }
    }
    if (anyLine && utterances == 0)
        throw std::runtime_error(
            std::string(path) +
            ": no trace line in it (start, end, accept or reject, then key=value cells, as "
            "ORVANE_HEAR_TRACE=1 prints them)");
    return 0;
}

// The model `name`: from the folder given, or the model store's copy as the program gets it, fetched
// quietly if it is not there yet (--fetch-model shows how that goes).
LocatedModel modelOf(const std::string& name, const char* folder, const ModelStoreConfig& store) {
    const PinnedModel* pinned = findModel(pinnedModels(), name);
    if (folder && pinned && !pinned->parts.empty())
        throw std::runtime_error("--model-folder holds one model's files, and " + name +
                                 " hears with several: they come from the model store");
    if (folder)
        return modelFilesIn(name, folder);
    Cancellation never;
    return getModelForProgram(
        store, name, [](const std::string&) {}, never);
}

// The recognizer of the run, timing each hearing for the trace: what a hearing costs in wall-clock time is
// what the speaker waits for after the end of speech, on top of the endpointer's quiet (hear_ms); the CPU
// time of the thread that hears (hear_cpu_ms) is what it would be on a core of its own with one thread.
class TimedRecognizer final : public UtteranceRecognizer {
public:
    explicit TimedRecognizer(std::unique_ptr<UtteranceRecognizer> recognizer)
        : recognizer_(std::move(recognizer)) {}

    UtteranceVerdict hear(std::span<const int16_t> audio) override {
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        UtteranceVerdict verdict = recognizer_->hear(audio);
        const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - wallStart;
        verdict.evidence.push_back({"hear_ms", std::to_string(std::lround(wall.count()))});
        verdict.evidence.push_back({"hear_cpu_ms", std::to_string(std::lround(threadCpuMs() - cpuStart))});
        return verdict;
    }

    void setSetting(int setting) override { recognizer_->setSetting(setting); }

private:
    static double threadCpuMs() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    std::unique_ptr<UtteranceRecognizer> recognizer_;
};

std::vector<QString> commandTexts(const CommandGrammar& grammar) {
    std::vector<QString> texts;
    for (const GrammarCommand& command : grammar.commands)
        texts.push_back(command.text);
    return texts;
}

// orvane-hear --fetch-model [--model NAME] [--quiet]: the arguments after --fetch-model.
int fetchModel(const char* program, int argc, char** argv, int arg) {
    std::string name(kDefaultModel);
    bool quiet = !::isatty(STDERR_FILENO);
    for (; arg < argc; ++arg) {
        if (std::strcmp(argv[arg], "--model") == 0 && arg + 1 < argc)
            name = argv[++arg];
        else if (std::strcmp(argv[arg], "--quiet") == 0)
            quiet = true;
        else
            return usage(program);
    }
    FetchObserver observer;
    bool drawn = false;
    std::string lastDrawn;
    if (!quiet) {
        observer.progress = [&](const FetchProgress& progress) {
            // Drawn only when it changes: a terminal drawing every block received would slow the download.
            const std::string bar = progressBar(progress);
            if (bar != lastDrawn)
                std::fprintf(stderr, "\r%s", bar.c_str());
            lastDrawn = bar;
            drawn = true;
        };
    }
    observer.refused = [&](const std::string& why) {
        std::fprintf(stderr, "%s%s: %s\n", drawn ? "\n" : "", program, why.c_str());
        drawn = false;
    };
    try {
        Cancellation never;
        const LocatedModel model = ModelStore(ModelStoreConfig::FromEnvironment()).get(name, observer, never);
        if (drawn)
            std::fputc('\n', stderr);
        for (const LocatedModel& part : model.parts.empty() ? std::vector<LocatedModel>{model} : model.parts)
            std::printf("%s\n", part.folder.c_str());
        return 0;
    } catch (const ModelStoreError& error) {
        std::fprintf(stderr, "%s%s: %s\n", drawn ? "\n" : "", program, error.what());
        return 1;
    }
}
} // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "orvane-hear";
    int arg = 1;
    if (arg < argc && (std::strcmp(argv[arg], "--help") == 0 || std::strcmp(argv[arg], "-h") == 0)) {
        usage(program);
        return 0;
    }
    if (arg < argc && std::strcmp(argv[arg], "--fetch-model") == 0)
        return fetchModel(program, argc, argv, arg + 1);
    bool printSettings = false;
    const char* replayed = nullptr;
    const char* modelFolder = nullptr;
    const char* modelName = nullptr;
    RecognizerConfig config;
    try {
        config.models = ModelStoreConfig::FromEnvironment();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    while (arg < argc && std::strncmp(argv[arg], "--", 2) == 0) {
        if (std::strcmp(argv[arg], "--threshold") == 0) {
            const std::optional<int> parsed = arg + 1 < argc ? parseSetting(argv[arg + 1]) : std::nullopt;
            if (!parsed) {
                std::fprintf(stderr, "%s: --threshold needs a whole number from 0 to %d\n", program,
                             kStrictestSetting);
                return 2;
            }
            config.setSetting(*parsed);
            arg += 2;
        } else if (std::strcmp(argv[arg], "--replay") == 0 && arg + 1 < argc) {
            replayed = argv[arg + 1];
            arg += 2;
        } else if (std::strcmp(argv[arg], "--settings") == 0) {
            printSettings = true;
            arg += 1;
        } else if ((std::strcmp(argv[arg], "--model-folder") == 0 ||
                    std::strcmp(argv[arg], "--whisper-model") == 0) &&
                   arg + 1 < argc) {
            modelFolder = argv[arg + 1];
            arg += 2;
        } else if (std::strcmp(argv[arg], "--model") == 0 && arg + 1 < argc) {
            modelName = argv[arg + 1];
            arg += 2;
        } else if (std::strcmp(argv[arg], "--set") == 0 && arg + 1 < argc) {
            try {
                config.Set(argv[arg + 1]);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: --set: %s\n", program, e.what());
                return 2;
            }
            arg += 2;
        } else {
            return usage(program);
        }
    }
    const int files = argc - arg;
    if (replayed ? files != 0 : files != 2 && !(printSettings && files == 1))
        return usage(program);
    try {
        config.Validate();
        if (replayed)
            return replay(replayed, config.familyOf(modelName ? modelName : kDefaultModel));
        const CommandGrammar grammar = readCommandGrammar(QString::fromLocal8Bit(argv[arg]), config.commands);
        const std::string model = modelName ? modelName : modelNameOf(grammar);
        config.familyOf(model); // a name the program does not know is refused before anything loads
        if (printSettings)
            std::fputs(config.ToString().c_str(), stdout);
        if (files == 1)
            return 0;
        const char* traceVariable = std::getenv("ORVANE_HEAR_TRACE");
        const bool trace = (traceVariable && *traceVariable && *traceVariable != '0');
        std::unique_ptr<UtteranceRecognizer> recognizer =
            config.makeRecognizer(modelOf(model, modelFolder, config.models), commandTexts(grammar));
        if (trace)
            recognizer = std::make_unique<TimedRecognizer>(std::move(recognizer));
        RecognitionPipeline pipeline(grammar.commands, std::move(recognizer), config.frontend);
        AudioFileReader audio(argv[arg + 1]);
        if (trace)
            pipeline.setTraceHandler([](const UtteranceTrace& t) {
                std::fprintf(stderr, "%s\n",
                             traceLine(seconds(t.beginSample), seconds(t.endSample), t.verdict).c_str());
            });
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
