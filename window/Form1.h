#pragma once

#include "BoardInfo.h"
#include "SpeechRecognizer.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QListWidget;

namespace orvane::window {

// Binds a fresh management service for each board query.
using BindManagementService = std::function<std::unique_ptr<boardinfo::ManagementService>()>;

// The program's one window: the command list, the last phrase heard, and the recognizer that feeds them.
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
    QString commandFilePath() const;

    QListWidget* List1 = nullptr;
    QLineEdit* Text2 = nullptr;
    speech::SpeechRecognizer* SR = nullptr;

private:
    void CMD_List();

    std::unique_ptr<speech::SpeechRecognizer> recognizer_;
    BindManagementService bindService_;
    QString appFolder_;
};

// The window's icon: the program's microphone, from the icon file built into the executable.
QIcon applicationIcon();

} // namespace orvane::window
