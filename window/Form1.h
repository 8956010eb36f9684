#pragma once

#include "BoardInfo.h"
#include "SpeechRecognizer.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QListWidget;
class QMessageBox;

namespace orvane::window {

// Binds a fresh management service for each board query.
using BindManagementService = std::function<std::unique_ptr<boardinfo::ManagementService>()>;

// The program's one window: the command list, the last phrase heard, and the recognizer that feeds them.
//
// Its names (Form1, List1, Text2, SR, Form_Load, CMD_List, SR_PhraseFinish, SelMSG, Process_Message,
// FindMBSerialNumber) and the phrase event's eight arguments are the window's established interface, which
// its tests and desktop scripts know it by: they stay as they are. Of the event's arguments only the phrase
// is used; the others are what the recognizer says of it. List1, Text2 and SR are public so that tests can
// reach the controls as a user does; the window owns them and nothing else replaces them.
class Form1 : public QWidget {
    Q_OBJECT

public:
    // Sizes are kept in twips, as the layout was drawn; 15 twips make one pixel at 96 dpi.
    static constexpr int kTwipsPerPixel = 15;
    static constexpr int px(int twips) { return twips / kTwipsPerPixel; }

    // appFolder: the folder of the running executable, where commands.txt lies.
    Form1(std::unique_ptr<speech::SpeechRecognizer> recognizer, BindManagementService bindService,
          QString appFolder, QWidget* parent = nullptr);
    ~Form1() override;

    // Start-up, run once before the window is shown: points the recognizer at the command file, then
    // fills the command list from it. Errors propagate to the caller (std::exception with a clear text).
    void Form_Load();

    // The full path of the command file.
    QString commandFilePath() const { return commandFilePathIn(appFolder_); }
    // The full path of the command file of a program in `appFolder`.
    static QString commandFilePathIn(const QString& appFolder);

    // The phrase event of SR: shows the phrase, highlights its command, and carries the command out.
    void SR_PhraseFinish(qint32 flags, qint32 beginHi, qint32 beginLo, qint32 endHi, qint32 endLo,
                         const QString& Phrase, const QString& parsed, qint32 confidence);

    // Selects the first command of the list that equals the phrase, ignoring letter case and surrounding
    // spaces; leaves the selection alone when none does.
    void SelMSG(QString Msg);

    // Carries out the built-in commands: "SERIAL NUMBER" shows the board serial, "EXIT" ends the program.
    // While the serial's box is open, "SERIAL NUMBER" shows the fresh serial in that box and raises it.
    void Process_Message(const QString& Msg);

    // The serial text of the computer's main boards, from a freshly bound management service.
    QString FindMBSerialNumber();

    // What "EXIT" does; by default the process ends at once with status 0. Tests replace it.
    std::function<void()> endProgram;
    // What a start-up failure the recognizer meets after Form_Load does (the model cannot be loaded after
    // all); by default reportFatalError. Tests replace it.
    std::function<void(const QString&)> fatalError;

    QListWidget* List1 = nullptr;
    QLineEdit* Text2 = nullptr;
    speech::SpeechRecognizer* SR = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CMD_List();
    // Mirrors the heard phrase, what the empty line says and the selected command onto the window for
    // desktop scripts (_ORVANE_HEARD, _ORVANE_HINT, _ORVANE_SELECTED, _ORVANE_SELECTED_ROW).
    void publishState();
    // What the empty line says, greyed, and its tool tip.
    void showHint(const QString& hint, const QString& toolTip);
    void showMessage(const QString& text);

    std::unique_ptr<speech::SpeechRecognizer> recognizer_;
    BindManagementService bindService_;
    QString appFolder_;
    QPointer<QMessageBox> messageBox_; // the serial number's box while it is open
};

// Removes leading and trailing U+0020 spaces only; other white space is part of the phrase.
QString trimSpaces(const QString& text);

// Ends the program for an error nothing else handled: a critical message box naming the error, the same
// text on standard error, and exit status 1.
[[noreturn]] void reportFatalError(const QString& text);

// The window's icon: the program's microphone, from the icon file built into the executable.
QIcon applicationIcon();

} // namespace orvane::window
