/*
 * Checks readCommandGrammar by writing real files into a temporary folder and comparing what it
 * returns, or the text of the SpeechError it throws, with what is expected. Two tables drive most
 * of it: one varies the contents of a command file, the other varies what lies at the path and how
 * large it is. A separate test works out the command limit and the line number reported beyond it.
 * Each test makes its own QTemporaryDir, so cases share no files and may run in any order.
 */
#include "SpeechAudio.h"

#include "CaseNames.h"
#include "CommandGrammar.h"
#include "RecognizerFactory.h"
#include "SpeechError.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvane::speech;
using namespace orvane::speech::testing;
using orvane::testing::testName;
using ::testing::HasSubstr;

namespace {

// One row of the contents table. Fields left out of a row keep their defaults, so a plain row
// expects success, no audio source and no model name. A row that expects a source or model has to
// pass nullptr for `error` first to reach those fields.
struct GrammarCase {
    const char* name;
    // Bytes rather than a C string, because one row holds a NUL: its explicit length carries the
    // text past that byte, where a plain literal would end.
    QByteArray file;
    // On success: each command as "text|word word ..."; on failure: text the error must contain.
    std::vector<std::string> commands;
    // Null means the file must be read without an error, even when `commands` is empty, as in the
    // row without any commands.
    const char* error = nullptr;
    const char* audioSource = "";
    const char* modelName = "";
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the row's name instead of a dump of the struct's bytes.
void PrintTo(const GrammarCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandGrammarCases : public ::testing::TestWithParam<GrammarCase> {};

// In a failing row the expected commands are not looked at; in a successful row an escaping
// SpeechError fails the test by itself.
TEST_P(CommandGrammarCases, ReadsCommandsAndSettings) {
    const GrammarCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = writeText(QDir(dir.path()), QStringLiteral("commands.txt"), c.file);
    if (c.error) {
        // The message matters as well as the type, so the error is caught here and examined. FAIL
        // returns from the test when nothing was thrown.
        try {
            readCommandGrammar(path);
            FAIL() << "no error for " << c.name;
        } catch (const SpeechError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
            // The message must name the file too, so this text has to match the file name given to
            // writeText above.
            EXPECT_THAT(e.what(), HasSubstr("commands.txt"));
        }
        return;
    }
    const CommandGrammar grammar = readCommandGrammar(path);
    std::vector<std::string> got;
    for (const GrammarCommand& command : grammar.commands) {
        // Joins the words with single spaces behind the text as written: OPEN | MAIL; becomes
        // "OPEN | MAIL;|open mail". The text may itself hold a bar, so the strings are compared
        // whole and never split again.
        std::string words;
        for (const std::string& w : command.words)
            words += (words.empty() ? "" : " ") + w;
        got.push_back(command.text.toStdString() + "|" + words);
    }
    // Order and repeats count: EXIT and exit must stay two commands although their words are the
    // same.
    EXPECT_EQ(got, c.commands);
    EXPECT_EQ(grammar.audioSource.toStdString(), c.audioSource);
    EXPECT_EQ(grammar.modelName.toStdString(), c.modelName);
}

// Line numbers in the expected errors count every line of the file from 1, not just commands.
// Columns count from the start of the line: in the NUL row the prefix takes 8 columns and EX two
// more, which puts the NUL at column 11. Names pass through testName because GoogleTest does not
// accept spaces or punctuation in test names.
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
        GrammarCase{"speech model",
                    "[Model]\r\nName = tiny.en\r\n[<Start>]\r\n<Start>=EXIT\r\n",
                    {"EXIT|exit"},
                    nullptr,
                    "",
                    "tiny.en"},
        GrammarCase{
            "unknown speech model",
            "<Start>=EXIT\n[model]\nname=huge.en\n",
            {},
            "line 3: no speech model is called \"huge.en\"; the known ones are tiny.en, base.en, small.en, "
            "base.en+small.en, tiny.en+small.en"},
        GrammarCase{
            "speech model named empty", "[Model]\nname=\n", {}, "line 2: no speech model is called \"\""},
        GrammarCase{"no commands", "[Grammar]\nlangid=1033\n", {}},
        GrammarCase{"NUL byte in a command",
                    QByteArray("<Start>=SERIAL NUMBER\n<Start>=EX\0IT\n", 35),
                    {},
                    "line 2: the command holds the control character U+0000 at column 11"},
        GrammarCase{"escape in a command",
                    "<Start>=EXIT\x1b[31m\n",
                    {},
                    "line 1: the command holds the control "
                    "character U+001b"},
        GrammarCase{
            "control characters outside commands are not read", "; \x01\x02\n<Start>=EXIT\n", {"EXIT|exit"}},
        GrammarCase{"tab separates words", "<Start>=OPEN\tMAIL\n", {"OPEN\tMAIL|open mail"}},
        GrammarCase{
            "invalid UTF-8", "<Start>=EXIT\n<Start>=caf\xe9\n", {}, "line 2: the command is not UTF-8 text"},
        GrammarCase{"UTF-8 cut off at the line end", "<Start>=caf\xc3\n<Start>=EXIT\n", {}, "line 1"},
        GrammarCase{"longest command",
                    "<Start>=one two three four five six seven eight nine ten\n",
                    {"one two three four five six seven eight nine ten|one two three four five six seven "
                     "eight nine ten"}},
        GrammarCase{"a word too many",
                    "<Start>=EXIT\n<Start>=one two three four five six seven eight nine "
                    "ten eleven\n",
                    {},
                    "line 2: the command has 11 words; a command may have at most 10"}),
    [](const auto& info) { return testName(info.param.name); });

// Blank commands count too: the window lists every command line.
TEST(CommandGrammar, CommandsBeyondTheLimitAreAnErrorNamingTheLine) {
    QTemporaryDir dir;
    QByteArray file = "[<Start>]\n<Start>=\n";
    const int most = CommandLimits().mostCommands;
    for (int i = 1; i < most; ++i)
        file += "<Start>=EXIT\n";
    const QString atLimit = writeText(QDir(dir.path()), QStringLiteral("commands.txt"), file);
    EXPECT_EQ(readCommandGrammar(atLimit).commands.size(), static_cast<size_t>(most - 1));
    const QString beyond = writeText(QDir(dir.path()), QStringLiteral("more.txt"), file + "<Start>=EXIT\n");
    try {
        readCommandGrammar(beyond);
        FAIL() << "no error for " << most + 1 << " commands";
    } catch (const SpeechError& e) {
        EXPECT_THAT(e.what(), HasSubstr(beyond.toStdString() + ", line 1002: one command too many: a command "
                                                               "file may hold at most 1000"));
    }
}

// What the command file's path can lead to besides a file. Each is an error naming the path and what it
// is, at once: a named pipe without a writer must not hold start-up, and a device must not be read.
struct FileKindCase {
    const char* name;
    // Makes the thing at `path`; returns false when this machine cannot (the test is then skipped).
    bool (*make)(const QString& path);
    const char* error; // nullptr: it is read
};

void PrintTo(const FileKindCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a file of exactly `size` bytes with one command: 13 bytes of command line, then
// semicolons and a closing newline. For 1048576 bytes that is 1048562 semicolons. `size` must be
// at least 14, or the fill count goes negative.
QByteArray commentsOfSize(qsizetype size) {
    QByteArray bytes = "<Start>=EXIT\n";
    bytes += QByteArray(size - bytes.size() - 1, ';') + '\n';
    return bytes;
}

// The file is closed when `file` goes out of scope, so its bytes are written out before the caller
// opens the path again.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class CommandFileKinds : public ::testing::TestWithParam<FileKindCase> {};

TEST_P(CommandFileKinds, AreReadOrNamed) {
    const FileKindCase& c = GetParam();
    QTemporaryDir dir;
    // Just a name so far; nothing exists there until the row's `make` creates it. The missing row
    // creates nothing and still returns true, so it is tested and not skipped.
    const QString path = dir.filePath(QStringLiteral("commands.txt"));
    if (!c.make(path))
        GTEST_SKIP() << "cannot make " << c.name << " here";
    if (!c.error) {
        // Rows that can be read must hold exactly one command, as commentsOfSize writes.
        EXPECT_EQ(readCommandGrammar(path).commands.size(), 1u);
        return;
    }
    try {
        readCommandGrammar(path);
        FAIL() << "no error for " << c.name;
    } catch (const SpeechError& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.error));
        EXPECT_THAT(e.what(), HasSubstr(path.toStdString()));
    }
}

