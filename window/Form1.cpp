#include "Form1.h"

#include "CommandFile.h"
#include "HeldKeys.h"
#include "RecognitionSetting.h"
#include "WindowProperties.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace orvane::window {

namespace {

const QString kCaption = QStringLiteral("Voice Command's");
const QString kCommandFileName = QStringLiteral("commands.txt");
const QString kApplicationTitle = QStringLiteral("Orvane");
const QString kSerialNumberCommand = QStringLiteral("SERIAL NUMBER");
const QString kExitCommand = QStringLiteral("EXIT");
// Shown greyed in the empty phrase line, never as its text: what the recognizer is doing until it hears one.
const QString kGettingReady = QStringLiteral("Getting ready to listen\u2026");
const QString kListening = QStringLiteral("Listening for the commands above");

// "EXIT" ends the process on the spot: no closing step, no further phrase handled.
[[noreturn]] void exitAtOnce() {
    std::fflush(nullptr);
    std::_Exit(0);
}

// The command list's look: red writing on the desktop's window-frame colour, in a hand-lettered font.
void styleCommandList(QListWidget& list) {
    QPalette palette = list.palette();
    const QColor frame =
        palette.color(QPalette::Shadow).isValid() ? palette.color(QPalette::Shadow) : Qt::black;
    palette.setColor(QPalette::Base, frame);
    palette.setColor(QPalette::Text, QColor(255, 0, 0));
    list.setPalette(palette);
    list.setAutoFillBackground(true);

    // "Comic Neue" is the free look-alike most Linux desktops have in place of the original.
    QFont font;
    font.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue")});
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    list.setFont(font);

    list.setSortingEnabled(false);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
}

} // namespace

QString trimSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

void reportFatalError(const QString& text) {
    std::fprintf(stderr, "orvane: %s\n", qPrintable(text));
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
    const HeldKeyFilter heldKeys(box);
    box.exec();
    std::fflush(nullptr);
    std::_Exit(1);
}

QIcon applicationIcon() {
    return QIcon(QStringLiteral(":/orvane/orvane.ico"));
}

