// orvane-hear [--threshold N] [--settings] [--whisper-model DIR] [--set STAGE.NAME=VALUE]... COMMANDS_FILE
//             [AUDIO_FILE]
// orvane-hear [--threshold N] --replay TRACE_FILE
// orvane-hear --fetch-model [--model NAME] [--quiet]
//
// Runs the program's recognizer on an audio file as if it came from the microphone and prints one line per
// phrase event: start, end and decision time in seconds from the start of the file, and the phrase.
// --threshold sets the rejection setting (0..100); without it the program's own applies. --settings first
// prints every stage's settings in force, a "stage.name = value" a line; the audio file may then be left out.
// ORVANE_HEAR_TRACE=1 in the environment also prints every utterance's evidence to standard error.
// --replay decides the utterances of such a trace again, by the verifier as it is built now, without
// decoding: one line per utterance, its verdict at the setting.
// The neural ear (speech/whisper) decides, with the model store's model (the command file's [Model], or
// the default), or with the hub's Whisper model files in DIR given --whisper-model; --set changes one
// setting of the recognizer for the run, named as --settings prints it (recognizer.backend=pocketsphinx:
// PocketSphinx's search and verifier decide instead).
// --fetch-model gets the speech model NAME (the default one without --model) into the model store as the
// program does on its first start, with a progress bar on a terminal (none with --quiet), and prints the
// folder that holds it.
#include "AudioFormat.h"
#include "Cancellation.h"
#include "CommandFile.h"
#include "EarModel.h"
#include "ModelStore.h"
#include "ModelStoreError.h"
#include "RecognitionPipeline.h"
#include "RecognizerConfig.h"
#include "RecognizerSetup.h"
#include "SettingValue.h"
#include "WavFile.h"
#include "WhisperDecision.h"
#include "WhisperEar.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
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
    std::fprintf(stderr,
                 "usage: %s [--threshold N] [--settings] [--whisper-model DIR] [--set STAGE.NAME=VALUE]...\n"
                 "       COMMANDS_FILE [AUDIO_FILE]\n"
                 "       %s [--threshold N] [--set STAGE.NAME=VALUE]... --replay TRACE_FILE\n"
                 "       %s --fetch-model [--model NAME] [--quiet]\n"
                 "  AUDIO_FILE: WAV (any sample format), FLAC or Ogg; any channels and common rate\n"
                 "  --threshold N: rejection setting 0..100 (default %d, as in the program)\n"
                 "  --settings: print every stage's settings in force first (then AUDIO_FILE is optional)\n"
                 "  --replay TRACE_FILE: decide again the utterances that ORVANE_HEAR_TRACE=1 printed\n"
                 "  --whisper-model DIR: the neural ear's model files (the hub's) from DIR, not the store\n"
                 "  --set STAGE.NAME=VALUE: change one setting, named as --settings prints it\n"
                 "    (recognizer.backend=pocketsphinx: PocketSphinx's search and verifier decide instead)\n"
                 "  --fetch-model: get the speech model into the model store, print its folder\n"
                 "  --model NAME: that model (%s; default %s)\n"
                 "  --quiet: no progress bar\n",
                 program, program, program, kOperatingPoint, modelNames(pinnedModels()).c_str(),
                 std::string(kDefaultModel).c_str());
    return 2;
}

// The replay reads back what the trace handler in main() writes: a trace line is start, end, accept or
// reject, then key=value cells; every other line of standard error is a diagnostic and is skipped.
struct EvidenceCell {
    const char* key;
    int UtteranceEvidence::*whole = nullptr;
    double UtteranceEvidence::*real = nullptr;
};
constexpr EvidenceCell kEvidenceCells[] = {
    {"words", &UtteranceEvidence::words},
    {"phones", &UtteranceEvidence::phones},
    {"frames", &UtteranceEvidence::frames},
    {"pause", &UtteranceEvidence::pauseFrames},
    {"speech", &UtteranceEvidence::speechFrames},
    {"margin", nullptr, &UtteranceEvidence::margin},
    {"worst", nullptr, &UtteranceEvidence::worstWordMargin},
    {"span", nullptr, &UtteranceEvidence::spanMargin},
    {"outside", nullptr, &UtteranceEvidence::outsideSpeech},
    {"inside", nullptr, &UtteranceEvidence::insideSpeech},
    {"near", nullptr, &UtteranceEvidence::nearMissGain},
    {"spread", nullptr, &UtteranceEvidence::rateSpread},
    {"cmdscore", nullptr, &UtteranceEvidence::commandScore},
    {"garbscore", nullptr, &UtteranceEvidence::garbageScore},
    {"snr", nullptr, &UtteranceEvidence::speechOverRoomDb},
};

