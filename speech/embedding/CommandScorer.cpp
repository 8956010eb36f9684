/*
 * Ranks the commands by how close an utterance's embeddings lie to synthesized examples of each,
 * compared with how close they lie to fillers of other speech. The constructor reads the fillers,
 * takes from them the mean and spread that put all embeddings on one scale, then reads the
 * commands' references from the cache or synthesizes them. score() brings the utterance to the
 * same scale and subtracts the filler distance from each command's distance, so lower is better.
 * commandOpinion() sums up that sorted list for one chosen command.
 */
#include "CommandScorer.h"

#include "AudioFormat.h"
#include "EmbeddingDistance.h"
#include "SpeechError.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>

namespace orvane::speech {

// A variable that is set but empty counts as unset. The result is empty when neither gives a
// folder, and an empty cache folder makes the scorer work without a cache.
std::string defaultReferenceCache() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path folder;
    if (cache && *cache)
        folder = cache;
    else if (home && *home)
        folder = std::filesystem::path(home) / ".cache";
    else
        return {};
    return (folder / "orvane" / "embedding").string();
}

// Also begins the version of the cached references, so a change of models leads to another cache
// file as well as another fillers' version.
std::string fillersVersion(const SpeechEmbedding& embedding) {
    return "models " + embedding.modelVersion();
}

// Every combination once: 2 voices, 3 speeds and 1 pitch give 6 variants. The scorer relies on
// this number to tell which command a reference belongs to.
std::vector<SynthesisVariant> ScoringConfig::variants() const {
    std::vector<SynthesisVariant> all;
    for (const std::string& voice : voices)
        for (const int speed : wordsPerMinute)
            for (const int pitch : pitches)
                all.push_back({voice, speed, pitch});
    return all;
}

// This text is part of the cached references' version: changing a setting, or merely the wording
// here, makes the references be synthesized again.
std::string ScoringConfig::ToString() const {
    std::ostringstream text;
    text << "scoring.references =";
    for (const SynthesisVariant& v : variants())
        text << " " << v.ToString();
    text << "\nscoring.lead_seconds = " << leadSeconds << "\nscoring.tail_seconds = " << tailSeconds
         << "\nscoring.quiet_level = " << quietLevel << "\nscoring.nearest_references = " << nearestReferences
         << "\nscoring.nearest_fillers = " << nearestFillers << "\nscoring.cache_folder = " << cacheFolder
         << "\n";
    return text.str();
}

std::vector<int16_t> withQuietAround(std::span<const int16_t> speech, double leadSeconds, double tailSeconds,
                                     const ScoringConfig& config, const SpeechEmbedding& embedding) {
    const LogMelFrontEnd& frontEnd = embedding.frontEnd();
    // The samples that fill one embedding window: the first frame whole, then one hop for each
    // further frame. Frames of 400 samples, a hop of 160 and 10 frames would need 400 + 9 * 160 =
    // 1840.
    const size_t oneWindow =
        static_cast<size_t>(frontEnd.frameLength()) +
        static_cast<size_t>(embedding.config().windowFrames - 1) * static_cast<size_t>(frontEnd.hopLength());
    auto lead = static_cast<size_t>(leadSeconds * kSampleRate);
    auto tail = static_cast<size_t>(tailSeconds * kSampleRate);
    const size_t length = lead + speech.size() + tail;
    if (length < oneWindow) {
        // Splits what is missing between both ends; when it is odd, the tail gets the extra
        // sample: 5 missing samples become 2 before and 3 after.
        lead += (oneWindow - length) / 2;
        tail += oneWindow - length - (oneWindow - length) / 2;
    }
    // The same quiet every time: the same speech always gets the same embeddings.
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, config.quietLevel);
    const auto quiet = [&] { return static_cast<int16_t>(std::lround(noise(random))); };
    std::vector<int16_t> audio;
    audio.reserve(lead + speech.size() + tail);
    std::generate_n(std::back_inserter(audio), lead, quiet);
    audio.insert(audio.end(), speech.begin(), speech.end());
    std::generate_n(std::back_inserter(audio), tail, quiet);
    return audio;
}