Form1::Form1(std::unique_ptr<speech::SpeechRecognizer> recognizer, BindManagementService bindService,
             QString appFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      recognizer_(std::move(recognizer)), bindService_(std::move(bindService)),
      appFolder_(std::move(appFolder)) {
    setWindowTitle(kCaption);
    // The program places its window itself; the window manager is not asked to choose.
    setAttribute(Qt::WA_Moved);
    setGeometry(px(5460), px(4740), px(3705), px(1245));
    setFixedSize(px(3705), px(1245));

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(0, 0, px(3615), px(750));
    styleCommandList(*List1);

    Text2 = new QLineEdit(this);
    Text2->setObjectName(QStringLiteral("Text2"));
    Text2->setGeometry(0, px(840), px(3615), px(285));
    Text2->setPlaceholderText(kGettingReady);

    setTabOrder(List1, Text2);

    SR = recognizer_.get();
    SR->setObjectName(QStringLiteral("SR"));
    connect(SR, &speech::SpeechRecognizer::phraseFinish, this, &Form1::SR_PhraseFinish);
    connect(SR, &speech::SpeechRecognizer::startupFailed, this,
            [this](const QString& why) { fatalError(why); });
    connect(SR, &speech::SpeechRecognizer::listening, Text2, [this] { showHint(kListening, QString()); });
    // The line shows what fits of a text, from its beginning (which says what matters most): the whole
    // text is its tool tip.
    connect(SR, &speech::SpeechRecognizer::modelStatus, Text2,
            [this](const QString& status) { showHint(status, status); });
    connect(SR, &speech::SpeechRecognizer::modelUnavailable, Text2, [this](const QString& why) {
        std::fprintf(stderr, "orvane: %s\n", qPrintable(why));
        showHint(why, why);
    });
    connect(Text2, &QLineEdit::textChanged, this, &Form1::publishState);
    connect(List1, &QListWidget::currentRowChanged, this, &Form1::publishState);
    endProgram = exitAtOnce;
    fatalError = reportFatalError;
}

Form1::~Form1() = default;

QString Form1::commandFilePathIn(const QString& appFolder) {
    return QDir(appFolder).filePath(kCommandFileName);
}

void Form1::Form_Load() {
    const QString path = commandFilePath();
    SR->reset();
    SR->loadGrammar(path);
    SR->activate();
    SR->setRejectionThreshold(speech::kDefaultSetting);
    CMD_List();
}

void Form1::CMD_List() {
    const QByteArray bytes = speech::readCommandFile(commandFilePath());
    for (const speech::CommandFileLine& line : speech::splitCommandFile(bytes)) {
        if (speech::isCommandLine(line.text))
            List1->addItem(speech::commandText(line.text));
    }
}

void Form1::SR_PhraseFinish(qint32, qint32, qint32, qint32, qint32, const QString& Phrase, const QString&,
                            qint32) {
    // An error that gets this far has no better place to go: report it the way start-up errors are.
    try {
        const QString phrase = Phrase;
        const QString trimmed = trimSpaces(phrase);
        if (trimmed.isEmpty())
            return;
        Text2->setText(trimmed);
        SelMSG(phrase);
        Process_Message(trimmed);
    } catch (const std::exception& error) {
        reportFatalError(QString::fromUtf8(error.what()));
    }
}

void Form1::SelMSG(QString Msg) {
    const QString wanted = trimSpaces(Msg.toUpper());
    const int count = List1->count();
    for (int i = 0; i < count; ++i) {
        if (trimSpaces(List1->item(i)->text().toUpper()) == wanted) {
            List1->setCurrentRow(i);
            return;
        }
    }
}

void Form1::Process_Message(const QString& Msg) {
    const QString command = Msg.toUpper();
    if (command == kSerialNumberCommand) {
        showMessage(FindMBSerialNumber());
        return;
    }
    if (command == kExitCommand)
        endProgram();
}

QString Form1::FindMBSerialNumber() {
    // A serial that cannot be read is worth a message, not the end of the program: the user is told why
    // and can keep talking to it.
    try {
        std::unique_ptr<boardinfo::ManagementService> service = bindService_();
        return QString::fromStdString(boardinfo::FindMBSerialNumber(*service));
    } catch (const boardinfo::BoardInfoError& error) {
        return QString::fromUtf8(error.what());
    }
}

void Form1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    publishState();
}

void Form1::publishState() {
    const QListWidgetItem* selected = List1->currentItem();
    publishWindowProperties(
        *this, {{QByteArrayLiteral("_ORVANE_HEARD"), Text2->text()},
                {QByteArrayLiteral("_ORVANE_HINT"), Text2->placeholderText()},
                {QByteArrayLiteral("_ORVANE_SELECTED"), selected ? selected->text() : QString()},
                {QByteArrayLiteral("_ORVANE_SELECTED_ROW"), QString::number(List1->currentRow())}});
}

void Form1::showHint(const QString& hint, const QString& toolTip) {
    Text2->setPlaceholderText(hint);
    Text2->setToolTip(toolTip);
    publishState();
}

void Form1::showMessage(const QString& text) {
    // Phrases go on arriving while the box is open. Another modal box for each repeated request would
    // stack one event loop inside the other, every box to be closed in turn, the earliest last: the open
    // box shows the fresh text instead, brought to the front.
    if (messageBox_) {
        messageBox_->setText(text);
        publishWindowProperty(*messageBox_, QByteArrayLiteral("_ORVANE_MESSAGE"), text);
        messageBox_->raise();
        messageBox_->activateWindow();
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, this);
    box.winId();
    publishWindowProperty(box, QByteArrayLiteral("_ORVANE_MESSAGE"), text);
    messageBox_ = &box;
    const HeldKeyFilter heldKeys(box);
    box.exec();
    messageBox_ = nullptr;
}

} // namespace orvane::window
