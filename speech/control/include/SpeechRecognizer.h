#pragma once

#include "RecognitionSetting.h"
#include "SpeechError.h"

#include <QObject>
#include <QString>

namespace orvane::speech {

// What one recognized utterance reports. Times are milliseconds of audio since listening began,
// carried as two 32-bit halves because the event has 32-bit slots only.
struct PhraseReport {
    qint32 flags = 0;      // kRecognized for a phrase of the grammar
    qint64 beginMs = 0;    // start of the utterance
    qint64 endMs = 0;      // end of the utterance
    QString phrase;        // the command exactly as the command file wrote it
    QString parsed;        // the words as the recognizer matched them, lower case
    qint32 confidence = 0; // 0..100, how clearly the phrase beat everything else it could have been

    static constexpr qint32 kRecognized = 1;
};

// The speech recognizer control of the window.
//
// The window makes exactly four calls, once each, in this order, before it is shown:
//   reset() -> loadGrammar(path of commands.txt) -> activate()
//   -> setRejectionThreshold(kDefaultSetting)
// After that the recognizer listens for the rest of the run and raises phraseFinish for each phrase of the
// command file it hears, always on the thread this object lives on (the window's thread).
//
// Everything a user can fix (the command file, the sound server and source) is checked by the call that
// meets it, which throws. Getting and loading the speech model finish after activate() has returned;
// should that fail, modelUnavailable or startupFailed says why.
class SpeechRecognizer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SpeechRecognizer() override;

    // Forgets any grammar and stops listening, so that set-up starts from a known state.
    virtual void reset() = 0;

    // Reads the command file and builds the grammar from its "<Start>=" lines. Throws SpeechError.
    virtual void loadGrammar(const QString& commandFilePath) = 0;

    // Starts listening to the capture device with the loaded grammar. Throws SpeechError.
    virtual void activate() = 0;

    // How sure the recognizer must be before it reports a phrase, 0 to kStrictestSetting (values outside
    // are clamped): the rules are the model family's decision's (RecognitionSetting.h). The event's
    // confidence is the highest setting at which the phrase would still have been reported.
    virtual void setRejectionThreshold(int percent) = 0;

signals:
    // The phrase event: five 32-bit values, two texts, one 32-bit value; the sixth argument is the phrase.
    // flags, beginHi, beginLo, endHi, endLo: see PhraseReport (times split into high and low halves);
    // phrase: the command's text; parsed: the matched words; confidence: 0..100.
    void phraseFinish(qint32 flags, qint32 beginHi, qint32 beginLo, qint32 endHi, qint32 endLo,
                      const QString& phrase, const QString& parsed, qint32 confidence);

    // Listening could not start after all (the model could not be loaded); the text names the cause. The
    // recognizer hears nothing from then on.
    void startupFailed(const QString& why);

    // The model is loaded and the recognizer hears from now on: said once each time listening begins after
    // activate(), never when startupFailed is said instead.
    void listening();

    // Before listening begins, how getting the speech model goes, in words for the window's line: the
    // model store's progressText (ModelStore.h), "Speech model: 37 % of 291 MB (base.en, downloading...".
    void modelStatus(const QString& status);
    // The speech model cannot be had (no network, a refusing hub, a full disk, a damaged file...): the text
    // names the model, the folder and what to do. The recognizer hears nothing from then on, and the program
    // goes on.
    void modelUnavailable(const QString& why);

protected:
    // Raises phraseFinish on this object's thread. Safe to call from any thread: from a worker thread the
    // event is queued to the window's event loop.
    void reportPhrase(const PhraseReport& report);
    // Raises startupFailed on this object's thread, from any thread, as reportPhrase does.
    void reportStartupFailure(const QString& why);
};

} // namespace orvane::speech
