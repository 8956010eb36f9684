// Every setting the recognizer prints can be set by the name it prints, and a value it cannot take is
// refused naming it: the one list each settings struct declares serves printing, setting and checking.
#include "RecognizerConfig.h"
#include "SpeechError.h"

#include <gmock/gmock.h>

#include <sstream>
#include <string>
#include <vector>

namespace orvane::speech {
namespace {

// "stage.name = value" lines as name and value.
std::vector<std::pair<std::string, std::string>> printedSettings(const RecognizerConfig& config) {
    std::vector<std::pair<std::string, std::string>> settings;
    std::istringstream lines(config.ToString());
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find(" = ");
        EXPECT_NE(equals, std::string::npos) << line;
        settings.emplace_back(line.substr(0, equals), line.substr(equals + 3));
    }
    return settings;
}

std::string refusal(RecognizerConfig& config, const std::string& assignment) {
    try {
        config.Set(assignment);
    } catch (const SpeechError& error) {
        return error.what();
    }
    return "";
}

TEST(Settings, EveryPrintedSettingTakesItsOwnValue) {
    RecognizerConfig config;
    const auto settings = printedSettings(config);
    ASSERT_GT(settings.size(), 50U);
    for (const auto& [name, value] : settings)
        EXPECT_EQ(refusal(config, name + "=" + value), "") << name;
    EXPECT_EQ(config.ToString(), RecognizerConfig().ToString());
}

// Nonsense for a number: not one, a number and more, a whole number's fraction, out of range; the text of
// a folder list or address takes anything here and is checked where it is used (ModelStoreConfig).
TEST(Settings, EveryNumberRefusesNonsenseNamingItself) {
    RecognizerConfig config;
    for (const auto& [name, value] : printedSettings(config)) {
        if (name == "models.folders" || name == "models.endpoint")
            continue;
        for (const char* nonsense : {"loud", "1.5x", "", "-1e300", "1e300", "nan"})
            EXPECT_THAT(refusal(config, name + "=" + nonsense), ::testing::HasSubstr(name + " takes"))
                << name << "=" << nonsense;
    }
    EXPECT_EQ(config.ToString(), RecognizerConfig().ToString());
}

TEST(Settings, ASettingTakesEffectAndUnknownNamesAreRefused) {
    RecognizerConfig config;
    config.Set("commands.most_words=12");
    config.Set("endpointer.onset_db=12.5");
    config.Set("models.folders=/a:/b");
    EXPECT_EQ(config.commands.mostWords, 12);
    EXPECT_EQ(config.frontend.endpointer.onsetDb, 12.5);
    EXPECT_EQ(config.models.folders, (std::vector<std::filesystem::path>{"/a", "/b"}));
    EXPECT_THAT(refusal(config, "commands.most_wordz=3"),
                ::testing::HasSubstr("no setting commands.most_wordz"));
    EXPECT_THAT(refusal(config, "endpointer.onset_frames=33"),
                ::testing::HasSubstr("endpointer.onset_frames takes a whole number from 1 to 32"));
    EXPECT_THAT(refusal(config, "commands.most_words"), ::testing::HasSubstr("STAGE.NAME=VALUE"));
}

} // namespace
} // namespace orvane::speech
