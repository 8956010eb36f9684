/*
 * Converts a whole buffer in one libsamplerate call, going from 16-bit to float and back because
 * the converter works on floats.
 */
#include "Resample.h"

#include "ResamplerQuality.h"
#include "SpeechError.h"

#include <cmath>
#include <string>

namespace orvane::speech {

std::vector<int16_t> resample(const std::vector<int16_t>& input, int fromRate, int toRate) {
    if (fromRate == toRate || input.empty())
        return input;
    const double ratio = static_cast<double>(toRate) / fromRate;
    std::vector<float> in(input.size());
    src_short_to_float_array(input.data(), in.data(), static_cast<int>(in.size()));
    // Rounding up and adding one leaves room for the converter's own rounding: 1000 samples from
    // 44100 to 16000 Hz get 364 places.
    std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(input.size()) * ratio)) + 1);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, kResamplerConverter, 1); error != 0)
        throw SpeechError(std::string("Resampling failed: ") + src_strerror(error));
    // Only the samples actually produced are kept, not the spare room.
    std::vector<int16_t> output(static_cast<size_t>(data.output_frames_gen));
    src_float_to_short_array(out.data(), output.data(), static_cast<int>(output.size()));
    return output;
}

} // namespace orvane::speech
