// orvane-bench-embedding [--models DIR] [AUDIO_FILE...]
//
// What the speech embedding costs: CPU seconds of the log-mel front end and of the network per second of
// audio, each file taken as one utterance (as the recognizer will hand them over), with the network run on
// several windows per call (as SpeechEmbedding does) and on one window per call, with OpenCV's threads and
// on one thread. Without files, espeak-ng reads a passage of everyday talk in three voices. Then the
// commands' scorer for ten commands: its first start (making the references), a start from the cache, and
// scoring one utterance. Prints tables.
#include "AudioFormat.h"
#include "CommandScorer.h"
#include "SpeechEmbedding.h"
#include "WavFile.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace orvane::speech;

namespace {

constexpr int kRepeats = 3; // the least of this many runs: the machine is shared
// The text goes into a shell command between single quotes, so it must hold no apostrophe: one
// would end the quoted argument early.
constexpr const char* kPassage =
    "well I told her the meeting moved to thursday, but nobody wrote it down. the car needs new tyres before "
    "winter, and the garage is closed on mondays. did you see the match last night? they scored twice in the "
    "last ten minutes. we could take the train instead, it is cheaper and you can read.";

// Adds up the CPU time of all threads of this process, so work spread over several threads can
// show more CPU than wall seconds. Child processes such as espeak-ng are not counted.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The monotonic clock has an arbitrary zero and does not jump when the system time is set, so only
// differences between two calls mean anything.
double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Cost {
    // Larger than any real measurement, so the first run replaces both values in measure().
    double cpu = 1e300, wall = 1e300;
};

// Runs the work kRepeats times, so it must cost the same on each run. The two minima are kept
// apart and may come from different runs: CPU 0.50, 0.48, 0.52 with wall 0.30, 0.35, 0.28 gives
// 0.48 and 0.28.
Cost measure(const std::function<void()>& work) {
    Cost best;
    for (int r = 0; r < kRepeats; ++r) {
        const double cpu = cpuSeconds(), wall = wallSeconds();
        work();
        best.cpu = std::min(best.cpu, cpuSeconds() - cpu);
        best.wall = std::min(best.wall, wallSeconds() - wall);
    }
    return best;
}

std::vector<std::vector<int16_t>> spokenPassages() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orvane-bench-embedding";
    std::filesystem::create_directories(dir);
    std::vector<std::vector<int16_t>> utterances;
    for (const char* voice : {"en-us", "en-gb+f3", "en-us+m3"}) {
        const std::string wav = (dir / (std::string(voice) + ".wav")).string();
        const std::string command =
            "espeak-ng -v " + std::string(voice) + " -w '" + wav + "' '" + kPassage + "'";
        // A non-zero status also covers a shell that cannot find espeak-ng, so the bench stops
        // here instead of trying to read a WAV file that was never written.
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("espeak-ng failed: " + command);
        utterances.push_back(readWavFile(wav).samples);
    }
    std::filesystem::remove_all(dir);
    return utterances;
}

// The network on one window per call: each window's frames cut out and embedded alone.
void embedWindowByWindow(SpeechEmbedding& embedding, const FrameMatrix& logMel) {
    const int window = embedding.config().windowFrames, stride = embedding.config().strideFrames;
    // One buffer serves all windows, which keeps repeated allocation out of the timing.
    FrameMatrix alone(window, logMel.cols);
    for (int w = 0; w < embedding.embeddingsFor(logMel.rows); ++w) {
        // The copy starts at the window's first row and runs on through the rows after it, which
        // relies on the matrix storing its rows back to back. With a window of 10 frames and a
        // stride of 4, w = 2 copies rows 8 to 17.
        std::copy_n(logMel.row(w * stride).data(), alone.values.size(), alone.values.begin());
        embedding.embed(alone);
    }
}

