/*
 * Turns a grammar's words into pronunciations with their spoken variants, sets frequent other
 * words aside as garbage, and compares the command words with common English ones to find near
 * misses. buildLexicon runs first; nearMissesOf takes the lexicon it returns, so near misses are
 * measured against the variants as well as the dictionary's forms. phoneSlots later works out from
 * a word's list alone which pronunciation a variant came from. It therefore relies on
 * withSpokenVariants placing variants after their sources and on both using the same two rules.
 */
#include "GrammarLexicon.h"

#include "Pronunciations.h"
#include "SpeechError.h"

#include <algorithm>
#include <array>
#include <set>
#include <sstream>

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

// The dictionary speaks careful American English; a command word is also heard as most English speakers
// elsewhere say it, and as it is said in running speech.
std::vector<std::string> withSpokenVariants(const std::string& word,
                                            std::vector<std::string> pronunciations) {
    const auto add = [&](std::string variant) {
        if (std::find(pronunciations.begin(), pronunciations.end(), variant) == pronunciations.end())
            pronunciations.push_back(std::move(variant));
    };
    // The count is fixed before the loop because add lengthens the list being walked.
    const size_t given = pronunciations.size();
    for (size_t i = 0; i < given; ++i)
        add(nonRhotic(pronunciations[i]));
    // Counted again so that final stops are dropped from the non-rhotic forms too, which gives up
    // to four forms for each one given. Both rules return their input when they don't apply, and
    // add then skips it: "world" W ER L D gains only W ER L.
    const size_t withAccents = pronunciations.size();
    for (size_t i = 0; i < withAccents; ++i)
        add(withoutFinalStop(word, pronunciations[i]));
    return pronunciations;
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
    // A frequent word that is also a command word stays out of the garbage, where it would compete
    // with the command on equal terms. One missing from the dictionary is passed over silently,
    // unlike a command word.
    for (const char* word : kFrequentWords) {
        const auto found = table.find(word);
        if (found != table.end() && !wanted.count(word))
            lexicon.garbage[word] = found->second;
    }
    // A word shared by several commands gets one entry. The set is sorted, so the first word in
    // that order without a pronunciation is the one reported.
    for (const std::string& word : wanted) {
        auto found = table.find(word);
        if (found != table.end()) {
            lexicon.words.push_back({word, withSpokenVariants(word, found->second)});
            continue;
        }
        const std::string guess = guessPronunciation(word);
        if (guess.empty()) {
            // The set doesn't remember where a word came from, so the commands are searched again
            // and the first to hold it gives the line.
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

std::map<std::string, std::vector<NearMiss>>
nearMissesOf(const GrammarLexicon& lexicon, const SpeechModel& model, const NearMissSettings& settings) {
    // Tested before any file is read, so a large grammar pays for neither the word lists nor the
    // dictionary pass. By default 300 distinct words are still compared and 301 are not.
    if (lexicon.words.size() > settings.mostWordsWithNearMisses)
        return {};
    std::map<std::string, std::vector<std::string>> commandWords;
    for (const GrammarLexicon::Entry& entry : lexicon.words)
        commandWords[entry.word] = entry.pronunciations;
    // Words spelled like a command word are removed here; those that only sound like one are left
    // for findNearMisses to drop.
    std::set<std::string> common = readCommonWords(model.commonWords);
    for (const auto& [word, pronunciations] : commandWords)
        common.erase(word);
    return findNearMisses(commandWords, lookUpPronunciations(model.dictionary, common), settings);
}

int countPhones(const std::string& pronunciation) {
    std::istringstream in(pronunciation);
    int n = 0;
    std::string phone;
    while (in >> phone)
        ++n;
    return n;
}

// Applies the variant rules to each earlier pronunciation and keeps the largest phone count among
// those that yield the `i`th. For "hand", HH AE N comes from HH AE N D, so it gets 4; the first
// pronunciation has none before it and gets 0. A change to the rules in withSpokenVariants must be
// made here as well.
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

} // namespace orvane::speech
