/*
 * Checks how Hugging Face Whisper model folders are turned into a whisper.cpp model image: tensor
 * naming, the mel filter bank, and the refusal of damaged input. The naming and filter tests call
 * free functions and touch no files. The damage tests write a tiny model folder through a shared
 * fixture, then construct the image from it and expect a SpeechError. Each test gets its own
 * temporary folder, and successive writes within a test replace the same three files.
 */
#include "WhisperModelImage.h"
#include "AudioFormat.h"
#include "SpeechError.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <numeric>
#include <string>

namespace orvane::speech {
namespace {

using ::testing::HasSubstr;

TEST(WhisperModelImage, TensorsTakeWhisperCppsNames) {
    // The layer number carries over unchanged, with one digit or two, while the final layer_norm
    // depends on the side: ln_post in the encoder, ln in the decoder.
    const struct {
        const char* hub;
        const char* whisper;
    } cases[] = {
        {"model.encoder.conv1.weight", "encoder.conv1.weight"},
        {"model.encoder.embed_positions.weight", "encoder.positional_embedding"},
        {"model.encoder.layers.3.self_attn.k_proj.weight", "encoder.blocks.3.attn.key.weight"},
        {"model.encoder.layers.11.fc2.bias", "encoder.blocks.11.mlp.2.bias"},
        {"model.encoder.layer_norm.weight", "encoder.ln_post.weight"},
        {"model.decoder.layers.0.encoder_attn.k_proj.weight", "decoder.blocks.0.cross_attn.key.weight"},
        {"model.decoder.layers.5.self_attn_layer_norm.bias", "decoder.blocks.5.attn_ln.bias"},
        {"model.decoder.embed_tokens.weight", "decoder.token_embedding.weight"},
        {"model.decoder.layer_norm.bias", "decoder.ln.bias"},
        {"proj_out.weight", ""}, // the token embedding again
    };
    for (const auto& c : cases)
        EXPECT_EQ(whisperTensorName(c.hub), c.whisper) << c.hub;
}

// Slaney's area normalisation: each filter's triangle covers one unit of weight times hertz, its peak
// where the next filter starts to rise.
TEST(WhisperModelImage, MelFiltersAreSlaneyTriangles) {
    constexpr int kMels = 80;
    constexpr int kFft = 400;
    constexpr int kRate = kSampleRate;
    constexpr int kBins = kFft / 2 + 1;
    const std::vector<float> filters = whisperMelFilters(kMels, kFft, kRate);
    // Rows lie one after another, 80 filters of 400 / 2 + 1 = 201 bins, so 16080 weights. A wrong
    // size must stop the test here, since the loop indexes by this layout.
    ASSERT_EQ(filters.size(), static_cast<size_t>(kMels * kBins));
    int previousPeak = -1;
    for (int m = 0; m < kMels; ++m) {
        const auto row = filters.begin() + m * kBins;
        const int peak = static_cast<int>(std::max_element(row, row + kBins) - row);
        // Equal peaks are allowed because narrow low filters can share their strongest bin.
        EXPECT_GE(peak, previousPeak) << "filter " << m;
        previousPeak = peak;
        EXPECT_TRUE(std::all_of(row, row + kBins, [](float w) { return w >= 0; }));
        if (m >= 45) { // wide enough for the bins to sample its triangle well
            // Bins are kRate / kFft hertz apart, so the sum of weights times that spacing
            // approximates the triangle's area.
            const double area = std::accumulate(row, row + kBins, 0.0) * kRate / kFft;
            EXPECT_NEAR(area, 1.0, 0.05) << "filter " << m;
        }
    }
}

// A model folder with a configuration, a vocabulary and these weights' bytes.
class DamagedModel : public ::testing::Test {
protected:
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the folder is looked up. The default vocabulary's ids 0 and 1 match
    // vocab_size 2.
    WhisperModelFiles write(const std::string& weights,
                            const std::string& vocabulary = R"({"a": 0, "b": 1})") {
        const std::string folder = dir_.path().toStdString();
        std::ofstream(folder + "/config.json")
            << R"({"vocab_size": 2, "max_source_positions": 4, "d_model": 4, "encoder_attention_heads": 1,
                   "encoder_layers": 1, "decoder_attention_heads": 1, "decoder_layers": 1, "num_mel_bins": 80})";
        std::ofstream(folder + "/vocab.json") << vocabulary;
        std::ofstream(folder + "/model.safetensors", std::ios::binary) << weights;
        return WhisperModelFiles::inFolder(folder);
    }

    // Builds the safetensors layout: an eight-byte header length, the JSON header, then zeroed
    // data. The length is copied in host byte order, which matches the format's little-endian
    // order on little-endian machines.
    static std::string safetensors(const std::string& header, size_t dataBytes) {
        const uint64_t size = header.size();
        return std::string(reinterpret_cast<const char*>(&size), sizeof size) + header +
               std::string(dataBytes, '\0');
    }

    QTemporaryDir dir_;
};

TEST_F(DamagedModel, IsRefusedNamingTheFileAndTheFault) {
    // Each case breaks one thing. Six length bytes followed by 0xff bytes claim a vast header in a
    // 14-byte file. Four BF16 values do fill 8 bytes, so only the type is at issue. Four F32
    // values need 16 bytes where 8 exist, and three need 12 where the offsets give 16.
    const struct {
        const char* what;
        std::string weights;
        const char* message;
    } cases[] = {
        {"empty", "", "cannot be read"},
        {"header longer than the file", safetensors("{}", 0).substr(0, 6) + std::string(8, '\xff'),
         "damaged"},
        {"table of contents not JSON", safetensors("{not json", 0), "table of contents"},
        {"unsupported type",
         safetensors(
             R"({"model.encoder.conv1.bias": {"dtype": "BF16", "shape": [4], "data_offsets": [0, 8]}})", 8),
         "BF16"},
        {"data past the end",
         safetensors(
             R"({"model.encoder.conv1.bias": {"dtype": "F32", "shape": [4], "data_offsets": [0, 16]}})", 8),
         "tensor model.encoder.conv1.bias"},
        {"size not the shape's",
         safetensors(
             R"({"model.encoder.conv1.bias": {"dtype": "F32", "shape": [3], "data_offsets": [0, 16]}})", 16),
         "tensor model.encoder.conv1.bias"},
    };
    for (const auto& c : cases) {
        const WhisperModelFiles files = write(c.weights);
        // Caught by hand because the message is checked too: it must contain the weights path and
        // the case's own text. An acceptance is recorded without ending the loop, so later cases
        // still run.
        try {
            WhisperModelImage image(files, WhisperModelImage::Weights::Half);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const SpeechError& error) {
            EXPECT_THAT(error.what(), HasSubstr(files.weights.string())) << c.what;
            EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.what;
        }
    }
}

TEST_F(DamagedModel, AVocabularyWithGapsIsRefused) {
    // Ids 0 and 2 leave id 1 without a token, although the entry count agrees with vocab_size.
    const WhisperModelFiles files = write(safetensors("{}", 0), R"({"a": 0, "b": 2})");
    EXPECT_THROW(WhisperModelImage(files, WhisperModelImage::Weights::Half), SpeechError);
}

} // namespace
} // namespace orvane::speech
