/*
 * Carries reports from whatever thread calls to the recognizer's own thread, where they are raised
 * as signals.
 */
#include "SpeechRecognizer.h"

#include <QMetaObject>

namespace orvane::speech {

namespace {
// Shifting as unsigned keeps the bits exact: 4294967301 ms gives high 1 and low 5.
qint32 highHalf(qint64 value) {
    return static_cast<qint32>(static_cast<quint64>(value) >> 32);
}
qint32 lowHalf(qint64 value) {
    return static_cast<qint32>(static_cast<quint64>(value) & 0xffffffffu);
}
} // namespace

SpeechRecognizer::~SpeechRecognizer() = default;

void SpeechRecognizer::reportPhrase(const PhraseReport& report) {
    // Runs at once on this object's thread, otherwise queued; hence the report is captured by
    // copy.
    QMetaObject::invokeMethod(
        this,
        [this, report] {
            emit phraseFinish(report.flags, highHalf(report.beginMs), lowHalf(report.beginMs),
                              highHalf(report.endMs), lowHalf(report.endMs), report.phrase, report.parsed,
                              report.confidence);
        },
        Qt::AutoConnection);
}

void SpeechRecognizer::reportStartupFailure(const QString& why) {
    QMetaObject::invokeMethod(
        this, [this, why] { emit startupFailed(why); }, Qt::AutoConnection);
}

} // namespace orvane::speech
