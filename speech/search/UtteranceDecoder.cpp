#include "UtteranceDecoder.h"

#include "ModelPhones.h"
#include "NearMisses.h"
#include "SpeechError.h"

#include <pocketsphinx.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/genrand.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

namespace orvane::speech {

namespace {

constexpr const char* kPhoneWordPrefix = "_";
// A near miss of a command word is named "~stop~shop": the command word it stands in for, then itself.
constexpr char kNearMissMark = '~';
constexpr const char* kCommandSearch = "commands";
constexpr const char* kBeginningSearch = "commands or their beginnings";
constexpr const char* kNearMissSearch = "near misses";
constexpr const char* kGarbageSearch = "garbage";

bool isFiller(const char* word) {
    return !word || word[0] == '<' || word[0] == '[' || word[0] == '(';
}

std::string baseWord(const std::string& word) {
    const size_t paren = word.find('(');
    return paren == std::string::npos || paren == 0 ? word : word.substr(0, paren);
}

// "serial number": words as one string, a space between each.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

// The dictionary words a search heard, alternatives named as their word: "serial number".
std::string joinedBaseWords(const std::vector<std::string>& words) {
    std::vector<std::string> base;
    base.reserve(words.size());
    for (const std::string& w : words)
        base.push_back(baseWord(w));
    return joined(base);
}

bool isNearMiss(const std::string& word) {
    return !word.empty() && word[0] == kNearMissMark;
}

struct ConfigDeleter {
    void operator()(cmd_ln_t* c) const { cmd_ln_free_r(c); }
};
struct DecoderDeleter {
    void operator()(ps_decoder_t* d) const { ps_free(d); }
};

// One search's best path over an utterance.
struct SearchPass {
    std::string hyp;
    double score = 0; // natural log
    int firstFrame = 0, endFrame = 0;
    std::vector<std::string> words;
    struct Span {
        int first = 0, end = 0;
        double acoustic = 0;
    };
    std::vector<Span> wordSpans;  // the non-silence words
    std::vector<double> perFrame; // acoustic score of every frame along the best path
    bool ok = false;
};

} // namespace

struct FrontEndDeleter {
    void operator()(fe_t* f) const { fe_free(f); }
};

// A float cepstrum: the room's mean is subtracted from it as it is.
static_assert(std::is_same_v<mfcc_t, float>);

struct UtteranceDecoder::Impl {
    explicit Impl(const DecoderSettings& s) : settings(s), roomMean(s.roomMean) {}

    DecoderSettings settings;
    std::unique_ptr<cmd_ln_t, ConfigDeleter> config;
    std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder;
    std::map<std::string, int> commandBySequence; // "serial number" -> first command with these words
    std::map<std::string, int> phonesOfWord;      // dictionary word (alternatives as "word(2)") -> phones
    // A word's pronunciations by their dictionary names: "number" -> number, number(2), ...
    std::map<std::string, std::vector<std::string>> pronunciationNames;
    std::vector<int> wordsOfCommand;
    bool haveCommands = false;
    bool haveNearMisses = false;
    bool haveBeginnings = false;
    RoomMean roomMean;
    std::unique_ptr<fe_t, FrontEndDeleter> frontEnd;

    // The utterance's cepstra, computed once for all its searches, so that they all score the same
    // frames; the front end's noise estimate follows the room from utterance to utterance.
    struct Cepstra {
        std::vector<mfcc_t> values;
        std::vector<mfcc_t*> frames;
    };

