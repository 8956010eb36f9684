#include "MicrophoneRecognizer.h"

#include "CommandFile.h"

namespace orvane::speech {

namespace {

// Reads and checks the command file; listening arrives with the decoder.
class FileCheckingRecognizer final : public SpeechRecognizer {
public:
    using SpeechRecognizer::SpeechRecognizer;
    void reset() override {}
    void loadGrammar(const QString& commandFilePath) override { readCommandFile(commandFilePath); }
    void activate() override {}
    void setRejectionThreshold(int) override {}
};

} // namespace

std::unique_ptr<SpeechRecognizer> createMicrophoneRecognizer(QObject* parent) {
    return std::make_unique<FileCheckingRecognizer>(parent);
}

} // namespace orvane::speech
