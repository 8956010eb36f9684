#pragma once

#include "SpeechRecognizer.h"

#include <QStringList>

#include <functional>

namespace orvane::testing {

// A recognizer for tests: records the calls the window makes and raises phrase events on demand.
class FakeRecognizer final : public speech::SpeechRecognizer {
public:
    using SpeechRecognizer::SpeechRecognizer;

    void reset() override { record(QStringLiteral("reset")); }
    void loadGrammar(const QString& path) override { record(QStringLiteral("loadGrammar ") + path); }
    void activate() override { record(QStringLiteral("activate")); }
    void setRejectionThreshold(int percent) override {
        record(QStringLiteral("setRejectionThreshold %1").arg(percent));
    }

    // Raises the phrase event as the real recognizer does: through the queue of this object's thread.
    void say(const QString& phrase) {
        speech::PhraseReport report;
        report.flags = speech::PhraseReport::kRecognized;
        report.phrase = phrase;
        report.parsed = phrase.toLower();
        report.confidence = 100;
        reportPhrase(report);
    }

    // Reports a start-up failure met after activate(), queued as the real recognizer does it.
    void failLate(const QString& why) { reportStartupFailure(why); }

    QStringList calls;
    // Called on every recorded call, so a test can look at the window's state at that moment.
    std::function<void(const QString&)> onCall;

private:
    void record(const QString& call) {
        calls << call;
        if (onCall)
            onCall(call);
    }
};

} // namespace orvane::testing
