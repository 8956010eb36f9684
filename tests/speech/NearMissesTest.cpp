#include "NearMisses.h"

#include <gmock/gmock.h>

#include <ostream>

using namespace orvane::speech;
using ::testing::UnorderedElementsAre;

namespace {

using CommandWords = std::map<std::string, std::vector<std::string>>;

struct DistanceCase {
    const char* a;
    const char* b;
    double distance;
};

void PrintTo(const DistanceCase& c, std::ostream* out) {
    *out << c.a << " / " << c.b;
}

class PhoneDistances : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(PhoneDistances, CountHalfForAPhoneOfTheSameKind) {
    EXPECT_DOUBLE_EQ(phoneDistance(GetParam().a, GetParam().b), GetParam().distance);
    EXPECT_DOUBLE_EQ(phoneDistance(GetParam().b, GetParam().a), GetParam().distance);
}

INSTANTIATE_TEST_SUITE_P(
    Pronunciations, PhoneDistances,
    ::testing::Values(DistanceCase{"S T AA P", "S T AA P", 0},         // stop, stop
                      DistanceCase{"L AA K", "R AA K", 0.5},           // lock, rock: a liquid for a liquid
                      DistanceCase{"P L EY", "K L EY", 0.5},           // play, clay: a stop for a stop
                      DistanceCase{"M EY L", "N EY L", 0.5},           // mail, nail
                      DistanceCase{"S T AA P", "SH AA P", 1.5},        // stop, shop
                      DistanceCase{"EH G Z IH T", "EH G Z IH T S", 1}, // exit, exits
                      DistanceCase{"M EY L", "S IY", 2.5}));           // mail, see: nothing alike

TEST(NearMisses, AreTheCommonWordsCloseToTheCommandWord) {
    const PronunciationTable common{{"shop", {"SH AA P"}},
                                    {"top", {"T AA P"}},
                                    {"stops", {"S T AA P S"}},
                                    {"music", {"M Y UW Z IH K"}},
                                    {"hello", {"HH AH L OW", "HH EH L OW"}},
                                    {"stoop", {"S T UW P"}},
                                    {"strap", {"S T R AE P"}}};
    std::vector<std::string> found;
    const CommandWords stop{{"stop", {"S T AA P"}}};
    auto nearMisses = findNearMisses(stop, common);
    for (const NearMiss& miss : nearMisses["stop"])
        found.push_back(miss.word);
    EXPECT_THAT(found, UnorderedElementsAre("shop", "top", "stops", "stoop", "strap"));
}

// Five phones or more, two phones apart is near: "except", "accept", "next" and "exiting" are what EXIT is
// misheard for; four phones, it is not ("opening" for OPEN).
TEST(NearMisses, ReachTwoPhonesForWordsOfFivePhonesOrMore) {
    const PronunciationTable common{{"except", {"IH K S EH P T"}},    {"accept", {"AE K S EH P T"}},
                                    {"next", {"N EH K S T"}},         {"exiting", {"EH G Z IH T IH NG"}},
                                    {"opening", {"OW P AH N IH NG"}}, {"expected", {"IH K S P EH K T IH D"}}};
    auto found = findNearMisses({{"exit", {"EH G Z IH T", "EH K S AH T"}}, {"open", {"OW P AH N"}}}, common);
    std::vector<std::string> ofExit;
    for (const NearMiss& miss : found["exit"])
        ofExit.push_back(miss.word);
    EXPECT_THAT(ofExit, UnorderedElementsAre("except", "accept", "next", "exiting"));
    EXPECT_TRUE(found["open"].empty());
}

// A word that sounds like a command word is that word: "shop" is no near miss of STOP when SHOP is a
// command too, nor "male" of MAIL.
TEST(NearMisses, LeaveOutWordsThatSoundLikeACommandWord) {
    const PronunciationTable common{{"shop", {"SH AA P"}}, {"top", {"T AA P"}}, {"male", {"M EY L"}}};
    auto found =
        findNearMisses({{"stop", {"S T AA P"}}, {"shop", {"SH AA P"}}, {"mail", {"M EY L"}}}, common);
    std::vector<std::string> ofStop;
    for (const NearMiss& miss : found["stop"])
        ofStop.push_back(miss.word);
    EXPECT_THAT(ofStop, UnorderedElementsAre("top"));
    EXPECT_TRUE(found["mail"].empty());
}

} // namespace