struct TracedUtterance {
    std::string_view start, end;
    UtteranceEvidence evidence;
    int confidence = 0; // as the program decided it
    // Each real value as printed, with half its last printed digit: the value it stands for lies that close.
    std::vector<std::pair<double UtteranceEvidence::*, double>> rounding;
};

class TraceLineError : public std::runtime_error {
public:
    TraceLineError(const std::string& file, int line, const std::string& what)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + what) {}
};

std::vector<std::string_view> tabCells(std::string_view line) {
    std::vector<std::string_view> cells;
    for (size_t from = 0;;) {
        const size_t tab = line.find('\t', from);
        cells.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
        if (tab == std::string_view::npos)
            return cells;
        from = tab + 1;
    }
}

double halfLastDigit(std::string_view printed) {
    const size_t dot = printed.find('.');
    const size_t decimals = dot == std::string_view::npos ? 0 : printed.size() - dot - 1;
    return 0.5 * std::pow(10.0, -static_cast<double>(decimals));
}

// The key=value cells of one trace line (after its start, end and verdict), each read by its key; errors
// name the file and the line.
class TraceCells {
public:
    TraceCells(const std::vector<std::string_view>& cells, const std::string& file, int number)
        : cells_(cells), file_(file), number_(number) {}

    std::string_view value(std::string_view key) const {
        for (size_t i = 3; i < cells_.size(); ++i)
            if (cells_[i].size() > key.size() && cells_[i].starts_with(key) && cells_[i][key.size()] == '=')
                return cells_[i].substr(key.size() + 1);
        throw TraceLineError(file_, number_, "the trace line has no " + std::string(key) + "= cell");
    }

    template <typename Number> Number number(std::string_view key) const {
        const std::string_view text = value(key);
        const std::optional<Number> parsed = parsedNumber<Number>(text);
        if (!parsed)
            throw TraceLineError(
                file_, number_, std::string(key) + "=" + std::string(text) + " is not a number of the trace");
        return *parsed;
    }

private:
    const std::vector<std::string_view>& cells_;
    const std::string& file_;
    int number_;
};

// The utterance of one trace line; nullopt for a line that is no trace line.
std::optional<TracedUtterance> tracedUtterance(std::string_view line, const std::string& file, int number) {
    const std::vector<std::string_view> cells = tabCells(line);
    if (cells.size() < 3 || (cells[2] != "accept" && cells[2] != "reject"))
        return std::nullopt;
    const TraceCells traced(cells, file, number);
    for (const std::string_view time : {cells[0], cells[1]})
        if (!parsedNumber<double>(time))
            throw TraceLineError(file, number, std::string(time) + " is not a time in seconds");
    TracedUtterance u;
    u.start = cells[0];
    u.end = cells[1];
    for (const EvidenceCell& cell : kEvidenceCells) {
        if (cell.whole) {
            u.evidence.*cell.whole = traced.number<int>(cell.key);
        } else {
            u.evidence.*cell.real = traced.number<double>(cell.key);
            u.rounding.emplace_back(cell.real, halfLastDigit(traced.value(cell.key)));
        }
    }
    // The trace names no command, but its words: a command has at least one, and none was found without.
    u.evidence.command = u.evidence.words > 0 ? 0 : -1;
    u.confidence = traced.number<int>("confidence");
    return u;
}

