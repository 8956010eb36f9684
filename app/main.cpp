// Orvane: lists the commands of commands.txt in a small window and carries out the ones it hears.

#include "BoardInfo.h"
#include "Form1.h"
#include "MicrophoneRecognizer.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

namespace {

// An error nothing else handled: shown the way the desktop reports errors, echoed to standard error for
// terminals and logs, and the program ends with a failure status.
int reportFatalError(const QString& text) {
    std::fprintf(stderr, "orvane: %s\n", qPrintable(text));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Orvane"), text, QMessageBox::Ok);
    box.exec();
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setWindowIcon(orvane::window::applicationIcon());

    orvane::window::Form1 form(
        orvane::speech::createMicrophoneRecognizer(),
        [] { return orvane::boardinfo::bindManagementService(); }, QCoreApplication::applicationDirPath());
    try {
        form.Form_Load();
    } catch (const std::exception& error) {
        return reportFatalError(QString::fromUtf8(error.what()));
    }
    form.show();
    return QApplication::exec();
}
