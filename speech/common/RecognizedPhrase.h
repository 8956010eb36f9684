#pragma once

#include <QString>
#include <QtGlobal>

namespace orvane::speech {

// One phrase the recognizer decided. Times are samples (kSampleRate) since the stream began.
struct RecognizedPhrase {
    int command = -1; // index into the command file's commands, in file order
    QString text;     // the command exactly as the command file wrote it
    QString words;    // its words as the recognizer heard them, lower case
    qint64 beginSample = 0;
    qint64 endSample = 0;
    qint64 decidedSample = 0; // how much audio had arrived when the phrase was decided
    int confidence = 0;       // the highest setting at which it would still have been reported
};

} // namespace orvane::speech