    Cepstra cepstraOf(std::span<const int16_t> samples) {
        fe_t* fe = frontEnd.get();
        const auto width = static_cast<size_t>(fe_get_output_size(fe));
        int32 shift = 0, length = 0;
        fe_get_input_size(fe, &shift, &length);
        const size_t capacity = samples.size() / static_cast<size_t>(std::max(1, shift)) + 2;
        Cepstra c;
        c.values.resize(capacity * width);
        c.frames.resize(capacity);
        for (size_t i = 0; i < capacity; ++i)
            c.frames[i] = c.values.data() + i * width;
        const int16* in = reinterpret_cast<const int16*>(samples.data());
        size_t left = samples.size();
        int32 made = static_cast<int32>(capacity);
        genrand_seed(settings.ditherSeed);
        fe_start_utt(fe);
        fe_process_frames(fe, &in, &left, c.frames.data(), &made, nullptr);
        int32 last = 0;
        if (static_cast<size_t>(made) < capacity)
            fe_end_utt(fe, c.frames[static_cast<size_t>(made)], &last);
        c.frames.resize(static_cast<size_t>(made + last));
        return c;
    }

    // Subtracts the mean chosen with the room's from every frame. The utterance's own mean leaves out
    // frames without energy (the dithered zeros of a virtual microphone), as the decoder's own
    // normalisation does.
    void normalise(Cepstra& c) {
        const auto width = static_cast<size_t>(fe_get_output_size(frontEnd.get()));
        std::vector<double> own(width, 0.0);
        int frames = 0;
        for (const mfcc_t* f : c.frames) {
            if (f[0] < 0)
                continue;
            for (size_t i = 0; i < width; ++i)
                own[i] += f[i];
            ++frames;
        }
        for (double& m : own)
            m /= std::max(1, frames);
        const std::vector<float> mean = roomMean.take(own, frames);
        for (mfcc_t* f : c.frames)
            for (size_t i = 0; i < width; ++i)
                f[i] -= mean[i];
    }

    // `phoneSlots`: how many phones' time the word takes, when that is not its count of phones.
    void addWord(const std::string& word, const std::string& phones, int phoneSlots = 0) {
        if (ps_add_word(decoder.get(), word.c_str(), phones.c_str(), FALSE) < 0)
            throw SpeechError("The speech decoder refused the pronunciation \"" + phones + "\" of \"" + word +
                              "\"");
        phonesOfWord[word] = std::max(phoneSlots, countPhones(phones));
    }

    // Every pronunciation of `word`, named as the dictionary names them.
    void addWord(const std::string& word, const std::vector<std::string>& pronunciations,
                 const std::function<int(size_t)>& phoneSlotsOf = nullptr) {
        std::vector<std::string>& names = pronunciationNames[word];
        for (size_t i = 0; i < pronunciations.size(); ++i) {
            names.push_back(i == 0 ? word : word + "(" + std::to_string(i + 1) + ")");
            addWord(names.back(), pronunciations[i], phoneSlotsOf ? phoneSlotsOf(i) : 0);
        }
    }

    // A word of the grammar takes every pronunciation the decoder knows for it. The decoder could add the
    // alternatives itself, but it does so by a pass over every transition for each one and finds words
    // by comparing names one by one: a file of a thousand ten-word commands waited seconds for it.
    class GrammarWords {
    public:
        GrammarWords(Impl& impl, fsg_model_t* fsg) : impl_(impl), fsg_(fsg) {}

        // A word added with one pronunciation of its own (a near miss, a phone) goes by its own name.
        void addTransitions(int from, int to, int32 cost, const std::string& word) {
            const auto names = impl_.pronunciationNames.find(word);
            if (names == impl_.pronunciationNames.end()) {
                fsg_model_trans_add(fsg_, from, to, cost, idOf(word));
                return;
            }
            for (const std::string& name : names->second)
                fsg_model_trans_add(fsg_, from, to, cost, idOf(name));
        }

    private:
        int32 idOf(const std::string& name) {
            const auto [found, added] = ids_.try_emplace(name, 0);
            if (added)
                found->second = fsg_model_word_add(fsg_, name.c_str());
            return found->second;
        }

        Impl& impl_;
        fsg_model_t* fsg_;
        std::unordered_map<std::string, int32> ids_;
    };

