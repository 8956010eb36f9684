#pragma once

#include "Pronunciations.h"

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
struct NearMiss {
    std::string word;
    std::string pronunciation;
};

// The words of SCOWL's most common size classes (Debian's scowl package), lower case. Throws SpeechError
// naming a list that cannot be read.
std::set<std::string> readCommonWords(const std::vector<std::string>& listPaths);

// How far apart two pronunciations sound: an edit distance over phones in which a phone swapped for one
// of its own kind (a stop for a stop, a vowel for a vowel) counts half.
double phoneDistance(const std::string& a, const std::string& b);

// For every command word (with its pronunciations), the candidates that sound close to, but not the same
// as, it. A candidate that sounds like any command word is left out: it is that word ("male" is MAIL).
// Close: at most one phone apart, one and a half for words of four phones, two for words of five or more.
std::map<std::string, std::vector<NearMiss>>
findNearMisses(const std::map<std::string, std::vector<std::string>>& commandWords,
               const PronunciationTable& candidates);

} // namespace orvane::speech