const std::vector<std::string> kTenCommands = {"SERIAL NUMBER", "EXIT",       "OPEN MAIL",    "OPEN BROWSER",
                                               "PLAY MUSIC",    "STOP MUSIC", "SHOW DESKTOP", "LOCK SCREEN",
                                               "NEXT TRACK",    "VOLUME UP"};

// The scorer started twice on a cache folder of its own: once making the references, once reading them.
void measureScorer(SpeechEmbedding& embedding, const std::vector<int16_t>& utterance) {
    ScoringConfig config;
    config.cacheFolder = (std::filesystem::temp_directory_path() / "orvane-bench-embedding-cache").string();
    // A cache left by an interrupted run would turn the first start into a cached one, so the
    // folder is cleared beforehand.
    std::filesystem::remove_all(config.cacheFolder);
    // The scorer gets the commands both as a list and as file text; building the text from the
    // list keeps the two in agreement. EXIT becomes the line "<Start>=EXIT".
    std::string commandFile = "[<Start>]\n";
    for (const std::string& command : kTenCommands)
        commandFile += "<Start>=" + command + "\n";
    // Timed once per call and not through measure(): its repeats would find the cache filled by
    // the first run, and the minimum would then hide the cost of making the references. The scorer
    // is destroyed after the clocks are read, so its teardown is not counted.
    const auto start = [&] {
        const double cpu = cpuSeconds(), wall = wallSeconds();
        CommandScorer scorer(embedding, kTenCommands, commandFile, config);
        return std::make_pair(Cost{cpuSeconds() - cpu, wallSeconds() - wall}, scorer.referencesFromCache());
    };
    // Order matters: this start has to find the folder empty, and the next one depends on what it
    // left there. The flags returned let the table say so if either went otherwise.
    const auto [first, firstCached] = start();
    const auto [again, againCached] = start();
    // A third scorer, whose construction is not timed, serves the scoring runs.
    CommandScorer scorer(embedding, kTenCommands, commandFile, config);
    const Cost scoring = measure([&] { scorer.score(utterance); });
    std::filesystem::remove_all(config.cacheFolder);
    // Each command has one reference per variant: 10 commands with 12 variants would make 120.
    const size_t references = kTenCommands.size() * config.variants().size();
    std::printf(
        "\nCommand scorer, %zu commands, %zu references (%zu variants each); one utterance of %.2f s:\n\n",
        kTenCommands.size(), references, config.variants().size(),
        static_cast<double>(utterance.size()) / kSampleRate);
    std::printf("| %-40s | %8s | %8s |\n", "", "CPU s", "wall s");
    // The rule is as wide as the padded label and the space on either side of it, 40 + 2 = 42, so
    // the table lines up as plain text and is valid Markdown too.
    std::printf("|%s|---------:|---------:|\n", std::string(42, '-').c_str());
    std::printf("| %-40s | %8.3f | %8.3f |\n", firstCached ? "first start (FROM THE CACHE?)" : "first start",
                first.cpu, first.wall);
    std::printf("| %-40s | %8.3f | %8.3f |\n",
                againCached ? "start from the cache" : "second start (NOT CACHED)", again.cpu, again.wall);
    std::printf("| %-40s | %8.4f | %8.4f |\n", "scoring one utterance", scoring.cpu, scoring.wall);
}

// audioSeconds is the length of the whole set, since each cost covers all utterances. 0.6 CPU
// seconds for 30 s of audio prints as 0.0200 and 2.00 % of a core; work on several threads can
// pass 100 %.
void printRow(const std::string& what, const Cost& cost, double audioSeconds) {
    std::printf("| %-52s | %8.3f | %10.4f | %6.2f %% | %8.3f |\n", what.c_str(), cost.cpu,
                cost.cpu / audioSeconds, 100.0 * cost.cpu / audioSeconds, cost.wall);
}

} // namespace

