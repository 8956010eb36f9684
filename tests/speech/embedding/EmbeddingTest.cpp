// The speech embedding on real speech from espeak-ng, and its model files missing or damaged. That its front
// end and network compute what the models' graphs do is graph_reference_test.py's.
#include "EmbeddingDistance.h"
#include "SpeechAudio.h"
#include "SpeechEmbedding.h"
#include "SpeechError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace orvane::speech {
namespace {

using ::testing::HasSubstr;

EmbeddingConfig builtModels() {
    EmbeddingConfig config;
    config.modelFolder = ORVANE_MODEL_BUILD_FOLDER;
    return config;
}

// One network for the tests that only read it: loading costs more than most of them.
SpeechEmbedding& embedding() {
    static SpeechEmbedding shared(builtModels());
    return shared;
}

// A word as the endpointer hands it over: with a little of the quiet room before and after it.
std::vector<int16_t> spokenWord(const QString& word, const QString& voice) {
    constexpr double kQuietSeconds = 0.3;
    return testing::session({word}, voice, kQuietSeconds);
}

bool allFinite(const FrameMatrix& m) {
    return std::all_of(m.values.begin(), m.values.end(), [](float v) { return std::isfinite(v); });
}

TEST(SpeechEmbedding, GivesAFrameForEveryHopAndAnEmbeddingForEveryStrideThatFits) {
    SpeechEmbedding& e = embedding();
    ASSERT_EQ(e.frontEnd().frameLength(), 512);
    ASSERT_EQ(e.frontEnd().hopLength(), 160);
    ASSERT_EQ(e.dimensions(), 96);
    // Samples for 76 frames: the first window; 8 frames more: the second.
    constexpr size_t kOneWindow = 512 + 75 * 160, kTwoWindows = kOneWindow + 8 * 160;
    const struct {
        size_t samples;
        int frames, embeddings;
    } cases[] = {{0, 0, 0},           {511, 0, 0},
                 {512, 1, 0},         {671, 1, 0},
                 {672, 2, 0},         {kOneWindow - 1, 75, 0},
                 {kOneWindow, 76, 1}, {kTwoWindows - 1, 83, 1},
                 {kTwoWindows, 84, 2}};
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        std::vector<int16_t> audio(c.samples);
        std::generate(audio.begin(), audio.end(), [&] { return static_cast<int16_t>(noise(random)); });
        const FrameMatrix logMel = e.frontEnd().compute(audio);
        EXPECT_EQ(logMel.rows, c.frames);
        EXPECT_EQ(logMel.cols, 32);
        const FrameMatrix embeddings = e.embed(logMel);
        EXPECT_EQ(embeddings.rows, c.embeddings);
        EXPECT_EQ(embeddings.cols, 96);
        EXPECT_TRUE(allFinite(logMel) && allFinite(embeddings));
    }
}

// Windows are run through the network several at once: each must come out as it does alone, in its place,
// and the same every time.
TEST(SpeechEmbedding, EachWindowIsEmbeddedAsAloneAndTheSameEveryTime) {
    SpeechEmbedding& e = embedding();
    const std::vector<int16_t> audio = testing::session(
        {QStringLiteral("the quick brown fox jumps over the lazy dog, twice over")}, "en-us", 0.2);
    const FrameMatrix logMel = e.frontEnd().compute(audio);
    const FrameMatrix embeddings = e.embed(logMel);
    ASSERT_GT(embeddings.rows, 20); // more windows than one call of the network takes
    EXPECT_EQ(e.embed(logMel).values, embeddings.values);
    EXPECT_EQ(e.embedAudio(audio).values, embeddings.values);
    const int stride = e.config().strideFrames, window = e.config().windowFrames;
    for (const int w : {0, 1, 17, embeddings.rows - 1}) {
        SCOPED_TRACE(w);
        FrameMatrix alone(window, logMel.cols);
        std::copy_n(logMel.row(w * stride).data(), alone.values.size(), alone.values.begin());
        const FrameMatrix single = e.embed(alone);
        ASSERT_EQ(single.rows, 1);
        for (int d = 0; d < e.dimensions(); ++d)
            EXPECT_NEAR(single.row(0)[d], embeddings.row(w)[d], 1e-4) << "dimension " << d;
    }
}