    void load(const SpeechModel& model) {
        const std::string seed = std::to_string(settings.ditherSeed);
        config.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-logfn",
                                 "/dev/null", "-compallsen", "yes", "-cmn", "batch", "-remove_silence", "no",
                                 "-fsgusefiller", "no", "-fsgusealtpron", "no", "-dither", "yes", "-seed",
                                 seed.c_str(), nullptr));
        if (!config)
            throw SpeechError("The speech decoder cannot be configured");
        decoder.reset(ps_init(config.get()));
        if (!decoder)
            throw SpeechError("The speech model cannot be loaded: " + model.acousticModel);
        frontEnd.reset(fe_init_auto_r(config.get()));
        if (!frontEnd)
            throw SpeechError("The speech decoder's front end cannot be configured");
    }

    // The command words, all their pronunciations. Returns those pronunciations.
    std::set<std::string> addCommandWords(const GrammarLexicon& lexicon) {
        std::set<std::string> pronunciations;
        for (const GrammarLexicon::Entry& entry : lexicon.words) {
            addWord(entry.word, entry.pronunciations,
                    [&](size_t i) { return phoneSlots(entry.word, entry.pronunciations, i); });
            pronunciations.insert(entry.pronunciations.begin(), entry.pronunciations.end());
        }
        return pronunciations;
    }

    // Near misses of the command words, each named for the word it may stand in for. Returns their names
    // by command word.
    std::map<std::string, std::vector<std::string>> addNearMisses(const GrammarLexicon& lexicon,
                                                                  const SpeechModel& model) {
        std::map<std::string, std::vector<std::string>> names;
        for (const auto& [word, misses] : nearMissesOf(lexicon, model, settings.nearMisses)) {
            for (const NearMiss& miss : misses) {
                const std::string name = std::string(1, kNearMissMark) + word + kNearMissMark + miss.word;
                addWord(name, miss.pronunciation);
                names[word].push_back(name);
            }
        }
        return names;
    }

    // The garbage words: single phones, and frequent words that do not sound like a command word. Returns
    // their names.
    std::set<std::string> addGarbageWords(const GrammarLexicon& lexicon,
                                          const std::set<std::string>& commandPronunciations) {
        std::set<std::string> names;
        for (const ModelPhone& modelPhone : kModelPhones) {
            const std::string phone(modelPhone.phone);
            std::string name = std::string(kPhoneWordPrefix) + phone;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            addWord(name, phone);
            names.insert(name);
        }
        for (const auto& [word, pronunciations] : lexicon.garbage) {
            const bool clash =
                std::any_of(pronunciations.begin(), pronunciations.end(),
                            [&](const std::string& p) { return commandPronunciations.count(p) > 0; });
            if (clash)
                continue;
            const std::string name = std::string(kPhoneWordPrefix) + word;
            addWord(name, pronunciations);
            names.insert(name);
        }
        return names;
    }

    // Gives the decoder a search of this graph, with its own beams.
    void addSearch(const char* name, const SearchGraph& graph, const SearchBeams& beams) {
        ps_decoder_t* ps = decoder.get();
        logmath_t* lmath = ps_get_logmath(ps);
        cmd_ln_t* c = config.get();
        const float lw = static_cast<float>(cmd_ln_float32_r(c, "-lw"));
        fsg_model_t* fsg = fsg_model_init(name, lmath, lw, graph.states);
        fsg->start_state = SearchGraph::kStart;
        fsg->final_state = SearchGraph::kFinal;
        GrammarWords grammarWords(*this, fsg);
        for (const SearchGraph::Transition& t : graph.transitions)
            grammarWords.addTransitions(t.from, t.to,
                                        static_cast<int32>(lw * logmath_log(lmath, t.probability)), t.word);
        for (const SearchGraph::NullTransition& t : graph.nullTransitions)
            fsg_model_null_trans_add(fsg, t.from, t.to, 0);
        // Silence may surround and separate the words; the model's noise and speech fillers may not, or
        // they would swallow the words that make talk differ from a command.
        fsg_model_add_silence(fsg, "<sil>", -1, graph.silenceProbability);
        // A search takes the beams the configuration holds when it is set.
        cmd_ln_set_float_r(c, "-beam", beams.states);
        cmd_ln_set_float_r(c, "-pbeam", beams.phones);
        cmd_ln_set_float_r(c, "-wbeam", beams.words);
        const int rc = ps_set_fsg(ps, name, fsg);
        fsg_model_free(fsg);
        if (rc < 0)
            throw SpeechError("The speech decoder cannot take the search \"" + std::string(name) + "\"");
    }

    // Frames per phone of the slowest command word over the fastest's: a word stretched far beyond the
    // others usually hides an extra word.
    double rateSpread(const SearchPass& commands) const {
        double slowest = 0, fastest = std::numeric_limits<double>::max();
        for (size_t i = 0; i < commands.wordSpans.size() && i < commands.words.size(); ++i) {
            const auto found = phonesOfWord.find(commands.words[i]);
            const int n = found == phonesOfWord.end() ? 1 : std::max(1, found->second);
            const double rate =
                static_cast<double>(commands.wordSpans[i].end - commands.wordSpans[i].first) / n;
            slowest = std::max(slowest, rate);
            fastest = std::min(fastest, rate);
        }
        return commands.wordSpans.size() > 1 && fastest > 0 ? slowest / fastest : 1.0;
    }

    // The commands' best fit, or the beginning of one when the speech stops after it. A beginning that
    // leaves loud speech after its words to silence is no beginning (espeak-ng's faint "number" of
    // "serial number" fits silence better than the word): the commands alone are heard then.
    SearchPass commandsOrBeginning(Cepstra& cepstra, FrameRange loud) {
        if (!haveBeginnings)
            return run(kCommandSearch, cepstra);
        SearchPass best = run(kBeginningSearch, cepstra);
        const bool isBeginning = best.ok && !commandBySequence.count(joinedBaseWords(best.words));
        if (isBeginning && loud.end - best.endFrame > settings.beginningUnsaidFrames)
            return run(kCommandSearch, cepstra);
        return best;
    }

    SearchPass run(const char* search, Cepstra& cepstra) {
        SearchPass pass;
        ps_decoder_t* ps = decoder.get();
        if (ps_set_search(ps, search) < 0 || ps_start_utt(ps) < 0)
            return pass;
        ps_get_feat(ps)->cmn = CMN_NONE; // normalised already
        ps_process_cep(ps, cepstra.frames.data(), static_cast<int>(cepstra.frames.size()), FALSE, TRUE);
        ps_end_utt(ps);
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        if (!hyp)
            return pass;
        pass.ok = true;
        pass.hyp = hyp;
        pass.score = score;
        bool first = true;
        pass.perFrame.assign(static_cast<size_t>(std::max(0, ps_get_n_frames(ps))), 0.0);
        for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
            const char* word = ps_seg_word(seg);
            int sf = 0, ef = 0;
            ps_seg_frames(seg, &sf, &ef);
            int32 ascr = 0, lscr = 0, lback = 0;
            ps_seg_prob(seg, &ascr, &lscr, &lback);
            const int length = std::max(1, ef - sf + 1);
            for (int f = std::max(0, sf); f <= ef && f < static_cast<int>(pass.perFrame.size()); ++f)
                pass.perFrame[static_cast<size_t>(f)] = static_cast<double>(ascr) / length;
            if (isFiller(word))
                continue;
            pass.wordSpans.push_back({sf, ef + 1, static_cast<double>(ascr)});
            if (first)
                pass.firstFrame = sf;
            first = false;
            pass.endFrame = ef + 1;
            pass.words.emplace_back(word);
        }
        return pass;
    }
};

