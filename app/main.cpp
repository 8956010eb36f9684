// Orvane: lists the commands of commands.txt in a small window and carries out the ones it hears.

#include "BoardInfo.h"
#include "Form1.h"
#include "MicrophoneRecognizer.h"

#include <QApplication>

#include <exception>
#include <utility>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The recognizer starts on the command file at once, while the window builds itself; Form_Load then
    // finds that work done (or meets its errors itself).
    const QString appFolder = QCoreApplication::applicationDirPath();
    auto recognizer = orvane::speech::createMicrophoneRecognizer(
        nullptr, {}, orvane::window::Form1::commandFilePathIn(appFolder));
    QApplication::setApplicationName(QStringLiteral("Orvane"));

    orvane::window::Form1 form(
        std::move(recognizer), [] { return orvane::boardinfo::bindManagementService(); }, appFolder);
    try {
        form.Form_Load();
    } catch (const std::exception& error) {
        orvane::window::reportFatalError(QString::fromUtf8(error.what()));
    }
    form.show();
    // The icon (the window's and its message boxes') follows within milliseconds; set before, decoding it
    // and handing it to the X server would hold the window back.
    QApplication::setWindowIcon(orvane::window::applicationIcon());
    return QApplication::exec();
}