// What the embedding is for: a word is nearer the same word said by another voice (here a woman's for a
// man's) than any other word said by that voice.
TEST(SpeechEmbedding, TheSameWordByTwoVoicesIsNearerThanOtherWords) {
    SpeechEmbedding& e = embedding();
    const QStringList words{"computer", "window", "yesterday", "music", "seven", "telephone"};
    const QString first = QStringLiteral("en-us"), second = QStringLiteral("en-us+f3");
    std::map<QString, FrameMatrix> byFirst, bySecond;
    for (const QString& word : words) {
        byFirst[word] = e.embedAudio(spokenWord(word, first));
        bySecond[word] = e.embedAudio(spokenWord(word, second));
    }
    for (const QString& word : words) {
        const double same = dtwDistance(byFirst[word], bySecond[word]);
        for (const QString& other : words) {
            if (other == word)
                continue;
            EXPECT_LT(same, dtwDistance(byFirst[word], bySecond[other]))
                << word.toStdString() << " (" << first.toStdString() << ") is nearer " << other.toStdString()
                << " (" << second.toStdString() << ") than itself";
        }
    }
}

// A model folder of its own, with the built files copied in, to damage.
class EmbeddingModelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        config_.modelFolder = dir_.path().toStdString();
        for (const std::string& path : {builtModels().embeddingModelPath(), builtModels().frontEndPath()})
            std::filesystem::copy_file(path, std::filesystem::path(config_.modelFolder) /
                                                 std::filesystem::path(path).filename());
    }

    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    QTemporaryDir dir_;
    EmbeddingConfig config_;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("no " + from + " in the fixture");
    return text.replace(at, from.size(), to);
}

TEST_F(EmbeddingModelFiles, MissingOrDamagedAreAnErrorNamingTheFile) {
    const std::string network = config_.embeddingModelPath(), tables = config_.frontEndPath();
    const std::string goodNetwork = read(network), goodTables = read(tables);
    const std::string unrewritten = read(std::string(ORVANE_MODEL_PACKAGE_FOLDER) + "/embedding_model.onnx");
    std::mt19937 random(5);
    std::string noise(goodNetwork.size(), '\0');
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<char>(random()); });
    const struct {
        const char* name;
        std::string path;
        std::string content; // none: the file is deleted
        bool remove;
        const char* says;
    } cases[] = {
        {"network missing", network, "", true, "is missing"},
        {"tables missing", tables, "", true, "is missing"},
        {"network empty", network, "", false, "network"},
        {"network cut in half", network, goodNetwork.substr(0, goodNetwork.size() / 2), false, "network"},
        {"network of random bytes", network, noise, false, "network"},
        {"network before its rewrite for OpenCV", network, unrewritten, false, "network"},
        {"tables cut in half", tables, goodTables.substr(0, goodTables.size() / 2), false, "tables"},
        {"tables not JSON", tables, "frame_length: 512\n", false, "tables"},
        {"mel matrix of another size", tables, replaced(goodTables, "\"rows\": 257", "\"rows\": 256"), false,
         "mel_matrix"},
        {"frame length odd", tables, replaced(goodTables, "\"frame_length\": 512", "\"frame_length\": 511"),
         false, "frame_length"},
        {"no floor", tables, replaced(goodTables, "\"floor_under_maximum_db\"", "\"floor\""), false,
         "floor_under_maximum_db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.remove)
            std::filesystem::remove(c.path);
        else
            write(c.path, c.content);
        try {
            SpeechEmbedding loaded(config_);
            ADD_FAILURE() << "loaded";
        } catch (const SpeechError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.path));
            EXPECT_THAT(error.what(), HasSubstr(c.says));
        }
        write(network, goodNetwork);
        write(tables, goodTables);
    }
    EXPECT_NO_THROW(SpeechEmbedding{config_});
}

} // namespace
} // namespace orvane::speech
