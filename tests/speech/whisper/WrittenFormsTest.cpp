#include "WrittenForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::speech {
namespace {

TEST(WrittenForms, NumbersAreWrittenInFiguresAsWhisperWritesThem) {
    const struct {
        const char* words;
        const char* figures;
    } cases[] = {
        {"serial number", "serial number"},
        {"thirteen", "13"},
        {"twenty one", "21"},
        {"call twenty one now", "call 21 now"},
        {"one two three", "1 2 3"}, // figures read out one by one
        {"twenty thirty", "20 30"}, // tens do not add up
        {"one hundred", "100"},
        {"two thousand five hundred", "2500"},
        {"one hundred and five", "100 and 5"},
        {"hundred", "hundred"}, // a multiplier alone is a word
        {"five minutes", "5 minutes"},
        {"twelve twenty", "12 20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withFigures(QString::fromLatin1(c.words)).toStdString(), c.figures) << c.words;
}

TEST(WrittenForms, ProseCasesEachOnceWithTheLeadingSpace) {
    EXPECT_EQ(writtenForms(QStringLiteral("  SERIAL   NUMBER ")),
              (std::vector<std::string>{" Serial number.", " Serial number", " serial number"}));
    EXPECT_EQ(writtenForms(QStringLiteral("TWENTY ONE")),
              (std::vector<std::string>{" Twenty one.", " Twenty one", " twenty one", " 21.", " 21", " 20 1.",
                                        " 20 1"}));
    // Figures a word at a time only where they differ from the number's.
    EXPECT_EQ(spellings(QStringLiteral("call one two")), (QStringList{"call one two", "call 1 2"}));
    EXPECT_TRUE(writtenForms(QStringLiteral("   ")).empty());
}

} // namespace
} // namespace orvane::speech
