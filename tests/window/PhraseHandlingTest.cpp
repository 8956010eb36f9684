/*
 * Drives the window with spoken phrases and checks what a user would notice: the phrase line, the
 * highlighted entry, the message boxes and the end of the program. A phrase goes through the fake
 * recognizer's event queue to the window, which gets its boards from a factory the harness
 * supplies. A message box runs its own event loop and blocks the caller, so a timer has to be
 * armed before the events are processed. Boards or a failure must be set before the request is
 * handled, because the factory copies them then.
 */
#include "FakeRecognizer.h"
#include "Form1.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using orvane::boardinfo::BaseBoard;
using orvane::boardinfo::BoardInfoError;
using orvane::boardinfo::ManagementService;
using orvane::testing::FakeRecognizer;
using orvane::window::Form1;

namespace {

// A management service with boards given by the test, or a failure.
class FakeBoards final : public ManagementService {
public:
    // Takes its own copies, so a later change to the harness's boards reaches the next service
    // made, not this one.
    FakeBoards(std::vector<BaseBoard> boards, std::optional<std::string> failure)
        : boards_(std::move(boards)), failure_(std::move(failure)) {}
    std::vector<BaseBoard> instancesOfBaseBoard() override {
        // A failure wins over the boards, even when some are given.
        if (failure_)
            throw BoardInfoError(*failure_);
        return boards_;
    }

private:
    std::vector<BaseBoard> boards_;
    std::optional<std::string> failure_;
};

// What the user saw of one message box.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // Text2 and the current row as they stood while the box was open, which proves they were
    // updated before it appeared.
    QString heardLine;
    int selectedRow = -1;
};

// A window with the given command list, fake boards, and the program's ending recorded instead of done.
struct Harness {
    // Borrowed: the window takes ownership in the constructor, so this pointer must not outlive
    // form.
    FakeRecognizer* recognizer = nullptr;
    std::unique_ptr<Form1> form;
    std::vector<BaseBoard> boards{{std::string("BSN-1")}};
    std::optional<std::string> boardFailure;
    int binds = 0;
    int exits = 0;
    int selectedRowAtExit = -1;
    std::vector<SeenBox> boxes;

    // Form_Load is not run; the entries go straight into List1, so no command file is needed. The
    // callbacks capture this, so a harness must stay where it was built.
    explicit Harness(const QStringList& commands) {
        auto fake = std::make_unique<FakeRecognizer>();
        recognizer = fake.get();
        form = std::make_unique<Form1>(
            std::move(fake),
            [this] {
                ++binds;
                return std::make_unique<FakeBoards>(boards, boardFailure);
            },
            QString());
        form->List1->addItems(commands);
        // Stands in for the real ending so that the test process goes on, and notes the row at
        // that moment to check the order of selecting and ending.
        form->endProgram = [this] {
            ++exits;
            selectedRowAtExit = form->List1->currentRow();
        };
    }

    // Says a phrase and lets the event loop deliver it; every message box that opens is read and closed
    // with its OK button, as a user would.
    void say(const QString& phrase) {
        watchForBoxes();
        recognizer->say(phrase);
        // If the phrase opens a box, this call returns after the timer has closed it. The second
        // call handles events posted meanwhile.
        QApplication::processEvents();
        QApplication::processEvents();
        watching_ = false;
    }

private:
    bool watching_ = false;
    void watchForBoxes() {
        watching_ = true;
        // With the form as context object, a pending timer is dropped when the window is
        // destroyed.
        QTimer::singleShot(10, form.get(), [this] { closeBoxIfAny(); });
    }
    void closeBoxIfAny() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Read before the click, since the click closes the box and lets the blocked event
            // loop return.
            boxes.push_back({box->windowTitle(), box->text(), box->icon(), int(box->buttons().size()),
                             form->Text2->text(), form->List1->currentRow()});
            box->button(QMessageBox::Ok)->click();
        }
        // Re-armed even after a box was closed, so a second box within the same phrase is closed
        // too.
        if (watching_)
            QTimer::singleShot(10, form.get(), [this] { closeBoxIfAny(); });
    }
};

enum class Action { None, SerialBox, Exit };

struct PhraseCase {
    const char* name;
    QStringList commands;
    int selectedBefore;
    QString phrase;
    QString expectedLine; // what Text2 shows afterwards ("before" when untouched)
    int expectedRow;
    Action expectedAction;
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes.
void PrintTo(const PhraseCase& c, std::ostream* os) {
    *os << c.name;
}

class PhraseTest : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(PhraseTest, ShowsHighlightsAndDispatches) {
    const PhraseCase& c = GetParam();
    Harness h(c.commands);
    // A preset text tells a line left untouched from one that was cleared.
    h.form->Text2->setText(QStringLiteral("before"));
    h.form->List1->setCurrentRow(c.selectedBefore);

