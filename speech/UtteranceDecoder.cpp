#include "UtteranceDecoder.h"

#include "ModelPhones.h"
#include "NearMisses.h"
#include "Pronunciations.h"
#include "SpeechError.h"

#include <pocketsphinx.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/genrand.h>

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

namespace orvane::speech {

namespace {

// Frequent short English words: together with the single phones they cover most of what people say that is
// not a command, so that talk scores better on the garbage path than on any command.
constexpr std::array kFrequentWords{
    "the",   "of",   "and",   "a",    "to",    "in",    "is",    "you",   "that",  "it",    "he",     "was",
    "for",   "on",   "are",   "as",   "with",  "his",   "they",  "i",     "at",    "be",    "this",   "have",
    "from",  "or",   "one",   "had",  "by",    "word",  "but",   "not",   "what",  "all",   "were",   "we",
    "when",  "your", "can",   "said", "there", "use",   "an",    "each",  "which", "she",   "do",     "how",
    "their", "if",   "will",  "up",   "other", "about", "out",   "many",  "then",  "them",  "these",  "so",
    "some",  "her",  "would", "make", "like",  "him",   "into",  "time",  "has",   "look",  "two",    "more",
    "go",    "see",  "no",    "way",  "could", "my",    "than",  "first", "been",  "call",  "who",    "its",
    "now",   "find", "long",  "down", "day",   "did",   "get",   "come",  "made",  "may",   "part",   "yes",
    "okay",  "well", "just",  "know", "think", "good",  "right", "here",  "why",   "back",  "much",   "over",
    "new",   "say",  "take",  "only", "work",  "last",  "year",  "thing", "give",  "most",  "very",   "after",
    "our",   "even", "want",  "also", "let",   "put",   "too",   "old",   "any",   "same",  "tell",   "three",
    "small", "end",  "does",  "big",  "high",  "such",  "went",  "men",   "read",  "need",  "home",   "us",
    "try",   "kind", "hand",  "off",  "air",   "away",  "house", "point", "page",  "still", "should", "next",
    "six",   "best", "fix",   "text", "sit",   "bit",   "set",   "yet",   "ask",   "seat",  "miss"};

constexpr const char* kPhoneWordPrefix = "_";
// Dither (a little noise added to the samples, so that digital silence has a finite log energy) comes from
// the library's one random generator. It starts again from this seed for every utterance, whose cepstra
// all its searches then share. What carries over from utterance to utterance is the front end's noise
// estimate (its spectral subtraction), which follows the room; starting it afresh every time made decoding
// independent of what came before but cost 6 points of commands in pink noise.
constexpr unsigned long kDitherSeed = 1;
constexpr const char* kDitherSeedText = "1";
// A near miss of a command word is named "~stop~shop": the command word it stands in for, then itself.
constexpr char kNearMissMark = '~';
constexpr const char* kCommandSearch = "commands";
constexpr const char* kBeginningSearch = "commands or their beginnings";
constexpr const char* kNearMissSearch = "near misses";
constexpr const char* kGarbageSearch = "garbage";
// Finding near misses compares every common word with every command word; beyond this many command words
// that would hold start-up back for long, and a grammar that large has its own words as near misses.
constexpr size_t kMostWordsWithNearMisses = 300;
constexpr float kSilenceProbability = 0.005f;
// The room's cepstral mean remembers the last 5 s of speech (PocketSphinx's own running mean does the
// same); an utterance's mean is drawn towards it as if the room's were 1 s of the utterance's speech.
constexpr int kRoomMeanFrames = 500;
constexpr int kRoomPriorFrames = 100;
// The cost of each garbage word (scaled by the language weight like any grammar probability). Lower makes
// the garbage path cheaper, so that talk loses to it more clearly, but commands too; calibrated together
// with the verifier's thresholds.
constexpr double kGarbageWordProbability = 0.01;
// How likely speech is to stop after a command's first words, against saying a command: less so. As likely,
// a beginning took the place of commands whose last word was weak (in noise, in a room's tail); at a tenth
// it took none on the development set, and still keeps talk that begins like a command from being taken
// for it.
constexpr double kBeginningProbability = 0.1;
// A beginning's words end where the speech does, give or take the endpointer's margin after the last loud
// frame and a soft final consonant.
constexpr int kBeginningUnsaidFrames = 20;
// Beyond this many beginnings the grammar goes without them, as a large one goes without near misses: at
// the command file's limits (1000 commands of 10 words, 9000 beginnings) their search took 8 s of CPU per
// utterance against 1.3 s for the commands alone, and a third more memory.
constexpr size_t kMostBeginnings = 300;
// The command search keeps wide beams, or an unusual voice loses the command's path before it ends; the
// garbage loop is large, and its usual beams keep it cheap. (The decoder's settings are text.)
constexpr const char* kCommandBeam = "1e-80";
constexpr const char* kCommandWordBeam = "1e-60";
constexpr double kGarbageBeam = 1e-48;
constexpr double kGarbageWordBeam = 7e-29;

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

int countPhones(const std::string& pronunciation) {
    std::istringstream in(pronunciation);
    int n = 0;
    std::string phone;
    while (in >> phone)
        ++n;
    return n;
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

// The near misses of every command word. Found when the model is loaded, after the window is up, rather
// than with the command words' pronunciations, which the window waits for: it is a second pass over the
// dictionary and a comparison with twelve thousand words.
std::map<std::string, std::vector<NearMiss>> nearMissesOf(const GrammarLexicon& lexicon,
                                                          const SpeechModel& model) {
    if (lexicon.words.size() > kMostWordsWithNearMisses)
        return {};
    std::map<std::string, std::vector<std::string>> commandWords;
    for (const GrammarLexicon::Entry& entry : lexicon.words)
        commandWords[entry.word] = entry.pronunciations;
    std::set<std::string> common = readCommonWords(model.commonWords);
    for (const auto& [word, pronunciations] : commandWords)
        common.erase(word);
    return findNearMisses(commandWords, lookUpPronunciations(model.dictionary, common));
}

// The dictionary speaks careful American English; a command word is also heard as most English speakers
// elsewhere say it, and as it is said in running speech.
std::vector<std::string> withSpokenVariants(const std::string& word,
                                            std::vector<std::string> pronunciations) {
    const auto add = [&](std::string variant) {
        if (std::find(pronunciations.begin(), pronunciations.end(), variant) == pronunciations.end())
            pronunciations.push_back(std::move(variant));
    };
    const size_t given = pronunciations.size();
    for (size_t i = 0; i < given; ++i)
        add(nonRhotic(pronunciations[i]));
    const size_t withAccents = pronunciations.size();
    for (size_t i = 0; i < withAccents; ++i)
        add(withoutFinalStop(word, pronunciations[i]));
    return pronunciations;
}

// The first words of the longer commands that are no command themselves ("open the" of OPEN THE DOOR):
// speech that stops after them is heard as a command's beginning, not forced onto a command it is not.
std::vector<std::vector<std::string>> beginningsOnly(const std::vector<std::vector<std::string>>& sequences) {
    const std::set<std::vector<std::string>> commands(sequences.begin(), sequences.end());
    std::set<std::vector<std::string>> beginnings;
    for (const auto& words : sequences)
        for (size_t n = 1; n < words.size(); ++n) {
            std::vector<std::string> first(words.begin(), words.begin() + static_cast<long>(n));
            if (!commands.count(first))
                beginnings.insert(std::move(first));
        }
    return {beginnings.begin(), beginnings.end()};
}

// A variant takes the time of the phones of the pronunciation it comes from: the vowel of "car" said without
// its R is long, and a stop left out of "hand" leaves its time to the N. Otherwise the word's pace would be
// taken for a word stretched over another.
int phoneSlots(const std::string& word, const std::vector<std::string>& pronunciations, size_t i) {
    int taken = 0;
    for (size_t from = 0; from < i; ++from) {
        const std::string accent = nonRhotic(pronunciations[from]);
        if (accent == pronunciations[i] ||
            withoutFinalStop(word, pronunciations[from]) == pronunciations[i] ||
            withoutFinalStop(word, accent) == pronunciations[i])
            taken = std::max(taken, countPhones(pronunciations[from]));
    }
    return taken;
}
} // namespace

GrammarLexicon buildLexicon(const CommandGrammar& grammar, const SpeechModel& model,
                            const std::string& fileName) {
    std::set<std::string> wanted;
    for (const GrammarCommand& command : grammar.commands)
        wanted.insert(command.words.begin(), command.words.end());
    // One pass over the dictionary finds the garbage words too.
    std::set<std::string> all = wanted;
    all.insert(kFrequentWords.begin(), kFrequentWords.end());
    PronunciationTable table = lookUpPronunciations(model.dictionary, all);
    GrammarLexicon lexicon;
    for (const char* word : kFrequentWords) {
        const auto found = table.find(word);
        if (found != table.end() && !wanted.count(word))
            lexicon.garbage[word] = found->second;
    }
    for (const std::string& word : wanted) {
        auto found = table.find(word);
        if (found != table.end()) {
            lexicon.words.push_back({word, withSpokenVariants(word, found->second)});
            continue;
        }
        const std::string guess = guessPronunciation(word);
        if (guess.empty()) {
            int line = 0;
            for (const GrammarCommand& command : grammar.commands)
                if (std::find(command.words.begin(), command.words.end(), word) != command.words.end()) {
                    line = command.line;
                    break;
                }
            throw SpeechError(fileName + ", line " + std::to_string(line) +
                              ": no pronunciation can be found for \"" + word + "\"");
        }
        lexicon.words.push_back({word, withSpokenVariants(word, {guess})});
    }
    return lexicon;
}

// The speech's average cepstrum in this room and through this microphone. Normalising a short utterance
// by its own mean alone takes away much of what its few phones have in common (a single spoken word is
// mostly one vowel); the room's mean, learnt from every utterance heard, does not.
class RoomMean {
public:
    // The mean to subtract from an utterance whose own is `own`, over `frames` frames of speech: its own,
    // drawn towards the room's (the first utterance has only its own). The room's then follows it.
    std::vector<mfcc_t> take(const std::vector<double>& own, int frames) {
        frames = std::max(1, frames);
        if (mean_.empty())
            mean_ = own;
        // A room's mean learnt from one or two utterances is still mostly their phones: it counts for
        // more as it stands for more speech.
        const double prior = static_cast<double>(kRoomPriorFrames) * weight_ / kRoomMeanFrames;
        std::vector<mfcc_t> subtract(own.size());
        for (size_t i = 0; i < own.size(); ++i)
            subtract[i] = static_cast<mfcc_t>((prior * mean_[i] + frames * own[i]) / (prior + frames));
        for (size_t i = 0; i < own.size(); ++i)
            mean_[i] = (weight_ * mean_[i] + frames * own[i]) / (weight_ + frames);
        weight_ = std::min(kRoomMeanFrames, weight_ + frames);
        return subtract;
    }

private:
    std::vector<double> mean_;
    int weight_ = 0; // frames of speech the mean stands for
};

struct FrontEndDeleter {
    void operator()(fe_t* f) const { fe_free(f); }
};

struct UtteranceDecoder::Impl {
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
    double garbageWordLogProb = 0; // natural log, per garbage word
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
        genrand_seed(kDitherSeed);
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
        const std::vector<mfcc_t> mean = roomMean.take(own, frames);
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

