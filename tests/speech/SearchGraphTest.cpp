// The search graphs as the decoder is given them: which word each transition takes, between which states,
// with what probability.

#include "SearchGraph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace orvane::speech {
namespace {

using Words = std::vector<std::string>;

// "0>2 serial 0.5": from, to, word, probability.
std::vector<std::string> describe(const SearchGraph& graph) {
    // Word transitions come first in the graph's own order, then the null ones, so a graph that
    // adds the same transitions in another order gives another list.
    std::vector<std::string> lines;
    for (const SearchGraph::Transition& t : graph.transitions) {
        std::ostringstream line;
        // A stream prints six significant digits by default, so 0.5 * 0.1 reads "0.05" and a
        // certain step reads "1", whatever the last bits of the product.
        line << t.from << '>' << t.to << ' ' << t.word << ' ' << t.probability;
        lines.push_back(line.str());
    }
    for (const SearchGraph::NullTransition& t : graph.nullTransitions)
        lines.push_back(std::to_string(t.from) + '>' + std::to_string(t.to) + " (none)");
    return lines;
}

struct GraphCase {
    const char* name;
    std::vector<Words> sequences;
    std::map<std::string, Words> nearMisses;
    // Counts the shared start 0 and final 1; inner states are numbered from 2, so "serial number"
    // beside "exit" makes 3.
    int states;
    std::vector<std::string> transitions;
};

class CommandGraphs : public ::testing::TestWithParam<GraphCase> {};

TEST_P(CommandGraphs, ChainEachCommandFromStartToFinal) {
    const GraphCase& c = GetParam();
    const GrammarSettings settings;
    // The first transition of a command carries its whole share, 1 / commands, and later ones
    // carry 1. With two commands a beginning gets 0.5 * 0.1 = 0.05, and so does each further
    // beginning. Near misses repeat the probability of the word they stand beside, so what leaves
    // a state may add up to more than 1.
    const SearchGraph graph = commandGraph(c.sequences, c.nearMisses, beginningsOnly(c.sequences), settings);
    EXPECT_EQ(graph.states, c.states);
    // Order counts here: the table lists whole commands first, then beginnings.
    EXPECT_THAT(describe(graph), ::testing::ElementsAreArray(c.transitions));
    EXPECT_EQ(graph.silenceProbability, settings.silenceProbability);
}

// Beginnings are 0.1 as likely as a command (GrammarSettings).
INSTANTIATE_TEST_SUITE_P(
    Table, CommandGraphs,
    ::testing::Values(
        GraphCase{
            "OneWordCommandsShareTheChoice", {{"exit"}, {"stop"}}, {}, 2, {"0>1 exit 0.5", "0>1 stop 0.5"}},
        GraphCase{"LongerCommandsGetStatesOfTheirOwn",
                  {{"serial", "number"}, {"exit"}},
                  {},
                  3,
                  {"0>2 serial 0.5", "2>1 number 1", "0>1 exit 0.5", "0>1 serial 0.05"}},
        GraphCase{"NearMissesTakeTheWordsPlace",
                  {{"stop", "music"}},
                  {{"stop", {"~stop~shop", "~stop~top"}}},
                  3,
                  {"0>2 stop 1", "0>2 ~stop~shop 1", "0>2 ~stop~top 1", "2>1 music 1", "0>1 stop 0.1",
                   "0>1 ~stop~shop 0.1", "0>1 ~stop~top 0.1"}},
        GraphCase{"EveryBeginningIsAChainOfItsOwn",
                  {{"open", "the", "door"}, {"exit"}},
                  {},
                  5,
                  {"0>2 open 0.5", "2>3 the 1", "3>1 door 1", "0>1 exit 0.5", "0>1 open 0.05",
                   "0>4 open 0.05", "4>1 the 1"}},
        GraphCase{"ABeginningThatIsACommandIsOnlyTheCommand",
                  {{"thirty"}, {"thirty", "two"}},
                  {},
                  3,
                  {"0>1 thirty 0.5", "0>2 thirty 0.5", "2>1 two 1"}}),
    [](const ::testing::TestParamInfo<GraphCase>& info) { return std::string(info.param.name); });

TEST(GarbageGraph, LoopsOverItsWordsEachAsLikely) {
    GrammarSettings settings;
    // Set here so that the expected lines don't hang on the default; each word gets this value
    // undivided, however many words there are.
    settings.garbageWordProbability = 0.02;
    const SearchGraph graph = garbageGraph({"_the", "_aa"}, settings);
    EXPECT_EQ(graph.states, 2);
    // The null transition back to 0 takes no word and closes the loop, so word can follow word.
    // "_aa" is expected first although it was given second.
    EXPECT_THAT(describe(graph), ::testing::ElementsAre("0>1 _aa 0.02", "0>1 _the 0.02", "1>0 (none)"));
}

} // namespace
} // namespace orvane::speech
