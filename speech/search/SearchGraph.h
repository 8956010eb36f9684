#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvane::speech {

// The probabilities a search's grammar is made of.
struct GrammarSettings {
    // Of silence around and between the words.
    float silenceProbability = 0.005f;
    // Of each garbage word (scaled by the language weight like any grammar probability). Lower makes the
    // garbage path cheaper, so that talk loses to it more clearly, but commands too; calibrated together
    // with the verifier's limits.
    double garbageWordProbability = 0.01;
    // How likely speech is to stop after a command's first words, against saying a command: less so. As
    // likely, a beginning took the place of commands whose last word was weak (in noise, in a room's
    // tail); a tenth still keeps talk that begins like a command from being taken for it.
    double beginningProbability = 0.1;
};

// A search's grammar as a graph of words, whatever decoder runs it. State kStart starts it and kFinal
// ends it; every other state lies inside one chain of words. A transition takes one word of the lexicon
// (in any of its pronunciations) with its probability; a null transition takes none, for free. Silence may
// surround and separate the words.
struct SearchGraph {
    static constexpr int kStart = 0;
    static constexpr int kFinal = 1;
    struct Transition {
        int from = kStart;
        int to = kFinal;
        double probability = 1;
        std::string word;
    };
    struct NullTransition {
        int from = kStart;
        int to = kFinal;
    };
    int states = 2;
    std::vector<Transition> transitions; // in the order the decoder is given them
    std::vector<NullTransition> nullTransitions;
    float silenceProbability = 0;
};

// One chain of words per command word sequence, chosen with equal probability. Where `nearMisses` names
// them, each word may be heard as one of its near misses instead, at no cost: the acoustics alone decide.
// `beginnings` are chains of their own, each beginningProbability as likely as a command, that are no
// command.
SearchGraph commandGraph(const std::vector<std::vector<std::string>>& sequences,
                         const std::map<std::string, std::vector<std::string>>& nearMisses,
                         const std::vector<std::vector<std::string>>& beginnings,
                         const GrammarSettings& settings);

// Any number of `words` one after the other, each garbageWordProbability.
SearchGraph garbageGraph(const std::set<std::string>& words, const GrammarSettings& settings);

// The first words of the longer commands that are no command themselves ("open the" of OPEN THE DOOR):
// speech that stops after them is heard as a command's beginning, not forced onto a command it is not.
std::vector<std::vector<std::string>> beginningsOnly(const std::vector<std::vector<std::string>>& sequences);

} // namespace orvane::speech