    // One chain of words per command, chosen with equal probability; where `nearMisses` names them, each
    // word may be heard as one of its near misses instead, at no cost: the acoustics alone decide.
    // `beginnings` are chains of their own, each kBeginningProbability as likely as a command, that are no
    // command.
    void setCommandSearch(const char* name, const std::vector<std::vector<std::string>>& sequences,
                          const std::map<std::string, std::vector<std::string>>& nearMisses,
                          const std::vector<std::vector<std::string>>& beginnings = {}) {
        ps_decoder_t* ps = decoder.get();
        logmath_t* lmath = ps_get_logmath(ps);
        const float lw = static_cast<float>(cmd_ln_float32_r(config.get(), "-lw"));
        int states = 2;
        for (const auto* chains : {&sequences, &beginnings})
            for (const auto& words : *chains)
                states += static_cast<int>(words.size()) - 1;
        fsg_model_t* fsg = fsg_model_init(name, lmath, lw, states);
        fsg->start_state = 0;
        fsg->final_state = 1;
        int next = 2;
        GrammarWords grammarWords(*this, fsg);
        const auto addChain = [&](const std::vector<std::string>& words, int32 enter) {
            int from = 0;
            for (size_t k = 0; k < words.size(); ++k) {
                const int to = k + 1 == words.size() ? 1 : next++;
                const int32 cost = k == 0 ? enter : 0;
                grammarWords.addTransitions(from, to, cost, words[k]);
                if (const auto misses = nearMisses.find(words[k]); misses != nearMisses.end())
                    for (const std::string& miss : misses->second)
                        grammarWords.addTransitions(from, to, cost, miss);
                from = to;
            }
        };
        const auto enterCost = [&](double probability) {
            return static_cast<int32>(
                lw * logmath_log(lmath, probability / static_cast<double>(sequences.size())));
        };
        const int32 choose = enterCost(1.0);
        for (const auto& words : sequences)
            addChain(words, choose);
        const int32 chooseBeginning = enterCost(kBeginningProbability);
        for (const auto& words : beginnings)
            addChain(words, chooseBeginning);
        // Silence may surround and separate the words; the model's noise and speech fillers may not, or
        // they would swallow the words that make talk differ from a command.
        fsg_model_add_silence(fsg, "<sil>", -1, kSilenceProbability);
        const int rc = ps_set_fsg(ps, name, fsg);
        fsg_model_free(fsg);
        if (rc < 0)
            throw SpeechError("The speech decoder cannot take the command grammar");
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
        if (isBeginning && loud.end - best.endFrame > kBeginningUnsaidFrames)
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
                                   const SpeechModel& model)
    : impl_(std::make_unique<Impl>()) {
    checkModel(model);

    impl_->config.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-logfn",
                                    "/dev/null", "-compallsen", "yes", "-cmn", "batch", "-remove_silence",
                                    "no", "-fsgusefiller", "no", "-fsgusealtpron", "no", "-dither", "yes",
                                    "-seed", kDitherSeedText, "-beam", kCommandBeam, "-pbeam", kCommandBeam,
                                    "-wbeam", kCommandWordBeam, nullptr));
    if (!impl_->config)
        throw SpeechError("The speech decoder cannot be configured");
    impl_->decoder.reset(ps_init(impl_->config.get()));
    if (!impl_->decoder)
        throw SpeechError("The speech model cannot be loaded: " + model.acousticModel);
    impl_->frontEnd.reset(fe_init_auto_r(impl_->config.get()));
    if (!impl_->frontEnd)
        throw SpeechError("The speech decoder's front end cannot be configured");
    ps_decoder_t* ps = impl_->decoder.get();
    logmath_t* lmath = ps_get_logmath(ps);
    const float lw = static_cast<float>(cmd_ln_float32_r(impl_->config.get(), "-lw"));

