#pragma once

#include "Pronunciations.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvane::speech {

// Common English words that sound almost like a command word: "shop" and "top" for "stop", "rock" for
// "lock", "numbers" for "number". The command search may take one of them in the word's place, and an
// utterance heard that way is not the command. Garbage alone cannot stand in for them: its frequent words
// and single phones fit a near miss no better than the command does, so "clay music" would pass for
// PLAY MUSIC.
// How close is near.
struct NearMissSettings {
    // A phone swapped for one of its own kind (a stop for a stop, a vowel for a vowel), against 1 for a
    // phone added, dropped or swapped for another.
    double sameKindCost = 0.5;
    // Close: at most this far apart for words of fewer than longWordPhones phones...
    double closeForShortWords = 1.0;
    size_t longWordPhones = 4;
    double closeForLongWords = 1.5;
    // ... and for words of longerWordPhones or more, which have neighbours two phones away that a speaker
    // is heard saying in their place: "except", "accept", "next" and "exiting" for EXIT (a phone added and
    // two vowels changed, a phone added and one dropped, or two added). What they cost and buy:
    // docs/recognizer.md, "Why the limits are where they are".
    size_t longerWordPhones = 5;
    double closeForLongerWords = 2.0;
    // Finding near misses compares every common word with every command word; beyond this many command
    // words that would hold start-up back for long, and a grammar that large has its own words as near
    // misses.
    size_t mostWordsWithNearMisses = 300;

    double closeFor(size_t phones) const;
    std::string ToString() const;
};

struct NearMiss {
    std::string word;
    std::string pronunciation;
};

// The words of SCOWL's most common size classes (Debian's scowl package), lower case. Throws SpeechError
// naming a list that cannot be read.
std::set<std::string> readCommonWords(const std::vector<std::string>& listPaths);

// How far apart two pronunciations sound: an edit distance over phones in which a phone swapped for one
// of its own kind (a stop for a stop, a vowel for a vowel) counts half.
double phoneDistance(const std::string& a, const std::string& b, const NearMissSettings& settings = {});

// For every command word (with its pronunciations), the candidates that sound close to, but not the same
// as, it. A candidate that sounds like any command word is left out: it is that word ("male" is MAIL).
// Close: NearMissSettings::closeFor the command word's phones.
std::map<std::string, std::vector<NearMiss>>
findNearMisses(const std::map<std::string, std::vector<std::string>>& commandWords,
               const PronunciationTable& candidates, const NearMissSettings& settings = {});

} // namespace orvane::speech
