/*
 * Turns word sequences into the graphs a decoder searches: parallel chains from start to final for
 * commands and their beginnings, and a one-word loop for garbage. The beginnings that commandGraph
 * takes can be derived from the same sequences by beginningsOnly.
 */
#include "SearchGraph.h"

namespace orvane::speech {

SearchGraph commandGraph(const std::vector<std::vector<std::string>>& sequences,
                         const std::map<std::string, std::vector<std::string>>& nearMisses,
                         const std::vector<std::vector<std::string>>& beginnings,
                         const GrammarSettings& settings) {
    SearchGraph graph;
    graph.silenceProbability = settings.silenceProbability;
    // A chain of n words needs n - 1 inner states: commands of three and two words make 2 + 2 + 1
    // = 5 states. Every sequence must hold at least one word, or the count falls short.
    for (const auto* chains : {&sequences, &beginnings})
        for (const auto& words : *chains)
            graph.states += static_cast<int>(words.size()) - 1;
    int next = SearchGraph::kFinal + 1;
    const auto addChain = [&](const std::vector<std::string>& words, double enter) {
        int from = SearchGraph::kStart;
        for (size_t k = 0; k < words.size(); ++k) {
            const int to = k + 1 == words.size() ? SearchGraph::kFinal : next++;
            // The first word carries the chain's whole probability, so a longer command costs no
            // more than a short one.
            const double probability = k == 0 ? enter : 1.0;
            graph.transitions.push_back({from, to, probability, words[k]});
            if (const auto misses = nearMisses.find(words[k]); misses != nearMisses.end())
                for (const std::string& miss : misses->second)
                    graph.transitions.push_back({from, to, probability, miss});
            from = to;
        }
    };
    // Beginnings are divided by the number of commands too: with four commands and 0.1, a command
    // enters at 0.25 and a beginning at 0.025.
    const auto enter = [&](double probability) {
        return probability / static_cast<double>(sequences.size());
    };
    for (const auto& words : sequences)
        addChain(words, enter(1.0));
    for (const auto& words : beginnings)
        addChain(words, enter(settings.beginningProbability));
    return graph;
}

SearchGraph garbageGraph(const std::set<std::string>& words, const GrammarSettings& settings) {
    SearchGraph graph;
    graph.silenceProbability = settings.silenceProbability;
    for (const std::string& word : words)
        graph.transitions.push_back(
            {SearchGraph::kStart, SearchGraph::kFinal, settings.garbageWordProbability, word});
    // Without this way back the graph would accept exactly one word.
    graph.nullTransitions.push_back({SearchGraph::kFinal, SearchGraph::kStart});
    return graph;
}

std::vector<std::vector<std::string>> beginningsOnly(const std::vector<std::vector<std::string>>& sequences) {
    const std::set<std::vector<std::string>> commands(sequences.begin(), sequences.end());
    std::set<std::vector<std::string>> beginnings;
    for (const auto& words : sequences)
        for (size_t n = 1; n < words.size(); ++n) {
            std::vector<std::string> first(words.begin(), words.begin() + static_cast<long>(n));
            // With OPEN and OPEN THE DOOR both commands, only "open the" is kept; the set merges
            // beginnings that several commands share.
            if (!commands.count(first))
                beginnings.insert(std::move(first));
        }
    return {beginnings.begin(), beginnings.end()};
}

} // namespace orvane::speech
