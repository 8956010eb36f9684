#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvane::speech {

// Phones of the acoustic model, one string such as "EH G Z IH T" per pronunciation.
using PronunciationTable = std::map<std::string, std::vector<std::string>>;

// Finds the pronunciations of `words` (lower case) in a CMU-style pronouncing dictionary, alternatives
// included. Only the wanted entries are kept: the full dictionary is large and slow to load, while a
// grammar needs a few dozen words. Words the dictionary lacks are absent from the result. Throws
// SpeechError when the file cannot be read.
PronunciationTable lookUpPronunciations(const std::string& dictionaryPath,
                                        const std::set<std::string>& words);

// A pronunciation for a word no dictionary knows, from espeak-ng's English letter-to-sound rules, in the
// model's phones; empty if espeak-ng cannot give one.
std::string guessPronunciation(const std::string& word);

// How a speaker of a non-rhotic English (most of England, Wales, Australia, New Zealand, South Africa)
// says a pronunciation of the (American) dictionary: no R where no vowel follows it ("car" K AA, "here"
// HH IY AH) and a plain schwa for a word's final ER ("number" N AH M B AH). Returns `pronunciation`
// itself when it has no such R.
std::string nonRhotic(const std::string& pronunciation);

// How most speakers say a word that ends in a consonant and a T or D of the same voicing: without the stop
// ("next" N EH K S, "seconds" S EH K AH N Z, "world" W ER L). Returns `pronunciation` itself when it has no
// such ending, or when `word` (lower case) is a past tense in -ed, whose ending carries its meaning.
std::string withoutFinalStop(const std::string& word, const std::string& pronunciation);

// Translates espeak-ng's phoneme mnemonics (as `espeak-ng -x` prints them) into the model's phones.
std::string espeakToModelPhones(const std::string& mnemonics);

} // namespace orvane::speech
