#include "Form1.h"

#include "CommandFile.h"

#include <QDir>
#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>

namespace orvane::window {

namespace {

const QString kCaption = QStringLiteral("Voice Command's");
const QString kCommandFileName = QStringLiteral("commands.txt");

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
    setWindowIcon(applicationIcon());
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

    setTabOrder(List1, Text2);

    SR = recognizer_.get();
    SR->setObjectName(QStringLiteral("SR"));
}

Form1::~Form1() = default;

QString Form1::commandFilePath() const {
    return QDir(appFolder_).filePath(kCommandFileName);
}

void Form1::Form_Load() {
    const QString path = commandFilePath();
    SR->reset();
    SR->loadGrammar(path);
    SR->activate();
    SR->setRejectionThreshold(99);
    CMD_List();
}

void Form1::CMD_List() {
    const QByteArray bytes = speech::readCommandFile(commandFilePath());
    for (const speech::CommandFileLine& line : speech::splitCommandFile(bytes)) {
        if (speech::isCommandLine(line.text))
            List1->addItem(speech::commandText(line.text));
    }
}

} // namespace orvane::window