void UtteranceDecoder::checkModel(const SpeechModel& model) {
    namespace fs = std::filesystem;
    for (const char* part : {"mdef", "means", "variances", "sendump", "transition_matrices", "noisedict"}) {
        if (!fs::exists(fs::path(model.acousticModel) / part))
            throw SpeechError("The speech model is missing or incomplete (no \"" + std::string(part) +
                              "\"): " + model.acousticModel +
                              " (the package pocketsphinx-en-us provides it)");
    }
    for (const std::string& list : model.commonWords)
        if (!fs::exists(list))
            throw SpeechError("The list of common English words is missing: " + list +
                              " (the package scowl provides it)");
}

UtteranceDecoder::UtteranceDecoder(const CommandGrammar& grammar, const GrammarLexicon& lexicon,
                                   const SpeechModel& model, const DecoderSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {
    checkModel(model);
    impl_->load(model);
    const std::set<std::string> commandPronunciations = impl_->addCommandWords(lexicon);
    const std::map<std::string, std::vector<std::string>> nearMisses = impl_->addNearMisses(lexicon, model);
    const std::set<std::string> garbage = impl_->addGarbageWords(lexicon, commandPronunciations);

    // Commands: one chain of words per distinct word sequence.
    std::vector<std::vector<std::string>> sequences;
    for (size_t i = 0; i < grammar.commands.size(); ++i) {
        const GrammarCommand& command = grammar.commands[i];
        if (impl_->commandBySequence.emplace(joined(command.words), static_cast<int>(i)).second)
            sequences.push_back(command.words);
        impl_->wordsOfCommand.push_back(static_cast<int>(command.words.size()));
    }
    impl_->haveCommands = !sequences.empty();
    if (!impl_->haveCommands)
        return;
    const GrammarSettings& probabilities = settings.grammar;
    const SearchBeams& wide = settings.commandBeams;
    impl_->addSearch(kCommandSearch, commandGraph(sequences, {}, {}, probabilities), wide);
    const std::vector<std::vector<std::string>> beginnings = beginningsOnly(sequences);
    impl_->haveBeginnings = !beginnings.empty() && beginnings.size() <= settings.mostBeginnings;
    if (impl_->haveBeginnings)
        impl_->addSearch(kBeginningSearch, commandGraph(sequences, {}, beginnings, probabilities), wide);
    impl_->haveNearMisses = !nearMisses.empty();
    if (impl_->haveNearMisses)
        impl_->addSearch(kNearMissSearch, commandGraph(sequences, nearMisses, {}, probabilities), wide);
    impl_->addSearch(kGarbageSearch, garbageGraph(garbage, probabilities), settings.garbageBeams);
}

UtteranceDecoder::~UtteranceDecoder() = default;

const DecoderSettings& UtteranceDecoder::settings() const {
    return impl_->settings;
}

namespace {
FrameRange overlap(FrameRange a, FrameRange b) {
    return {std::max(a.first, b.first), std::min(a.end, b.end)};
}

int length(FrameRange r) {
    return std::max(0, r.end - r.first);
}

double sumOver(const std::vector<double>& perFrame, int first, int end) {
    double sum = 0;
    for (int f = std::max(0, first); f < end && f < static_cast<int>(perFrame.size()); ++f)
        sum += perFrame[static_cast<size_t>(f)];
    return sum;
}

void fillAcousticMargins(const SearchPass& commands, const SearchPass& garbage, FrameRange loud,
                         UtteranceEvidence& e) {
    if (!garbage.ok) {
        e.spanMargin = e.worstWordMargin = UtteranceEvidence::kNotScored;
        e.outsideSpeech = e.insideSpeech = -UtteranceEvidence::kNotScored;
        return;
    }
    // The weakest word: a local mismatch (a word added, a sound changed) shows there even when the
    // average over the command hides it.
    e.worstWordMargin = 1e9;
    for (const SearchPass::Span& span : commands.wordSpans) {
        const double local = (span.acoustic - sumOver(garbage.perFrame, span.first, span.end)) /
                             std::max(1, span.end - span.first);
        e.worstWordMargin = std::min(e.worstWordMargin, local);
    }
    const int first = commands.firstFrame, end = commands.endFrame;
    const double spanCommand = sumOver(commands.perFrame, first, end);
    e.spanMargin = (spanCommand - sumOver(garbage.perFrame, first, end)) / std::max(1, end - first);
    const int total = static_cast<int>(std::min(commands.perFrame.size(), garbage.perFrame.size()));
    const FrameRange all{0, total};
    const FrameRange speech = length(loud) > 0 ? overlap(loud, all) : all;
    // How much better garbage fits than the command's path (its silence) over the speech within `range`.
    const auto garbageGain = [&](FrameRange range) {
        const FrameRange part = overlap(speech, range);
        return sumOver(garbage.perFrame, part.first, part.end) -
               sumOver(commands.perFrame, part.first, part.end);
    };
    e.outsideSpeech = std::max(0.0, garbageGain({0, first}) + garbageGain({end, total}));
    // Between the words, gap by gap: a gap that silence fits better must not make up for a word put into
    // another.
    e.insideSpeech = 0;
    for (size_t i = 1; i < commands.wordSpans.size(); ++i)
        e.insideSpeech +=
            std::max(0.0, garbageGain({commands.wordSpans[i - 1].end, commands.wordSpans[i].first}));
}
} // namespace

UtteranceDecoder::Result UtteranceDecoder::decode(std::span<const int16_t> samples, int speechFrames,
                                                  const WorthScoring& worthScoring, FrameRange quiet,
                                                  FrameRange loud) {
    Result result;
    if (!impl_->haveCommands || samples.empty())
        return result;
    Impl::Cepstra cepstra = impl_->cepstraOf(samples);
    impl_->normalise(cepstra);
    const SearchPass commands = impl_->commandsOrBeginning(cepstra, loud);
    if (!commands.ok || commands.words.empty())
        return result;
    const std::string key = joinedBaseWords(commands.words);
    int phones = 0;
    for (const std::string& w : commands.words) {
        const auto found = impl_->phonesOfWord.find(w);
        phones += found == impl_->phonesOfWord.end() ? 0 : found->second;
    }
    const auto command = impl_->commandBySequence.find(key);
    result.words = key;
    if (command == impl_->commandBySequence.end())
        return result; // only a command's beginning
    UtteranceEvidence& e = result.evidence;
    e.command = command->second;
    e.words = impl_->wordsOfCommand[static_cast<size_t>(command->second)];
    e.phones = phones;
    e.frames = std::max(1, commands.endFrame - commands.firstFrame);
    e.pauseFrames = length(overlap(quiet, {commands.firstFrame, commands.endFrame}));
    e.speechFrames = std::max(1, speechFrames);
    e.rateSpread = impl_->rateSpread(commands);
    e.commandScore = commands.score;
    if (worthScoring && !worthScoring(e)) {
        fillAcousticMargins(commands, SearchPass{}, loud, e);
        e.margin = UtteranceEvidence::kNotScored;
        return result;
    }

    const SearchPass garbage = impl_->run(kGarbageSearch, cepstra);
    fillAcousticMargins(commands, garbage, loud, e);
    e.garbageScore = garbage.score;
    e.margin = garbage.ok ? (commands.score - garbage.score) / e.speechFrames : UtteranceEvidence::kNotScored;
    e.marginScored = true;
    result.garbageWords = joined(garbage.words);
    if (!impl_->haveNearMisses || (worthScoring && !worthScoring(e)))
        return result;

    const SearchPass nearMisses = impl_->run(kNearMissSearch, cepstra);
    if (nearMisses.ok && std::any_of(nearMisses.words.begin(), nearMisses.words.end(), isNearMiss)) {
        e.nearMissGain = (nearMisses.score - commands.score) / e.speechFrames;
        result.nearMissWords = joined(nearMisses.words);
    }
    return result;
}

} // namespace orvane::speech