    // The command words, all their pronunciations.
    std::set<std::string> commandPronunciations;
    for (const GrammarLexicon::Entry& entry : lexicon.words) {
        impl_->addWord(entry.word, entry.pronunciations,
                       [&](size_t i) { return phoneSlots(entry.word, entry.pronunciations, i); });
        commandPronunciations.insert(entry.pronunciations.begin(), entry.pronunciations.end());
    }

    // Near misses of the command words, each named for the word it may stand in for.
    std::map<std::string, std::vector<std::string>> nearMissNames;
    for (const auto& [word, misses] : nearMissesOf(lexicon, model)) {
        for (const NearMiss& miss : misses) {
            const std::string name = std::string(1, kNearMissMark) + word + kNearMissMark + miss.word;
            impl_->addWord(name, miss.pronunciation);
            nearMissNames[word].push_back(name);
        }
    }

    // The garbage words: single phones and frequent words that are not command words (by sound).
    std::set<std::string> garbageNames;
    // Each phone of the model is a garbage "word" of its own.
    for (const ModelPhone& modelPhone : kModelPhones) {
        const std::string phone(modelPhone.phone);
        std::string name = std::string(kPhoneWordPrefix) + phone;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        impl_->addWord(name, phone);
        garbageNames.insert(name);
    }
    for (const auto& [word, pronunciations] : lexicon.garbage) {
        const std::string name = std::string(kPhoneWordPrefix) + word;
        bool clash = false;
        for (const std::string& p : pronunciations)
            clash = clash || commandPronunciations.count(p) > 0;
        if (clash)
            continue;
        impl_->addWord(name, pronunciations);
        garbageNames.insert(name);
    }

