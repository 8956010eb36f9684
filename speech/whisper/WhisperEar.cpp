#include "WhisperEar.h"

#include "AudioFormat.h"
#include "SpeechError.h"
#include "WhisperModelImage.h"
#include "WrittenForms.h"

#include <whisper.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace orvane::speech {

namespace {

constexpr int kSamplesPerPosition = kSampleRate / 50; // the encoder's 20 ms
constexpr int kLongestContext = 1500;                 // Whisper's 30 s window
constexpr double kSampleScale = 1.0 / 32768.0;
constexpr int kPromptLength = 2; // start of transcript, no timestamps

void quiet(ggml_log_level, const char*, void*) {}

// The length of the text that the tokens say over and over ("Hello. Hello. Hello."), or all of them when
// they do not: on audio much shorter than its window, Whisper often goes on repeating what it heard
// instead of ending the text, which says nothing about the audio.
size_t withoutRepeats(const std::vector<int>& tokens) {
    for (size_t period = 1; 2 * period <= tokens.size(); ++period) {
        bool repeats = true;
        for (size_t i = period; i < tokens.size() && repeats; ++i)
            repeats = tokens[i] == tokens[i - period];
        if (repeats)
            return period;
    }
    return tokens.size();
}

// The log-softmax of the last decoded position's logits.
void logSoftmax(const float* logits, int count, std::vector<float>& out) {
    out.assign(logits, logits + count);
    const float top = *std::max_element(out.begin(), out.end());
    double sum = 0;
    for (const float value : out)
        sum += std::exp(static_cast<double>(value - top));
    const float shift = top + static_cast<float>(std::log(sum));
    for (float& value : out)
        value -= shift;
}

// A text's words in lower case, letters and digits only, one space apart: how spellings are compared.
QString spelling(const QString& text) {
    QString words;
    bool inWord = false;
    for (const QChar c : text) {
        if (c.isLetterOrNumber()) {
            if (!inWord && !words.isEmpty())
                words += QLatin1Char(' ');
            words += c.toLower();
            inWord = true;
        } else if (c != QLatin1Char('\'')) {
            inWord = false;
        }
    }
    return words;
}

// Levenshtein's distance between the two texts, as a share of the longer one's length.
double relativeEditDistance(const QString& a, const QString& b) {
    std::vector<int> row(static_cast<size_t>(b.size()) + 1);
    std::iota(row.begin(), row.end(), 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[static_cast<size_t>(j)];
            row[static_cast<size_t>(j)] = std::min(
                {above + 1, row[static_cast<size_t>(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    const auto longer = std::max<qsizetype>({a.size(), b.size(), 1});
    return static_cast<double>(row.back()) / static_cast<double>(longer);
}

} // namespace

void WhisperSettings::Register(SettingList& list) {
    list.add("threads", threads, 1, 64);
    list.add("context_margin_positions", contextMarginPositions, 0, kLongestContext);
    list.add("lead_silence_ms", leadSilenceMs, 0, 5000);
    list.add("max_transcript_tokens", maxTranscriptTokens, 1, 200);
    list.add("quantized", quantized, 0, 1);
    list.add("candidates", candidates, 1, 1000);
}

double WhisperHearing::margin() const {
    return best < 0 ? -std::numeric_limits<double>::infinity() : commandLogProb[best] - transcriptLogProb;
}

WhisperEar::WhisperEar(const WhisperModelFiles& files, const std::vector<QString>& commands,
                       WhisperSettings settings)
    : settings_(settings) {
    settings_.Validate();
    whisper_log_set(quiet, nullptr);
    WhisperModelImage image(files, settings_.quantized ? WhisperModelImage::Weights::Quantized8
                                                       : WhisperModelImage::Weights::Half);
    whisper_model_loader loader = image.loader();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    // Flash attention, whisper.cpp's default, stays on: on a context cut to the utterance, attention over
    // exactly its positions makes Whisper say the first word it hears over and over, and the zeros that
    // pad a fresh state's flash attention (state_) keep it hearing on (docs/neural-ear.md).
    params.flash_attn = true;
    context_ = whisper_init_with_params_no_state(&loader, params);
    if (!context_)
        throw SpeechError(
            "The speech model cannot be loaded: " + files.weights.string() +
            (image.error().empty() ? std::string(" (whisper.cpp refused it)") : " (" + image.error() + ")"));
    for (const QString& command : commands) {
        std::vector<Tokens> forms;
        for (const std::string& form : writtenForms(command))
            forms.push_back(tokenize(form));
        commandForms_.push_back(std::move(forms));
        const QStringList spelt = spellings(spelling(command));
        spellings_.emplace_back(spelt.begin(), spelt.end());
    }
    size_t longest = 0;
    for (const std::vector<Tokens>& forms : commandForms_)
        for (const Tokens& form : forms)
            longest = std::max(longest, form.size());
    transcriptTokens_ = std::min(settings_.maxTranscriptTokens, 2 * static_cast<int>(longest) + 2);
}

std::vector<std::pair<double, int>> WhisperEar::candidatesFor(const std::string& transcript) const {
    const QString heard = spelling(QString::fromStdString(transcript));
    std::vector<std::pair<double, int>> distances;
    for (size_t c = 0; c < spellings_.size(); ++c) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const QString& spelt : spellings_[c])
            nearest = std::min(nearest, relativeEditDistance(heard, spelt));
        distances.emplace_back(nearest, static_cast<int>(c));
    }
    const size_t kept = std::min(distances.size(), static_cast<size_t>(settings_.candidates));
    std::partial_sort(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(kept),
                      distances.end());
    distances.resize(kept);
    return distances;
}

void WhisperEar::StateDeleter::operator()(whisper_state* state) const {
    whisper_free_state(state);
}

WhisperEar::~WhisperEar() {
    state_.reset();
    whisper_free(context_);
}

WhisperEar::Tokens WhisperEar::tokenize(const std::string& text) const {
    Tokens tokens(text.size() + 8);
    const int count =
        whisper_tokenize(context_, text.c_str(), tokens.data(), static_cast<int>(tokens.size()));
    if (count < 0)
        throw SpeechError("The speech model cannot write the command \"" + text + "\"");
    tokens.resize(static_cast<size_t>(count));
    return tokens;
}

void WhisperEar::decodeOne(int token, int position, std::vector<float>& following) {
    // whisper.cpp drops what it held past `position` first: the tree's branches reuse their common start.
    // One token at a time: of a batch, whisper.cpp computes the logits of the last token only, and leaves
    // the rows of the others as an earlier decoding wrote them.
    if (whisper_decode_with_state(context_, state_.get(), &token, 1, position, settings_.threads) != 0)
        throw SpeechError("whisper.cpp failed to decode an utterance");
    logSoftmax(whisper_get_logits_from_state(state_.get()), whisper_n_vocab(context_), following);
}

double WhisperEar::sequenceLogProb(const Tokens& tokens, bool ended) {
    double sum = 0;
    std::vector<float> next = prompted_;
    for (size_t i = 0; i < tokens.size(); ++i) {
        sum += next[static_cast<size_t>(tokens[i])];
        if (i + 1 < tokens.size() || ended)
            decodeOne(tokens[i], kPromptLength + static_cast<int>(i), next);
    }
    return ended ? sum + next[static_cast<size_t>(whisper_token_eot(context_))] : sum;
}

void WhisperEar::scoreForms(const FormNode& node, int position, double logProb,
                            const std::vector<float>& following, std::vector<double>& best) {
    const double ended = logProb + following[static_cast<size_t>(whisper_token_eot(context_))];
    for (const int command : node.endsForms)
        best[static_cast<size_t>(command)] = std::max(best[static_cast<size_t>(command)], ended);
    std::vector<float> next;
    for (const FormNode& child : node.next) {
        decodeOne(child.token, position, next);
        scoreForms(child, position + 1, logProb + following[static_cast<size_t>(child.token)], next, best);
    }
}

WhisperEar::Tokens WhisperEar::transcribe(std::span<const int16_t> audio) {
    const size_t lead = static_cast<size_t>(settings_.leadSilenceMs) * kSampleRate / 1000;
    audio_.assign(lead, 0.0F);
    for (const int16_t sample : audio)
        audio_.push_back(static_cast<float>(sample * kSampleScale));

    state_.reset(); // before the next is made: one state's memory at a time
    // The heap gives the state's buffers back: glibc would keep what each state left, and the next state's
    // buffers, allocated in another order, do not reuse it all.
    malloc_trim(0);
    state_.reset(whisper_init_state(context_));
    if (!state_)
        throw SpeechError("whisper.cpp cannot make the state to hear an utterance in");
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = settings_.threads;
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_special = false;
    params.print_timestamps = false;
    params.temperature_inc = 0.0F; // one greedy pass, no fallback at higher temperatures
    params.max_tokens = transcriptTokens_;
    // whisper.cpp reads its no-speech probability from the logits of the prompt's first token, which it
    // never computes (see decodeOne): the transcript is never dropped on that, and the ear reads its own.
    params.no_speech_thold = 1.0F;
    const int positions =
        static_cast<int>(audio_.size() / kSamplesPerPosition) + settings_.contextMarginPositions;
    params.audio_ctx = std::min(positions, kLongestContext);
    if (whisper_full_with_state(context_, state_.get(), params, audio_.data(),
                                static_cast<int>(audio_.size())) != 0)
        throw SpeechError("whisper.cpp failed to transcribe an utterance");

    Tokens transcript;
    const whisper_token eot = whisper_token_eot(context_);
    for (int segment = 0; segment < whisper_full_n_segments_from_state(state_.get()); ++segment)
        for (int i = 0; i < whisper_full_n_tokens_from_state(state_.get(), segment); ++i) {
            const whisper_token token = whisper_full_get_token_id_from_state(state_.get(), segment, i);
            if (token < eot)
                transcript.push_back(token);
        }
    return transcript;
}

void WhisperEar::scoreCandidates(const std::vector<std::pair<double, int>>& candidates,
                                 std::vector<double>& best) {
    FormNode forms;
    for (const auto& [distance, command] : candidates)
        for (const Tokens& form : commandForms_[static_cast<size_t>(command)]) {
            FormNode* node = &forms;
            for (const int token : form) {
                auto child = std::find_if(node->next.begin(), node->next.end(),
                                          [&](const FormNode& n) { return n.token == token; });
                if (child == node->next.end()) {
                    node->next.push_back({token, {}, {}});
                    child = node->next.end() - 1;
                }
                node = &*child;
            }
            node->endsForms.push_back(command);
        }
    scoreForms(forms, kPromptLength, 0.0, prompted_, best);
}

WhisperHearing WhisperEar::hear(std::span<const int16_t> audio) {
    Tokens transcript = transcribe(audio);
    WhisperHearing hearing;

    // The prompt, decoded once: every sequence below goes on from it. Whisper's probability that the audio
    // holds no speech is that of its no-speech token right after the start of the transcript.
    std::vector<float> afterStart;
    decodeOne(whisper_token_sot(context_), 0, afterStart);
    hearing.noSpeech = std::exp(afterStart[static_cast<size_t>(whisper_token_nosp(context_))]);
    decodeOne(whisper_token_not(context_), kPromptLength - 1, prompted_);

    // A transcript cut at the most tokens had not ended: it is weighed without its end, which the cut
    // would otherwise make unlikely, and so every command likely beside it. One said over and over is
    // weighed as said once.
    const bool cut = static_cast<int>(transcript.size()) >= transcriptTokens_;
    const size_t said = withoutRepeats(transcript);
    const bool repeated = said < transcript.size();
    transcript.resize(said);
    for (const int token : transcript)
        hearing.transcript += whisper_token_to_str(context_, token);
    hearing.transcriptTokens = static_cast<int>(transcript.size());
    hearing.transcriptLogProb = sequenceLogProb(transcript, repeated || !cut);
    hearing.commandLogProb.assign(commandForms_.size(), -std::numeric_limits<double>::infinity());
    const std::vector<std::pair<double, int>> candidates = candidatesFor(hearing.transcript);
    // A transcript spelt as a command is that command, whichever tokens Whisper chose to write it with
    // (whisper.cpp's tokenizer may split a form other than the way the model does), and the best one
    // however likely a shorter command's forced form ("Two." for " 30, 2"): the transcript is what Whisper
    // heard. Its margin is then 0 or more, so scoring the forms would change nothing the decision reads.
    const auto exact = std::find_if(candidates.begin(), candidates.end(),
                                    [](const std::pair<double, int>& c) { return c.first == 0; });
    if (exact != candidates.end()) {
        hearing.best = exact->second;
        hearing.spellingDistance = 0;
        hearing.commandLogProb[static_cast<size_t>(hearing.best)] = hearing.transcriptLogProb;
        return hearing;
    }
    scoreCandidates(candidates, hearing.commandLogProb);
    for (const auto& [distance, command] : candidates)
        if (hearing.best < 0 || hearing.commandLogProb[static_cast<size_t>(command)] >
                                    hearing.commandLogProb[static_cast<size_t>(hearing.best)]) {
            hearing.best = command;
            hearing.spellingDistance = distance;
        }
    return hearing;
}

} // namespace orvane::speech