// Whether the traced confidence lies within what the evidence gives, each real value anywhere within its
// rounding: the program decided on the unrounded values.
bool withinRounding(const TracedUtterance& u) {
    const UtteranceVerifier verifier;
    int lowest = std::numeric_limits<int>::max(), highest = 0;
    for (unsigned corner = 0; corner < (1u << u.rounding.size()); ++corner) {
        UtteranceEvidence e = u.evidence;
        for (size_t i = 0; i < u.rounding.size(); ++i) {
            const auto [member, half] = u.rounding[i];
            e.*member += (corner >> i & 1u) ? half : -half;
        }
        const int confidence = verifier.decide(e).confidence;
        lowest = std::min(lowest, confidence);
        highest = std::max(highest, confidence);
    }
    return u.confidence >= lowest && u.confidence <= highest;
}

const char* againstTrace(const TracedUtterance& u, int confidence) {
    if (confidence == u.confidence)
        return "same";
    return withinRounding(u) ? "rounding" : "differs";
}

// A line of the neural ear's trace (hearingLine) decided again at the setting by the decision's rules:
// start, end, verdict, confidence, setting, and how the confidence compares with the trace's own (to
// within the printed digits, which the decision never sits on the edge of but for rounding).
std::string replayedHearing(const std::string& line, const std::string& file, int number, int setting,
                            const WhisperDecisionSettings& settings) {
    const std::vector<std::string_view> cells = tabCells(line);
    const TraceCells traced(cells, file, number);
    const std::string_view heard = traced.value("heard");
    WhisperHearing hearing;
    hearing.noSpeech = traced.number<double>("nospeech");
    hearing.spellingDistance = traced.number<double>("spelling");
    if (heard != "[]") {
        hearing.best = 0;
        hearing.commandLogProb = {traced.number<double>("margin")};
    }
    const int exitCommand = heard == "[exit]" ? 0 : -1;
    const WhisperVerdict verdict = decideHearing(hearing, setting, exitCommand, settings);
    const int confidence = traced.number<int>("confidence");
    return std::string(cells[0]) + "\t" + std::string(cells[1]) + "\t" +
           (verdict.accepted ? "accept" : "reject") + "\tconfidence=" + std::to_string(verdict.confidence) +
           "\tsetting=" + std::to_string(setting) + "\ttraced=" +
           (verdict.confidence == confidence                 ? "same"
            : std::abs(verdict.confidence - confidence) <= 1 ? "rounding"
                                                             : "differs");
}

