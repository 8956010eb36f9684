// Orvane: lists the commands of commands.txt in a small window and carries out the ones it hears.

#include "BoardInfo.h"
#include "Form1.h"
#include "MicrophoneRecognizer.h"

#include <QApplication>

#include <exception>
#include <new>
#include <utility>

namespace {

// The recognizer's errors name their cause themselves; anything else that escapes start-up (the standard
// library's own errors) says only what failed, not during what or with which file.
QString startupFailure(const std::exception& error, const QString& commandFile) {
    if (dynamic_cast<const orvane::speech::SpeechError*>(&error))
        return QString::fromUtf8(error.what());
    const QString cause = dynamic_cast<const std::bad_alloc*>(&error)
                              ? QStringLiteral("out of memory (%1)").arg(QString::fromUtf8(error.what()))
                              : QString::fromUtf8(error.what());
    return QStringLiteral("Start-up failed while reading the command file %1 and preparing to listen for its "
                          "commands: %2")
        .arg(commandFile, cause);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The recognizer starts on the command file at once, while the window builds itself; Form_Load then
    // finds that work done (or meets its errors itself).
    const QString appFolder = QCoreApplication::applicationDirPath();
    const QString commandFile = orvane::window::Form1::commandFilePathIn(appFolder);
    auto recognizer = orvane::speech::createMicrophoneRecognizer(nullptr, commandFile);
    QApplication::setApplicationName(QStringLiteral("Orvane"));

    orvane::window::Form1 form(
        std::move(recognizer), [] { return orvane::boardinfo::bindManagementService(); }, appFolder);
    try {
        form.Form_Load();
    } catch (const std::exception& error) {
        orvane::window::reportFatalError(startupFailure(error, commandFile));
    }
    form.show();
    // The icon (the window's and its message boxes') follows within milliseconds; set before, decoding it
    // and handing it to the X server would hold the window back.
    QApplication::setWindowIcon(orvane::window::applicationIcon());
    return QApplication::exec();
}
