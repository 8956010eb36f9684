#pragma once

#include "CommandGrammar.h"
#include "NearMisses.h"
#include "SpeechModel.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace orvane::speech {

// The words of a grammar with their pronunciations in the model's phones.
struct GrammarLexicon {
    struct Entry {
        std::string word;
        std::vector<std::string> pronunciations;
    };
    std::vector<Entry> words;
    // Frequent words that are not command words, with their pronunciations: the garbage alternative.
    std::map<std::string, std::vector<std::string>> garbage;
};

// Finds every command word's pronunciation: from the dictionary, else from letter-to-sound rules, with the
// variants English speakers say it with. Throws SpeechError naming the word and its line when neither
// gives one. `fileName` only serves the error text.
GrammarLexicon buildLexicon(const CommandGrammar& grammar, const SpeechModel& model,
                            const std::string& fileName);

// The near misses of every command word (none beyond settings.mostWordsWithNearMisses command words). Found
// when the model is loaded, after the window is up, rather than with the command words' pronunciations, which
// the window waits for: it is a second pass over the dictionary and a comparison with twelve thousand
// words.
std::map<std::string, std::vector<NearMiss>>
nearMissesOf(const GrammarLexicon& lexicon, const SpeechModel& model, const NearMissSettings& settings = {});

int countPhones(const std::string& pronunciation);

// How many phones' time the `i`th of a word's pronunciations takes, when that is more than its own count
// of phones (0 otherwise). A variant takes the time of the phones of the pronunciation it comes from: the
// vowel of "car" said without its R is long, and a stop left out of "hand" leaves its time to the N.
// Otherwise the word's pace would be taken for a word stretched over another.
int phoneSlots(const std::string& word, const std::vector<std::string>& pronunciations, size_t i);

} // namespace orvane::speech