// One line per utterance of the trace: start, end, the verdict at the setting, the confidence the verifier
// gives the evidence now, and how that compares with the trace's own.
int replay(const char* path, int setting, const WhisperDecisionSettings& decision) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error(std::string("cannot read the trace ") + path + ": " + std::strerror(errno));
    const UtteranceVerifier verifier(setting);
    std::string line;
    int number = 0, utterances = 0;
    bool anyLine = false;
    while (std::getline(in, line)) {
        ++number;
        anyLine = anyLine || !line.empty();
        if (line.find("\tspelling=") != std::string::npos) {
            ++utterances;
            std::puts(replayedHearing(line, path, number, setting, decision).c_str());
            continue;
        }
        const std::optional<TracedUtterance> u = tracedUtterance(line, path, number);
        if (!u)
            continue;
        ++utterances;
        const UtteranceVerifier::Decision decision = verifier.decide(u->evidence);
        std::printf("%.*s\t%.*s\t%s\tconfidence=%d\tsetting=%d\ttraced=%s\n",
                    static_cast<int>(u->start.size()), u->start.data(), static_cast<int>(u->end.size()),
                    u->end.data(), decision.accepted ? "accept" : "reject", decision.confidence,
                    verifier.setting(), againstTrace(*u, decision.confidence));
    }
    if (anyLine && utterances == 0)
        throw std::runtime_error(
            std::string(path) +
            ": no trace line in it (start, end, accept or reject, then key=value cells, as "
            "ORVANE_HEAR_TRACE=1 prints them)");
    return 0;
}
// A trace line of an utterance the neural ear decided: start, end, verdict, then its evidence.
std::string hearingLine(const UtteranceTrace& t, const std::vector<QString>& commands) {
    const WhisperHearing& h = *t.hearing;
    const std::string best = h.best >= 0 ? commands[static_cast<size_t>(h.best)].toLower().toStdString() : "";
    // Valid UTF-8: Whisper writes bytes a token at a time, and a transcript cut short may end inside a
    // character.
    std::string transcript = QString::fromUtf8(h.transcript).toStdString();
    std::replace_if(
        transcript.begin(), transcript.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
    char cells[512];
    std::snprintf(
        cells, sizeof cells,
        "%.3f\t%.3f\t%s\tconfidence=%d\tmargin=%.3f\tspelling=%.3f\tnospeech=%.3f\tfree=%.3f\ttokens=%d",
        seconds(t.beginSample), seconds(t.endSample), t.decision.accepted ? "accept" : "reject",
        t.decision.confidence, h.margin(), h.spellingDistance, h.noSpeech, h.transcriptLogProb,
        h.transcriptTokens);
    return std::string(cells) + "\theard=[" + best + "]\ttranscript=[" + transcript + "]";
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

// The model store's copy of the model the command file names (or the default), as the program gets it;
// fetched quietly if it is not there yet (--fetch-model shows how that goes).
WhisperModelFiles storeModel(const CommandGrammar& grammar) {
    Cancellation never;
    return earModelFiles(getModelForProgram(
        earModelName(grammar), [](const std::string&) {}, never));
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
        std::printf("%s\n", model.folder.c_str());
        return 0;
    } catch (const ModelStoreError& error) {
        std::fprintf(stderr, "%s%s: %s\n", drawn ? "\n" : "", program, error.what());
        return 1;
    }
}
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
    if (arg < argc && std::strcmp(argv[arg], "--fetch-model") == 0)
        return fetchModel(program, argc, argv, arg + 1);
    bool printSettings = false;
    const char* replayed = nullptr;
    const char* whisperFolder = nullptr;
    RecognizerConfig config;
    while (arg < argc && std::strncmp(argv[arg], "--", 2) == 0) {
        if (std::strcmp(argv[arg], "--threshold") == 0) {
            const std::optional<int> parsed = arg + 1 < argc ? parseSetting(argv[arg + 1]) : std::nullopt;
            if (!parsed) {
                std::fprintf(stderr, "%s: --threshold needs a whole number from 0 to 100\n", program);
                return 2;
            }
            setting = *parsed;
            arg += 2;
        } else if (std::strcmp(argv[arg], "--replay") == 0 && arg + 1 < argc) {
            replayed = argv[arg + 1];
            arg += 2;
        } else if (std::strcmp(argv[arg], "--settings") == 0) {
            printSettings = true;
            arg += 1;
        } else if (std::strcmp(argv[arg], "--whisper-model") == 0 && arg + 1 < argc) {
            whisperFolder = argv[arg + 1];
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
        if (replayed)
            return replay(replayed, setting, config.whisperDecision);
        const RecognizerSetup setup = prepareRecognizer(QString::fromLocal8Bit(argv[arg]));
        RecognitionPipeline pipeline(setup, setting);
        if (whisperFolder)
            config.backend = RecognizerBackend::Whisper;
        config.Validate();
        if (config.backend == RecognizerBackend::Whisper)
            pipeline.setEar(std::make_unique<WhisperEar>(whisperFolder
                                                             ? WhisperModelFiles::inFolder(whisperFolder)
                                                             : storeModel(setup.grammar),
                                                         pipeline.commandTexts(), config.whisper),
                            config.whisperDecision);
        if (printSettings)
            std::fputs((config.BackendToString() + pipeline.settingsText() +
                        ModelStoreConfig::FromEnvironment().ToString())
                           .c_str(),
                       stdout);
        if (files == 1)
            return 0;
        AudioFileReader audio(argv[arg + 1]);
        const char* traceVariable = std::getenv("ORVANE_HEAR_TRACE");
        const bool trace = (traceVariable && *traceVariable && *traceVariable != '0');
        if (trace) {
            pipeline.setTraceHandler([&pipeline](const UtteranceTrace& t) {
                if (t.hearing) {
                    std::fprintf(stderr, "%s\n", hearingLine(t, pipeline.commandTexts()).c_str());
                    return;
                }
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