    h.say(c.phrase);

    EXPECT_EQ(h.form->Text2->text(), c.expectedLine);
    EXPECT_EQ(h.form->List1->currentRow(), c.expectedRow);
    EXPECT_EQ(h.boxes.size(), c.expectedAction == Action::SerialBox ? 1u : 0u);
    EXPECT_EQ(h.exits, c.expectedAction == Action::Exit ? 1 : 0);
    if (c.expectedAction == Action::Exit) {
        EXPECT_EQ(h.selectedRowAtExit, c.expectedRow) << "the entry is selected before the program ends";
    }
}

const QStringList kCommands{"SERIAL NUMBER", " exit ", "Open Mail"};

// Row 2 is preset where the selection has to survive, and -1 where a match has to set it. For
// example, "  eXiT " is shown as "eXiT" and matches the entry " exit " at row 1, so spaces and
// case do not count in the comparison, while a leading tab or a doubled inner space prevents a
// match. With two equal entries, row 1 is preset to show that the first one is taken.
INSTANTIATE_TEST_SUITE_P(
    Phrases, PhraseTest,
    ::testing::Values(
        PhraseCase{"Empty", kCommands, 2, "", "before", 2, Action::None},
        PhraseCase{"SpacesOnly", kCommands, 2, "    ", "before", 2, Action::None},
        PhraseCase{"SurroundingSpacesMixedCase", kCommands, -1, "  eXiT ", "eXiT", 1, Action::Exit},
        PhraseCase{"SerialNumberLowerCase", kCommands, -1, "serial number", "serial number", 0,
                   Action::SerialBox},
        PhraseCase{"InnerDoubleSpaceMatchesNothing", kCommands, 2, "serial  number", "serial  number", 2,
                   Action::None},
        PhraseCase{"NoMatchKeepsSelectionButShows", kCommands, 2, "open the door", "open the door", 2,
                   Action::None},
        PhraseCase{"OtherWhiteSpaceIsNotTrimmed", kCommands, 2, "\tEXIT", "\tEXIT", 2, Action::None},
        PhraseCase{"ListedCommandWithoutAction", kCommands, -1, "open mail", "open mail", 2, Action::None},
        PhraseCase{"FirstOfTwoEqualEntries", QStringList({"Exit", "EXIT"}), 1, "exit", "exit", 0,
                   Action::Exit},
        PhraseCase{"CommandNotInTheFileStillRuns", QStringList(), -1, "Serial Number", "Serial Number", -1,
                   Action::SerialBox},
        PhraseCase{"UnicodeUpperCasing", QStringList({"STRASSE", QString::fromUtf8("\xc3\xa9t\xc3\xa9")}), -1,
                   QString::fromUtf8("\xc3\x89T\xc3\x89"), QString::fromUtf8("\xc3\x89T\xc3\x89"), 1,
                   Action::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialNumber, BoxShowsTheSerialTextAfterThePhraseIsShown) {
    Harness h(kCommands);
    // The middle board has no serial number and leaves no gap: the text is "BSN-1,BSN-2", joined
    // by a comma without a space.
    h.boards = {{std::string("BSN-1")}, {std::nullopt}, {std::string("BSN-2")}};
    h.say(QStringLiteral(" Serial Number "));

    ASSERT_EQ(h.boxes.size(), 1u);
    const SeenBox& box = h.boxes[0];
    EXPECT_EQ(box.title, QStringLiteral("Orvane"));
    EXPECT_EQ(box.text, QStringLiteral("BSN-1,BSN-2"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, 1);
    EXPECT_EQ(box.heardLine, QStringLiteral("Serial Number"));
    EXPECT_EQ(box.selectedRow, 0);
}

TEST(SerialNumber, EachRequestQueriesAfreshAndOpensAFreshBox) {
    Harness h(kCommands);
    h.say(QStringLiteral("SERIAL NUMBER"));
    h.say(QStringLiteral("SERIAL NUMBER"));
    ASSERT_EQ(h.boxes.size(), 2u);
    // One bind per request shows that the first answer is not reused.
    EXPECT_EQ(h.binds, 2);
    EXPECT_EQ(h.boxes[0].text, h.boxes[1].text);
}

// The message boxes on screen now.
std::vector<QMessageBox*> openBoxes() {
    std::vector<QMessageBox*> boxes;
    // Hidden boxes are skipped, because a closed one can stay among the top-level widgets until it
    // is deleted.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

// A flood of phrases while the serial number's box is open: each is shown and highlighted once, in order;
// each serial request is a fresh query whose text the one open box shows; EXIT still ends the program; and
// one press of OK leaves no box behind.
TEST(SerialNumber, RequestsWhileTheBoxIsOpenRefreshThatBox) {
    constexpr int kRequests = 100;
    Harness h(kCommands);
    QStringList shown;
    // textChanged fires only when the text differs, so "open mail" between the serial requests
    // makes every phrase leave an entry.
    QObject::connect(h.form->Text2, &QLineEdit::textChanged, [&](const QString& text) { shown << text; });
    // Set as the last step of the callback: a failed ASSERT leaves just the lambda, and this flag
    // then stays false.
    bool checked = false;
    // Should a box open inside the box, its loop would wait for a user: closed here, it is counted instead.
    int stacked = 0;
    QTimer unstack;
    QObject::connect(&unstack, &QTimer::timeout, [&] {
        if (openBoxes().size() < 2)
            return;
        ++stacked;
        // The active modal widget is the inner box; closing it turns a would-be hang into a failed
        // count.
        qobject_cast<QMessageBox*>(QApplication::activeModalWidget())->button(QMessageBox::Ok)->click();
    });
    unstack.start(50);
    // Armed before the first phrase, because this callback has to run inside the loop of the box
    // that phrase opens.
    QTimer::singleShot(20, h.form.get(), [&] {
        for (int i = 1; i <= kRequests; ++i) {
            // The phrases are queued, so their queries run in the processEvents below, when boards
            // already holds BSN-100. The box was opened with BSN-1, so its text must have been
            // replaced.
            h.boards = {{"BSN-" + std::to_string(i)}};
            h.recognizer->say(QStringLiteral("open mail"));
            h.recognizer->say(QStringLiteral("serial number"));
        }
        QApplication::processEvents();
        EXPECT_EQ(h.form->List1->currentRow(), 0);
        h.recognizer->say(QStringLiteral("exit"));
        QApplication::processEvents();
        const std::vector<QMessageBox*> boxes = openBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front()->text(), QStringLiteral("BSN-%1").arg(kRequests));
        // Ends the outer box's loop, which lets the processEvents call that opened it return.
        boxes.front()->button(QMessageBox::Ok)->click();
        checked = true;
    });
    // Said through the recognizer directly, since Harness::say would close the box at once.
    h.recognizer->say(QStringLiteral("SERIAL NUMBER"));
    QApplication::processEvents();
    QApplication::processEvents();

    EXPECT_TRUE(checked);
    EXPECT_EQ(stacked, 0);
    EXPECT_TRUE(openBoxes().empty());
    // The request that opened the box plus the hundred made while it was open.
    EXPECT_EQ(h.binds, kRequests + 1);
    EXPECT_EQ(h.exits, 1);
    QStringList expected{QStringLiteral("SERIAL NUMBER")};
    for (int i = 0; i < kRequests; ++i)
        expected << QStringLiteral("open mail") << QStringLiteral("serial number");
    expected << QStringLiteral("exit");
    EXPECT_EQ(shown, expected);
}

TEST(SerialNumber, NoBoardsGiveAnEmptyBox) {
    Harness h(kCommands);
    h.boards.clear();
    h.say(QStringLiteral("SERIAL NUMBER"));
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_TRUE(h.boxes[0].text.isEmpty());
}

// The exception's text appears unchanged in the box. The failure stays set for the second phrase,
// but EXIT needs no boards.
TEST(SerialNumber, AFailedQueryIsShownAndTheProgramGoesOn) {
    Harness h(kCommands);
    h.boardFailure = "Cannot read /sys/firmware/dmi/tables/DMI: Permission denied. Run Orvane as root.";
    h.say(QStringLiteral("SERIAL NUMBER"));
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text, QString::fromStdString(*h.boardFailure));
    EXPECT_EQ(h.exits, 0);

    // Still listening: the next command is carried out.
    h.say(QStringLiteral("EXIT"));
    EXPECT_EQ(h.exits, 1);
}

TEST(Trim, OnlyPlainSpacesAreRemoved) {
    using orvane::window::trimSpaces;
    EXPECT_EQ(trimSpaces(QStringLiteral("  a b  ")), QStringLiteral("a b"));
    // The outermost characters are a tab and a line feed, so the spaces inside them are kept.
    EXPECT_EQ(trimSpaces(QStringLiteral("\t a \n")), QStringLiteral("\t a \n"));
    EXPECT_EQ(trimSpaces(QStringLiteral("   ")), QString());
}

} // namespace
