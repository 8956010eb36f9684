#pragma once

#include <QString>
#include <QtGlobal>

namespace orvane::speech {

// The rejection setting at which the recognizer runs unless told otherwise, on the scale of 0 (report the
// closest command for every utterance) to 100 (strictest). What each setting demands is the verifier's
// (decision/UtteranceVerifier.h); this is the calibrated point the window uses.
inline constexpr int kOperatingPoint = 99;

// One phrase the recognizer decided. Times are samples (kSampleRate) since the stream began.
struct RecognizedPhrase {
    int command = -1; // index into the command file's commands, in file order
    QString text;     // the command exactly as the command file wrote it
    QString words;    // its words as the decoder matched them, lower case
    qint64 beginSample = 0;
    qint64 endSample = 0;
    qint64 decidedSample = 0; // how much audio had arrived when the phrase was decided
    int confidence = 0;       // the highest setting at which it would still have been reported
};

} // namespace orvane::speech
