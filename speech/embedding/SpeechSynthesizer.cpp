/*
 * Drives the process-wide espeak-ng engine through one text and returns its samples, converted
 * from the engine's rate. Under the engine's lock, synthesize() sets voice, speed and pitch and
 * hands espeak-ng the address of its own local vector, which collectSamples fills piece by piece.
 * Resampling waits until the lock is released, as it needs only local data.
 */
#include "SpeechSynthesizer.h"

#include "AudioFormat.h"
#include "EspeakEngine.h"
#include "Resample.h"
#include "SpeechError.h"

namespace orvane::speech {

namespace {

int collectSamples(short* samples, int count, espeak_EVENT* events) {
    auto* out = static_cast<std::vector<int16_t>*>(events->user_data);
    // espeak-ng signals the end of synthesis with null samples.
    if (samples && out)
        out->insert(out->end(), samples, samples + count);
    return 0;
}

} // namespace

std::string SynthesisVariant::ToString() const {
    return voice + "@" + std::to_string(wordsPerMinute) + "wpm/pitch" + std::to_string(pitch);
}

std::vector<int16_t> synthesize(const std::string& text, const SynthesisVariant& variant) {
    std::vector<int16_t> samples;
    int rate = 0;
    {
        // Voice, speed and pitch are the engine's own state, so one lock must span setting them
        // and speaking.
        const std::lock_guard lock(espeakLock());
        rate = startEspeak();
        if (rate <= 0)
            throw SpeechError("espeak-ng cannot start: its data (the package espeak-ng-data) is missing");
        espeak_SetSynthCallback(collectSamples);
        if (espeak_SetVoiceByName(variant.voice.c_str()) != EE_OK)
            throw SpeechError("espeak-ng has no voice " + variant.voice);
        espeak_SetParameter(espeakRATE, variant.wordsPerMinute, 0);
        espeak_SetParameter(espeakPITCH, variant.pitch, 0);
        // The size includes the terminating zero.
        if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                         &samples) != EE_OK)
            throw SpeechError("espeak-ng could not say \"" + text + "\" in " + variant.ToString());
    }
    if (samples.empty())
        throw SpeechError("espeak-ng said nothing for \"" + text + "\" in " + variant.ToString());
    return resample(samples, rate, kSampleRate);
}

} // namespace orvane::speech
