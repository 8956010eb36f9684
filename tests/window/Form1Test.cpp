#include "Form1.h"
#include "FakeRecognizer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <utility>

using orvane::testing::FakeRecognizer;
using orvane::window::Form1;

namespace {

// Qt's icon reader keeps each image's bits per pixel in the file under this text key.
const QString kIconDepthKey = QStringLiteral("_q_icoOrigDepth");

// A window over a command file in a folder of its own, with a recognizer that only records.
struct WindowFixture {
    QTemporaryDir folder;
    FakeRecognizer* recognizer = nullptr;
    std::unique_ptr<Form1> form;

    WindowFixture() {
        auto fake = std::make_unique<FakeRecognizer>();
        recognizer = fake.get();
        form = std::make_unique<Form1>(
            std::move(fake), [] { return orvane::boardinfo::bindManagementService(); }, folder.path());
    }

    void writeCommandFile(const QByteArray& bytes) {
        QFile file(form->commandFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QStringList entries() const {
        QStringList texts;
        for (int i = 0; i < form->List1->count(); ++i)
            texts << form->List1->item(i)->text();
        return texts;
    }
};

struct CommandFileCase {
    const char* name;
    QByteArray bytes;
    QStringList expected;
};

void PrintTo(const CommandFileCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandListTest : public ::testing::TestWithParam<CommandFileCase> {};

TEST_P(CommandListTest, ListsTheCommandLinesInFileOrder) {
    WindowFixture window;
    window.writeCommandFile(GetParam().bytes);
    window.form->Form_Load();
    EXPECT_EQ(window.entries(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandFile, CommandListTest,
    ::testing::Values(
        CommandFileCase{"SampleWithSections",
                        "[Grammar]\r\nlangid=1033\r\n[<Start>]\r\n<Start>=EXIT\r\n<Start>=SERIAL NUMBER\r\n",
                        {"EXIT", "SERIAL NUMBER"}},
        CommandFileCase{
            "PrefixIsCaseSensitive", "<start>=EXIT\r\n<START>=EXIT\r\n<Start>=EXIT\r\n", {"EXIT"}},
        CommandFileCase{"NothingBeforeThePrefix", " <Start>=EXIT\r\n\t<Start>=EXIT\r\nx<Start>=EXIT\r\n", {}},
        CommandFileCase{
            "TextKeptUnchanged", "<Start>= exit \r\n<Start>=Open  Mail\r\n", {" exit ", "Open  Mail"}},
        CommandFileCase{"PrefixAloneIsAnEmptyEntry", "<Start>=\r\n<Start>=EXIT\r\n", {"", "EXIT"}},
        CommandFileCase{"DuplicatesStay", "<Start>=EXIT\r\n<Start>=EXIT\r\n", {"EXIT", "EXIT"}},
        CommandFileCase{"LastLineWithoutLineEnd", "<Start>=EXIT\r\n<Start>=STOP", {"EXIT", "STOP"}},
        CommandFileCase{"FinalLineEndAddsNothing", "<Start>=EXIT\r\n<Start>=\r\n", {"EXIT", ""}},
        CommandFileCase{"LineFeedsAndLoneCarriageReturns",
                        "<Start>=A\n<Start>=B\r<Start>=C\r\n\n<Start>=D\n",
                        {"A", "B", "C", "D"}},
        CommandFileCase{"ShortLinesAndBlankLines", "<Start\r\n\r\n<\r\n", {}},
        CommandFileCase{"NoCommandLines", "[Grammar]\r\nlangid=1033\r\n", {}},
        CommandFileCase{"EmptyFile", "", {}},
        CommandFileCase{"Utf8Text", "<Start>=CAF\xc3\x89 OLE\n", {QString::fromUtf8("CAF\xc3\x89 OLE")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartUp, CallsTheRecognizerInOrderThenFillsTheList) {
    WindowFixture window;
    window.writeCommandFile("<Start>=EXIT\n");
    QList<int> entriesAtEachCall;
    window.recognizer->onCall = [&](const QString&) { entriesAtEachCall << window.form->List1->count(); };

    window.form->Form_Load();

    const QString path = window.folder.filePath(QStringLiteral("commands.txt"));
    EXPECT_EQ(window.recognizer->calls,
              QStringList({"reset", "loadGrammar " + path, "activate", "setRejectionThreshold 99"}));
    EXPECT_EQ(entriesAtEachCall, QList<int>({0, 0, 0, 0}));
    EXPECT_EQ(window.entries(), QStringList({"EXIT"}));
    EXPECT_FALSE(window.form->isVisible());
}

TEST(StartUp, MissingCommandFileIsAnErrorNamingThePath) {
    WindowFixture window;
    try {
        window.form->Form_Load();
        FAIL() << "a missing command file must stop the start-up";
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        EXPECT_TRUE(text.contains(QStringLiteral("not found"))) << error.what();
        EXPECT_TRUE(text.contains(window.form->commandFilePath())) << error.what();
    }
    EXPECT_EQ(window.form->List1->count(), 0);
}

TEST(StartUp, UnreadableCommandFileIsAnErrorNamingThePath) {
    WindowFixture window;
    // A folder in the file's place cannot be read as a file, whoever runs the test (root included).
    ASSERT_TRUE(QDir(window.folder.path()).mkdir(QStringLiteral("commands.txt")));
    try {
        window.form->Form_Load();
        FAIL() << "an unreadable command file must stop the start-up";
    } catch (const std::exception& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(window.form->commandFilePath())) << error.what();
    }
}

// The model loads while the window is already up; if it fails then, the error still ends the program the
// way start-up errors do, once the event reaches the window.
TEST(StartUp, LateRecognizerFailureIsFatal) {
    WindowFixture window;
    window.writeCommandFile("<Start>=EXIT\n");
    QStringList fatal;
    window.form->fatalError = [&](const QString& why) { fatal << why; };
    window.form->Form_Load();
    // From another thread, as the recognizer's loading thread reports it.
    std::thread([&] {
        window.recognizer->failLate(QStringLiteral("The speech model cannot be loaded: /model"));
    }).join();
    EXPECT_TRUE(fatal.isEmpty()) << "handled outside the window's thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(fatal, QStringList({QStringLiteral("The speech model cannot be loaded: /model")}));
}

TEST(Window, GeometryIsFixedAndPlacedByTheProgram) {
    WindowFixture window;
    Form1& form = *window.form;
    // 15 twips to the pixel: client 3705 x 1245 at 5460, 4740.
    EXPECT_EQ(form.geometry(), QRect(364, 316, 247, 83));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.List1->geometry(), QRect(0, 0, 241, 50));
    EXPECT_EQ(form.Text2->geometry(), QRect(0, 56, 241, 19));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Voice Command's"));

    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST(Window, CommandListLooksAsDrawn) {
    WindowFixture window;
    QListWidget& list = *window.form->List1;
    EXPECT_EQ(list.palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(list.palette().color(QPalette::Base), window.form->palette().color(QPalette::Shadow));
    EXPECT_EQ(list.font().pointSize(), 12);
    EXPECT_FALSE(list.font().bold() || list.font().italic() || list.font().underline() ||
                 list.font().strikeOut());
    const QString family = QFontInfo(list.font()).family();
    EXPECT_TRUE(family == QStringLiteral("Comic Sans MS") || family == QStringLiteral("Comic Neue"))
        << qPrintable(family);
    EXPECT_FALSE(list.isSortingEnabled());
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
}

TEST(Window, PhraseLineStartsEmptyAndFollowsTheList) {
    WindowFixture window;
    EXPECT_TRUE(window.form->Text2->text().isEmpty());
    // The tab order is the focus chain, reduced to the widgets that take focus by tab.
    QList<QWidget*> tabStops;
    for (QWidget* w = window.form->nextInFocusChain(); w != window.form.get(); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            tabStops << w;
    EXPECT_EQ(tabStops, QList<QWidget*>({window.form->List1, window.form->Text2}));
}

// Until the model is loaded the line says, greyed, that the recognizer is getting ready, and then that it
// listens; its text stays empty for the phrases, and a phrase heard replaces what it says.
TEST(Window, PhraseLineSaysWhenTheRecognizerListens) {
    WindowFixture window;
    QLineEdit& line = *window.form->Text2;
    EXPECT_TRUE(line.placeholderText().contains(QStringLiteral("ready")));
    emit window.recognizer->listening();
    EXPECT_TRUE(line.placeholderText().startsWith(QStringLiteral("Listening")));
    EXPECT_TRUE(line.text().isEmpty());
}

// Getting the speech model shows in the line as it goes: the line shows what fits of a text, and its tool tip
// the whole. When the model cannot be had, the line says why, and so do its tool tip and standard error; the
// program goes on. Once the recognizer listens, the line says so and the tool tip goes.
TEST(Window, PhraseLineSaysHowGettingTheSpeechModelGoes) {
    WindowFixture window;
    window.form->fatalError = [](const QString& why) { ADD_FAILURE() << "fatal: " << qPrintable(why); };
    QLineEdit& line = *window.form->Text2;
    const QString downloading =
        QStringLiteral("Speech model: 37 % of 291 MB (base.en, downloading from https://huggingface.co)");
    emit window.recognizer->modelStatus(downloading);
    EXPECT_EQ(line.placeholderText(), downloading);
    EXPECT_EQ(line.toolTip(), downloading);

    const QString why =
        QStringLiteral("The hub does not serve the model (HTTP 404). The speech model base.en "
                       "cannot be downloaded into /models: HTTP 404.");
    ::testing::internal::CaptureStderr();
    emit window.recognizer->modelUnavailable(why);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "orvane: " + why.toStdString() + "\n");
    EXPECT_EQ(line.placeholderText(), why);
    EXPECT_EQ(line.toolTip(), why);
    EXPECT_TRUE(line.text().isEmpty());

    emit window.recognizer->listening();
    EXPECT_TRUE(line.placeholderText().startsWith(QStringLiteral("Listening")));
    EXPECT_TRUE(line.toolTip().isEmpty());
}

// The icon holds the ten images desktops ask for: 16/32/48 px at 4 and 8 bits, 16/32/48/128 px at 32 bits.
TEST(Window, IconFileHoldsTheTenImages) {
    QImageReader reader(QStringLiteral(":/orvane/orvane.ico"));
    ASSERT_EQ(reader.imageCount(), 10) << qPrintable(reader.errorString());
    std::multiset<std::pair<int, int>> images;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << i << ": " << qPrintable(reader.errorString());
        EXPECT_EQ(image.width(), image.height());
        images.insert({image.width(), image.text(kIconDepthKey).toInt()});
    }
    const std::multiset<std::pair<int, int>> expected{{16, 4}, {32, 4},  {48, 4},  {16, 8},  {32, 8},
                                                      {48, 8}, {16, 32}, {32, 32}, {48, 32}, {128, 32}};
    EXPECT_EQ(images, expected);
}

// Of each size the window shows the true-colour image, with its soft edges, not one of the palette ones.
TEST(Window, IconShowsTheTrueColourImageOfEachSize) {
    std::map<int, QImage> trueColour;
    QImageReader reader(QStringLiteral(":/orvane/orvane.ico"));
    for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i) {
        const QImage image = reader.read();
        if (image.text(kIconDepthKey).toInt() == 32)
            trueColour[image.width()] = image.convertToFormat(QImage::Format_ARGB32);
    }
    ASSERT_EQ(trueColour.size(), 4u);
    const QIcon icon = orvane::window::applicationIcon();
    ASSERT_EQ(icon.availableSizes().size(), 4);
    for (const auto& [size, image] : trueColour)
        EXPECT_EQ(icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32), image)
            << size;
}

} // namespace
