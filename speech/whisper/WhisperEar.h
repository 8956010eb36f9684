#pragma once

#include "Settings.h"
#include "WhisperModelFiles.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace orvane::speech {

// How the ear runs Whisper on an utterance.
struct WhisperSettings {
    // One: ggml's threads wait for one another by spinning, and more threads than free cores (a busy
    // desktop, a machine whose share of cores is less than it shows) slow every hearing many times over.
    int threads = 1;
    // Encoder positions (20 ms each) past the end of the audio: the encoder is run on the utterance and
    // this much of the silence after it rather than on Whisper's 30 s window, which would cost ten times
    // as much for a command of a second or two.
    int contextMarginPositions = 100;
    // Silence put before the utterance (ms): Whisper learnt on speech that rarely starts at the window's
    // first sample.
    int leadSilenceMs = 200;
    // The free transcript is cut after this many tokens, or after twice the longest command's and one
    // more if that is less (enough to see it said twice over): longer talk is no command either way.
    int maxTranscriptTokens = 24;
    // The network's matrices quantized to 8 bits (1) or in half precision (0).
    int quantized = 1;
    // How many commands are scored, those whose words are nearest the free transcript's in spelling:
    // scoring costs a decoder step per token of every form, and a command spelt far from what Whisper
    // heard is no likelier for being scored.
    int candidates = 4;

    static constexpr char kStage[] = "whisper";
    void Register(SettingList& list);
    // Throws SpeechError naming the setting out of range.
    void Validate() const { validateSettings(*this); }
    std::string ToString() const { return settingsText(*this); }
};

// What Whisper makes of one utterance: what it hears when free, and how likely it finds each command.
struct WhisperHearing {
    std::string transcript;       // its free (greedy) transcript
    double transcriptLogProb = 0; // log-probability of that transcript, and of its end unless it was cut
    int transcriptTokens = 0;
    // Per command, the log-probability of its best written form and the end of the text after it; minus
    // infinity for a command not scored.
    std::vector<double> commandLogProb;
    double noSpeech = 0; // Whisper's probability that the audio holds no speech
    int best = -1;       // the likeliest command
    // How far the free transcript's spelling is from the best command's (Levenshtein's distance as a share
    // of the longer): a long transcript may be less likely than a short command as a whole, one token at a
    // time, and still say something else entirely.
    double spellingDistance = 1;
    // The best command's log-probability less the free transcript's: 0 when Whisper, left free, writes the
    // command; the more negative, the more it prefers other words.
    double margin() const;
};

// A Whisper model (whisper.cpp) that listens to utterances for a fixed list of commands: it transcribes
// each freely, and scores every command by forced decoding against that transcript.
class WhisperEar {
public:
    // Loads the model from the hub's files and prepares the commands' token sequences. Throws SpeechError
    // naming the file or command at fault.
    WhisperEar(const WhisperModelFiles& files, const std::vector<QString>& commands,
               WhisperSettings settings = {});
    ~WhisperEar();
    WhisperEar(const WhisperEar&) = delete;
    WhisperEar& operator=(const WhisperEar&) = delete;

    // 16-bit mono audio at 16 kHz, one utterance. Throws SpeechError when whisper.cpp fails on it.
    WhisperHearing hear(std::span<const int16_t> audio);
    const WhisperSettings& settings() const { return settings_; }

private:
    using Tokens = std::vector<int>;
    // The commands' written forms as a tree of tokens, so that forms that begin alike are decoded once.
    struct FormNode {
        int token = -1;
        std::vector<int> endsForms; // the commands whose form ends here
        std::vector<FormNode> next;
    };

    // Whisper's free transcript of the audio, in a fresh state: its tokens, without the end of the text.
    Tokens transcribe(std::span<const int16_t> audio);
    // Log-probability of `tokens`, and then of the end of the text if `ended`, after the prompt decoded.
    double sequenceLogProb(const Tokens& tokens, bool ended);
    // The commands nearest the transcript in spelling, at most settings_.candidates of them, nearest first,
    // with their distances.
    std::vector<std::pair<double, int>> candidatesFor(const std::string& transcript) const;
    // Scores every form below `node`, whose token is at `position` and whose own log-probability is
    // `logProb`; `following` holds the log-probabilities of the token after it.
    void scoreForms(const FormNode& node, int position, double logProb, const std::vector<float>& following,
                    std::vector<double>& best);
    // The best written form's log-probability of each candidate command, into `best`.
    void scoreCandidates(const std::vector<std::pair<double, int>>& candidates, std::vector<double>& best);
    void decodeOne(int token, int position, std::vector<float>& following);
    Tokens tokenize(const std::string& text) const;

    struct StateDeleter {
        void operator()(whisper_state* state) const;
    };

    WhisperSettings settings_;
    whisper_context* context_ = nullptr; // the model, loaded once
    // The hearing's own state, made afresh for each. whisper.cpp's flash attention attends over the
    // encoder's output padded to a multiple of 256 positions, padding included: in a fresh state the padding
    // is zeros, in a used one what a longer utterance left there, which would carry it into the next.
    std::unique_ptr<whisper_state, StateDeleter> state_;
    std::vector<std::vector<Tokens>> commandForms_; // per command, its written forms' tokens
    std::vector<std::vector<QString>>
        spellings_;               // per command, the ways Whisper may spell it (WrittenForms.h)
    int transcriptTokens_ = 0;    // where the free transcript is cut
    std::vector<float> prompted_; // log-probabilities of the first token after the prompt
    std::vector<float> audio_;
};

} // namespace orvane::speech
