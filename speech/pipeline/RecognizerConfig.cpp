/*
 * Turns STAGE.NAME=VALUE text into recognizer settings and prints them back under the same names.
 * Set() handles the backend itself and passes other settings to the stage named before the dot, so
 * a new stage has to be added to Set(), Validate() and ToString() alike. Set() does not call
 * Validate().
 */
#include "RecognizerConfig.h"

#include "SpeechError.h"

namespace orvane::speech {

namespace {
const char* backendName(RecognizerBackend backend) {
    return backend == RecognizerBackend::Whisper ? "whisper" : "pocketsphinx";
}
} // namespace

void RecognizerConfig::Set(const std::string& assignment) {
    // The first '=' splits, so "whisper.x=a=b" gives stage "whisper", field "x" and value "a=b".
    const size_t equals = assignment.find('=');
    const std::string name = assignment.substr(0, equals);
    // Without '=' the position is npos, and npos + 1 wraps to 0, which would take the whole text
    // as the value.
    const std::string value = equals == std::string::npos ? "" : assignment.substr(equals + 1);
    const size_t dot = name.find('.');
    const std::string stage = name.substr(0, dot);
    const std::string field = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (equals == std::string::npos)
        throw SpeechError("a setting is STAGE.NAME=VALUE, not \"" + assignment + "\"");
    if (name == "recognizer.backend") {
        if (value != backendName(RecognizerBackend::Whisper) &&
            value != backendName(RecognizerBackend::PocketSphinx))
            throw SpeechError("recognizer.backend is whisper or pocketsphinx, not \"" + value + "\"");
        backend = value == backendName(RecognizerBackend::Whisper) ? RecognizerBackend::Whisper
                                                                   : RecognizerBackend::PocketSphinx;
        return;
    }
    // A stage's Set() runs only when its name matches; false from it means an unknown setting.
    const bool known = (stage == "whisper" && whisper.Set(field, value)) ||
                       (stage == "whisper_decision" && whisperDecision.Set(field, value));
    if (!known)
        throw SpeechError("there is no setting " + name + " (--settings lists them)");
}

void RecognizerConfig::Validate() const {
    whisper.Validate();
    whisperDecision.Validate();
}

std::string RecognizerConfig::BackendToString() const {
    return std::string("recognizer.backend = ") + backendName(backend) + "\n";
}

std::string RecognizerConfig::ToString() const {
    return BackendToString() + whisper.ToString() + whisperDecision.ToString();
}

} // namespace orvane::speech