// The two size rows pin the limit from both sides: 1048576 bytes are read, one more is an error.
// The lambdas capture nothing, which lets them convert to the plain function pointer in `make`.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandFileKinds,
    ::testing::Values(
        FileKindCase{"missing", [](const QString&) { return true; }, "The command file was not found"},
        FileKindCase{"folder", [](const QString& path) { return QDir().mkdir(path); },
                     "is a folder, not a file"},
        FileKindCase{
            "named pipe",
            [](const QString& path) { return mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
            "is a named pipe, not a file"},
        FileKindCase{"link to an endless device",
                     [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); },
                     "is a character device, not a file"},
        FileKindCase{"link to nothing",
                     [](const QString& path) { return QFile::link(path + QStringLiteral(".gone"), path); },
                     "is a link to "},
        FileKindCase{"unreadable",
                     [](const QString& path) {
                         // The superuser reads any file: there is nothing to see then.
                         return geteuid() != 0 && writeFile(path, "<Start>=EXIT\n") &&
                                QFile::setPermissions(path, QFileDevice::WriteOwner);
                     },
                     "The command file cannot be read"},
        FileKindCase{"1 MiB", [](const QString& path) { return writeFile(path, commentsOfSize(1 << 20)); },
                     nullptr},
        FileKindCase{"a byte over 1 MiB",
                     [](const QString& path) { return writeFile(path, commentsOfSize((1 << 20) + 1)); },
                     "is too large: "}),
    [](const auto& info) { return testName(info.param.name); });

} // namespace