namespace {

std::string lowercase(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Names the file by a hash of the command file's content and the version, so a change in either
// gives a different file and the old one is simply not found. The name keeps 32 hex digits, 128
// bits of the hash.
std::string cacheFile(const std::string& folder, const std::string& commandFileContent,
                      const std::string& version) {
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(QByteArray::fromStdString(commandFileContent));
    key.addData(QByteArray::fromStdString(version));
    return (std::filesystem::path(folder) / (key.result().toHex().left(32).toStdString() + ".references"))
        .string();
}

} // namespace

CommandScorer::CommandScorer(SpeechEmbedding& embedding, const std::vector<std::string>& commands,
                             const std::string& commandFileContent, const ScoringConfig& config)
    : embedding_(embedding), config_(config), fillersPath_(embedding.config().fillersPath()) {
    // At least one variant is needed further down too, where the reference index is divided by
    // their number.
    if (config_.nearestReferences < 1 || config_.nearestFillers < 1 || config_.variants().empty())
        throw SpeechError("speech embedding scoring settings out of range: " + config_.ToString());
    // The fillers were made by the build with these models: made by others, their distances would mean
    // nothing.
    requireModelFile(fillersPath_, "fillers' file");
    fillerSet_ = readEmbeddingSet(fillersPath_, fillersVersion(embedding_));

    // Each value's mean and spread over the fillers' embeddings: a broad sample of English speech.
    const auto dims = static_cast<size_t>(embedding_.dimensions());
    std::vector<double> sum(dims, 0.0), squares(dims, 0.0);
    size_t rows = 0;
    for (const LabelledEmbeddings& filler : fillerSet_) {
        // Checked before the sums below, which read dims values from each row.
        if (filler.embeddings.cols != embedding_.dimensions())
            throw SpeechError(fillersPath_ + ": a filler of " + std::to_string(filler.embeddings.cols) +
                              " values, not " + std::to_string(dims));
        for (int r = 0; r < filler.embeddings.rows; ++r, ++rows)
            for (size_t d = 0; d < dims; ++d) {
                sum[d] += filler.embeddings.row(r)[d];
                squares[d] += double(filler.embeddings.row(r)[d]) * filler.embeddings.row(r)[d];
            }
    }
    if (rows < 2)
        throw SpeechError(fillersPath_ + ": too few fillers to tell how speech varies");
    mean_.resize(dims);
    spread_.resize(dims);
    for (size_t d = 0; d < dims; ++d) {
        const double mean = sum[d] / double(rows);
        mean_[d] = static_cast<float>(mean);
        // The variance is the mean of the squares less the square of the mean: values 1 and 3 give
        // 5 - 4 = 1. Rounding can push it slightly below zero for a value that hardly varies; the
        // floor keeps the root real and the spread above zero, since standardize() divides by it.
        spread_[d] = static_cast<float>(std::sqrt(std::max(squares[d] / double(rows) - mean * mean, 1e-12)));
    }
    // Only now, because the mean and spread had to come from the raw values. The references are
    // standardized with them as well, so this whole part must precede makeReferences().
    for (LabelledEmbeddings& filler : fillerSet_)
        standardize(filler.embeddings);

    const std::string version = fillersVersion(embedding_) + " " + config_.ToString();
    const std::string cached = config_.cacheFolder.empty()
                                   ? std::string()
                                   : cacheFile(config_.cacheFolder, commandFileContent, version);
    if (!cached.empty() && std::filesystem::exists(cached)) {
        try {
            references_ = readEmbeddingSet(cached, version);
            // A file with the wrong number of references is not used, as the grouping by index
            // below would assign them to the wrong commands.
            fromCache_ = references_.size() == commands.size() * config_.variants().size();
        } catch (const SpeechError&) {
            // A damaged cache is made again, below.
        }
    }
    if (!fromCache_) {
        references_ = makeReferences(commands);
        if (cached.empty()) {
            cacheProblem_ = "no cache folder: neither XDG_CACHE_HOME nor HOME is set";
        } else {
            try {
                std::filesystem::create_directories(config_.cacheFolder);
                // The references are stored already standardized, so those read from the cache
                // must not be standardized again.
                writeEmbeddingSet(cached, version, references_);
            } catch (const std::exception& e) {
                // Failing to write the cache costs only time at the next start: the references in
                // memory are complete, so the problem is noted rather than thrown.
                cacheProblem_ = e.what();
            }
        }
    }

    // Fillers that are a command's own words would pull its score back to nothing.
    std::vector<std::string> commandTexts;
    for (const std::string& command : commands)
        commandTexts.push_back(lowercase(command));
    // Whole labels are compared, ignoring case: for the command "exit" a filler "Exit" is left
    // out, while "exit now" stays. Those left out have still counted towards the mean and spread.
    for (const LabelledEmbeddings& filler : fillerSet_)
        if (std::find(commandTexts.begin(), commandTexts.end(), lowercase(filler.label)) ==
            commandTexts.end())
            fillers_.push_back(&filler.embeddings);
    referencesByCommand_.resize(commands.size());
    const size_t perCommand = config_.variants().size();
    // References lie command by command, one for each variant: with 6 variants, 0 to 5 belong to
    // command 0 and 6 to 11 to command 1. The lists hold pointers into references_ and fillerSet_,
    // so neither may be resized or replaced afterwards.
    for (size_t i = 0; i < references_.size(); ++i)
        referencesByCommand_[i / perCommand].push_back(&references_[i].embeddings);
}

// Keeps the order of the commands, with all variants of one together, which the constructor's
// grouping depends on.
std::vector<LabelledEmbeddings> CommandScorer::makeReferences(const std::vector<std::string>& commands) {
    std::vector<LabelledEmbeddings> references;
    for (const std::string& command : commands) {
        for (const SynthesisVariant& variant : config_.variants()) {
            const std::vector<int16_t> speech = synthesize(command, variant);
            FrameMatrix embeddings = embedding_.embedAudio(
                withQuietAround(speech, config_.leadSeconds, config_.tailSeconds, config_, embedding_));
            standardize(embeddings);
            references.push_back({command + " / " + variant.ToString(), std::move(embeddings)});
        }
    }
    return references;
}

void CommandScorer::standardize(FrameMatrix& embeddings) const {
    for (int r = 0; r < embeddings.rows; ++r) {
        std::span<float> row = embeddings.row(r);
        for (size_t d = 0; d < row.size(); ++d)
            row[d] = (row[d] - mean_[d]) / spread_[d];
    }
}

// Averaging a few of the nearest keeps one chance match from deciding: distances 5, 2, 9 and 4
// with nearest 2 give (2 + 4) / 2 = 3. With fewer candidates than asked for, all are averaged;
// with none the result is 0.
double CommandScorer::meanOfNearest(const FrameMatrix& utterance,
                                    const std::vector<const FrameMatrix*>& candidates, int nearest) const {
    std::vector<double> distances;
    distances.reserve(candidates.size());
    for (const FrameMatrix* candidate : candidates)
        distances.push_back(dtwDistance(utterance, *candidate));
    const auto count = std::min(distances.size(), static_cast<size_t>(nearest));
    std::partial_sort(distances.begin(), distances.begin() + static_cast<long>(count), distances.end());
    double total = 0;
    for (size_t i = 0; i < count; ++i)
        total += distances[i];
    return count == 0 ? 0.0 : total / double(count);
}

std::vector<CommandScorer::Score> CommandScorer::score(std::span<const int16_t> utterance) {
    // No lead or tail is asked for, so quiet is added only when the utterance is shorter than one
    // window.
    FrameMatrix embeddings = embedding_.embedAudio(withQuietAround(utterance, 0, 0, config_, embedding_));
    standardize(embeddings);
    // The same for every command, so it does not affect their order; it shows whether the
    // utterance is nearer to a command than to other speech. Distances of 3 to the command and 4.5
    // to the fillers score -1.5.
    const double fillerDistance = meanOfNearest(embeddings, fillers_, config_.nearestFillers);
    std::vector<Score> scores;
    for (size_t c = 0; c < referencesByCommand_.size(); ++c) {
        const double commandDistance =
            meanOfNearest(embeddings, referencesByCommand_[c], config_.nearestReferences);
        scores.push_back(
            {static_cast<int>(c), commandDistance - fillerDistance, commandDistance, fillerDistance});
    }
    std::sort(scores.begin(), scores.end(), [](const Score& a, const Score& b) { return a.score < b.score; });
    return scores;
}

// Expects the scores in the order score() returns them, best first; the gap is then never
// negative: -1.5 followed by -0.4 gives 1.1.
CommandOpinion commandOpinion(const std::vector<CommandScorer::Score>& scores, int chosen) {
    CommandOpinion opinion;
    // Stays NaN when the chosen command is not among the scores. NaN compares false with every
    // number, so callers must test for it explicitly.
    opinion.chosenScore = std::numeric_limits<double>::quiet_NaN();
    if (scores.empty())
        return opinion;
    opinion.best = scores.front().command;
    opinion.bestScore = scores.front().score;
    if (scores.size() > 1)
        opinion.gapToNext = scores[1].score - scores.front().score;
    for (const CommandScorer::Score& s : scores)
        if (s.command == chosen)
            opinion.chosenScore = s.score;
    return opinion;
}

} // namespace orvane::speech