    // Commands: one chain of words per distinct word sequence, chosen with equal probability.
    std::vector<std::vector<std::string>> sequences;
    for (size_t i = 0; i < grammar.commands.size(); ++i) {
        const GrammarCommand& command = grammar.commands[i];
        if (impl_->commandBySequence.emplace(joined(command.words), static_cast<int>(i)).second)
            sequences.push_back(command.words);
        impl_->wordsOfCommand.push_back(static_cast<int>(command.words.size()));
    }
    impl_->haveCommands = !sequences.empty();
    if (impl_->haveCommands) {
        impl_->setCommandSearch(kCommandSearch, sequences, {});
        const std::vector<std::vector<std::string>> beginnings = beginningsOnly(sequences);
        impl_->haveBeginnings = !beginnings.empty() && beginnings.size() <= kMostBeginnings;
        if (impl_->haveBeginnings)
            impl_->setCommandSearch(kBeginningSearch, sequences, {}, beginnings);
        impl_->haveNearMisses = !nearMissNames.empty();
        if (impl_->haveNearMisses)
            impl_->setCommandSearch(kNearMissSearch, sequences, nearMissNames);

        fsg_model_t* garbage = fsg_model_init(kGarbageSearch, lmath, lw, 2);
        garbage->start_state = 0;
        garbage->final_state = 1;
        impl_->garbageWordLogProb = std::log(1.0 / static_cast<double>(garbageNames.size()));
        const int32 pick = static_cast<int32>(lw * logmath_log(lmath, kGarbageWordProbability));
        Impl::GrammarWords garbageWords(*impl_, garbage);
        for (const std::string& name : garbageNames)
            garbageWords.addTransitions(0, 1, pick, name);
        fsg_model_null_trans_add(garbage, 1, 0, 0);
        fsg_model_add_silence(garbage, "<sil>", -1, kSilenceProbability);
        cmd_ln_t* config = impl_->config.get();
        cmd_ln_set_float_r(config, "-beam", kGarbageBeam);
        cmd_ln_set_float_r(config, "-pbeam", kGarbageBeam);
        cmd_ln_set_float_r(config, "-wbeam", kGarbageWordBeam);
        const int grc = ps_set_fsg(ps, kGarbageSearch, garbage);
        fsg_model_free(garbage);
        if (grc < 0)
            throw SpeechError("The speech decoder cannot take the garbage grammar");
    }
}

UtteranceDecoder::~UtteranceDecoder() = default;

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