int main(int argc, char** argv) {
    EmbeddingConfig config;
    config.modelFolder = ORVANE_MODEL_BUILD_FOLDER;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        // As the last argument, "--models" has no value to take and is treated as a file name. If
        // the option is repeated, the last folder wins.
        if (std::string(argv[i]) == "--models" && i + 1 < argc)
            config.modelFolder = argv[++i];
        else
            files.emplace_back(argv[i]);
    }
    try {
        std::vector<std::vector<int16_t>> utterances;
        for (const std::string& file : files)
            utterances.push_back(readWavFile(file).samples);
        if (utterances.empty())
            utterances = spokenPassages();
        double audioSeconds = 0;
        for (const auto& u : utterances)
            audioSeconds += static_cast<double>(u.size()) / kSampleRate;

        const double loadStart = cpuSeconds();
        SpeechEmbedding embedding(config);
        const double loadCpu = cpuSeconds() - loadStart;
        // Computed ahead of the measurements, so that the network's timings hold none of the front
        // end's work.
        std::vector<FrameMatrix> logMels;
        for (const auto& u : utterances)
            logMels.push_back(embedding.frontEnd().compute(u));

        // Kept for the report and for putting the setting back after the one-thread runs.
        const int threads = cv::getNumThreads();
        const auto frontEnd = [&] {
            for (const auto& u : utterances)
                embedding.frontEnd().compute(u);
        };
        const auto network = [&] {
            for (const auto& m : logMels)
                embedding.embed(m);
        };
        const auto windowByWindow = [&] {
            for (const auto& m : logMels)
                embedWindowByWindow(embedding, m);
        };
        const Cost frontEndCost = measure(frontEnd);
        const Cost networkCost = measure(network);
        const Cost windowCost = measure(windowByWindow);
        // This setting holds for OpenCV in the whole process, so the runs with its default threads
        // must come before it. The same two lambdas are then measured again, which leaves the
        // thread count as the only difference.
        cv::setNumThreads(1);
        const Cost oneThreadCost = measure(network);
        const Cost oneThreadWindowCost = measure(windowByWindow);
        // Restored before measureScorer, whose figures would otherwise be for one thread.
        cv::setNumThreads(threads);

        std::printf("Speech embedding: %zu utterances, %.1f s of audio\n%s", utterances.size(), audioSeconds,
                    config.ToString().c_str());
        std::printf("Loading the models: %.3f s of CPU. OpenCV threads: %d. Least of %d runs.\n\n", loadCpu,
                    threads, kRepeats);
        std::printf("| %-52s | %8s | %10s | %8s | %8s |\n", "stage", "CPU s", "CPU s / s", "of core",
                    "wall s");
        std::printf("|%s|---------:|-----------:|---------:|---------:|\n", std::string(54, '-').c_str());
        printRow("log-mel front end", frontEndCost, audioSeconds);
        const std::string batched =
            "network, " + std::to_string(SpeechEmbedding::kWindowsPerCall) + " windows per call";
        printRow(batched + ", OpenCV's threads", networkCost, audioSeconds);
        printRow("network, 1 window per call, OpenCV's threads", windowCost, audioSeconds);
        printRow(batched + ", 1 thread", oneThreadCost, audioSeconds);
        printRow("network, 1 window per call, 1 thread", oneThreadWindowCost, audioSeconds);
        // A sum of two separate measurements, not a run of its own: 0.2 s for the front end and
        // 0.9 s for the network give 1.1 s.
        printRow("front end + network as SpeechEmbedding runs them",
                 {frontEndCost.cpu + networkCost.cpu, frontEndCost.wall + networkCost.wall}, audioSeconds);
        // The utterance is one of the ten commands. It is synthesized before measureScorer begins,
        // so making it adds nothing to the scorer's figures.
        measureScorer(embedding, withQuietAround(synthesize("open browser", {"en-gb-x-rp", 160, 50}), 0.25,
                                                 0.1, ScoringConfig{}, embedding));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvane-bench-embedding: %s\n", e.what());
        return 1;
    }
}
