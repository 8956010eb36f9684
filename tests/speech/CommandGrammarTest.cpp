#include "SpeechAudio.h"

#include "CommandGrammar.h"
#include "Pronunciations.h"
#include "SpeechRecognizer.h"

#include <gmock/gmock.h>

using namespace orvane::speech;
using namespace orvane::speech::testing;
using ::testing::HasSubstr;

namespace {

struct GrammarCase {
    const char* name;
    const char* file;
    // On success: each command as "text|word word ..."; on failure: text the error must contain.
    std::vector<std::string> commands;
    const char* error = nullptr;
    const char* audioSource = "";
};

void PrintTo(const GrammarCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandGrammarCases : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(CommandGrammarCases, ReadsCommandsAndSettings) {
    const GrammarCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = writeText(QDir(dir.path()), QStringLiteral("commands.txt"), c.file);
    if (c.error) {
        try {
            prepareRecognizer(path);
            FAIL() << "no error for " << c.name;
        } catch (const SpeechError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
            EXPECT_THAT(e.what(), HasSubstr("commands.txt"));
        }
        return;
    }
    const RecognizerSetup setup = prepareRecognizer(path);
    std::vector<std::string> got;
    for (const GrammarCommand& command : setup.grammar.commands) {
        std::string words;
        for (const std::string& w : command.words)
            words += (words.empty() ? "" : " ") + w;
        got.push_back(command.text.toStdString() + "|" + words);
    }
    EXPECT_EQ(got, c.commands);
    EXPECT_EQ(setup.grammar.audioSource.toStdString(), c.audioSource);
    // Every word has a pronunciation, made-up ones included.
    for (const GrammarLexicon::Entry& entry : setup.lexicon.words) {
        ASSERT_FALSE(entry.pronunciations.empty()) << entry.word;
        EXPECT_FALSE(entry.pronunciations.front().empty()) << entry.word;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandGrammarCases,
    ::testing::Values(
        GrammarCase{"sample",
                    "[Grammar]\r\nlangid=1033\r\ntype=cfg\r\n\r\n[<Start>]\r\n<Start>=SERIAL "
                    "NUMBER\r\n<Start>=EXIT\r\n",
                    {"SERIAL NUMBER|serial number", "EXIT|exit"}},
        GrammarCase{"grammar characters are data",
                    "<Start>=OPEN | MAIL;\n<Start>=(EXIT)*\n<Start>=<PLAY> [MUSIC] = "
                    "/now+\n<Start>=rock'n'roll \"please\"\n",
                    {"OPEN | MAIL;|open mail", "(EXIT)*|exit", "<PLAY> [MUSIC] = /now+|play music now",
                     "rock'n'roll \"please\"|rock'n'roll please"}},
        GrammarCase{"text kept as written",
                    "<Start>= Show  Desktop \n<Start>=EXIT\n<Start>=exit\n",
                    {" Show  Desktop |show desktop", "EXIT|exit", "exit|exit"}},
        GrammarCase{
            "blank commands are not listened for", "<Start>=\n<Start>=   \n<Start>=EXIT\n", {"EXIT|exit"}},
        GrammarCase{"only exact prefix makes a command",
                    "<start>=EXIT\n <Start>=QUIT\n<Start>=STOP\n",
                    {"STOP|stop"}},
        GrammarCase{
            "made-up word", "<Start>=ZORBIFY THE BLENTS\n", {"ZORBIFY THE BLENTS|zorbify the blents"}},
        GrammarCase{"no letters", "<Start>=EXIT\n<Start>=?! -- *\n", {}, "line 2"},
        GrammarCase{"only brackets", "[Grammar]\n<Start>=<>\n", {}, "line 2"},
        GrammarCase{"capture source",
                    "[Audio]\nsource = alsa_input.usb-Mic-00.mono\n<Start>=EXIT\n",
                    {"EXIT|exit"},
                    nullptr,
                    "alsa_input.usb-Mic-00.mono"},
        GrammarCase{"source outside its section is ignored",
                    "[Grammar]\nsource=elsewhere\n<Start>=EXIT\n",
                    {"EXIT|exit"}},
        GrammarCase{"no commands", "[Grammar]\nlangid=1033\n", {}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(CommandGrammar, MissingOrUnreadableFileNamesIt) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("nowhere/commands.txt"));
    EXPECT_THROW(
        {
            try {
                prepareRecognizer(missing);
            } catch (const SpeechError& e) {
                EXPECT_THAT(e.what(), HasSubstr(missing.toStdString()));
                throw;
            }
        },
        SpeechError);
    EXPECT_THROW(prepareRecognizer(dir.path()), SpeechError);
}

TEST(CommandGrammar, MissingModelOrDictionaryIsNamed) {
    QTemporaryDir dir;
    const QString path = writeText(QDir(dir.path()), QStringLiteral("commands.txt"), "<Start>=EXIT\n");
    SpeechModel noDictionary;
    noDictionary.dictionary = "/nonexistent/cmudict.dict";
    try {
        prepareRecognizer(path, noDictionary);
        FAIL();
    } catch (const SpeechError& e) {
        EXPECT_THAT(e.what(), HasSubstr("/nonexistent/cmudict.dict"));
    }
    SpeechModel noModel;
    noModel.acousticModel = "/nonexistent/en-us";
    const RecognizerSetup setup = prepareRecognizer(path, noModel);
    try {
        RecognitionPipeline pipeline(setup);
        FAIL();
    } catch (const SpeechError& e) {
        EXPECT_THAT(e.what(), HasSubstr("/nonexistent/en-us"));
    }
}

// The dictionary is read in pieces: entries must be found wherever they fall, the last one without a line
// end and one after a line longer than a piece included, with alternatives, comments and CR LF handled.
TEST(Pronunciations, DictionaryEntriesAreFoundWhereverTheyLie) {
    QTemporaryDir dir;
    std::string text = "abc AH B K\r\nabcd AH B K D\nzed Z EH D # a comment\nzed(2) Z IY\n";
    for (int i = 0; i < 3000; ++i)
        text += "filler" + std::to_string(i) + " F IH L ER\n";
    text += "long " + std::string(200000, 'A') + "\n";
    text += "a AH\nl(3) EH L\nlast L AE S T";
    const QString path = writeText(QDir(dir.path()), QStringLiteral("words.dict"), text.c_str());
    const PronunciationTable found = lookUpPronunciations(
        path.toStdString(), {"abc", "zed", "a", "last", "filler2999", "ab", "l", "missing"});
    const PronunciationTable expected{{"abc", {"AH B K"}},    {"zed", {"Z EH D", "Z IY"}},   {"a", {"AH"}},
                                      {"last", {"L AE S T"}}, {"filler2999", {"F IH L ER"}}, {"l", {"EH L"}}};
    EXPECT_EQ(found, expected);
    EXPECT_THROW(lookUpPronunciations(dir.path().toStdString(), {"abc"}), SpeechError);
}

TEST(Pronunciations, EspeakPhonemesBecomeModelPhones) {
    EXPECT_EQ(espeakToModelPhones("'EgzIt"), "EH G Z IH T");
    EXPECT_EQ(espeakToModelPhones("mj'u:zIk"), "M Y UW Z IH K");
    EXPECT_EQ(espeakToModelPhones("z'o@bI#f,aI"), "Z AO R B IH F AY");
    // A made-up word gets a pronunciation of model phones only.
    const std::string guess = guessPronunciation("zorbify");
    EXPECT_THAT(guess, ::testing::MatchesRegex("[A-Z]+( [A-Z]+)+"));
}

} // namespace
