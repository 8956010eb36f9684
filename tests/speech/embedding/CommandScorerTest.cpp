// The commands' scorer on real speech: a voice its references were not made with, its cache, and its fillers'
// file missing or damaged.
#include "CommandScorer.h"
#include "SpeechError.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvane::speech {
namespace {

using ::testing::HasSubstr;

// The scorer reports a command as its index in this list, so a score with command 1 is EXIT. Keep
// the order and the texts in step with kCommandFile, which is passed beside it.
const std::vector<std::string> kCommands = {"SERIAL NUMBER", "EXIT",       "OPEN MAIL",
                                            "PLAY MUSIC",    "STOP MUSIC", "SHOW DESKTOP"};
const std::string kCommandFile = "[<Start>]\n<Start>=SERIAL NUMBER\n<Start>=EXIT\n<Start>=OPEN MAIL\n"
                                 "<Start>=PLAY MUSIC\n<Start>=STOP MUSIC\n<Start>=SHOW DESKTOP\n";

// Built on the first call and then kept, so the tests share one loaded network. The lambda is
// there because the model folder has to be set before the constructor sees the configuration.
SpeechEmbedding& embedding() {
    static SpeechEmbedding shared([] {
        EmbeddingConfig config;
        config.modelFolder = ORVANE_MODEL_BUILD_FOLDER;
        return config;
    }());
    return shared;
}

// A command said as the endpointer would hand it over.
std::vector<int16_t> said(const std::string& text, const SynthesisVariant& voice) {
    const ScoringConfig config;
    // The lead and tail are a default ScoringConfig's. No test here changes them, so the scorers
    // under test are configured with the same ones.
    return withQuietAround(synthesize(text, voice), config.leadSeconds, config.tailSeconds, config,
                           embedding());
}

class CommandScorerTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so each starts with an empty cache folder. The
    // expectations that a first scorer does not read from the cache depend on that.
    void SetUp() override {
        ASSERT_TRUE(cache_.isValid());
        config_.cacheFolder = cache_.path().toStdString();
    }
    // Few references: these tests are about the cache, not about how well they hear.
    ScoringConfig fewReferences() const {
        // Starts from config_ to keep the test's cache folder; a default ScoringConfig would lose
        // it.
        ScoringConfig config = config_;
        config.voices = {"en-us"};
        config.wordsPerMinute = {160};
        config.pitches = {50};
        return config;
    }

    QTemporaryDir cache_;
    ScoringConfig config_;
};

// Voices and speeds the references were not made with: British received pronunciation, a Caribbean woman.
TEST_F(CommandScorerTest, PutsTheCommandSaidFirstInVoicesItsReferencesDoNotHave) {
    // Uses the full set of references, not fewReferences(), since this test is about how well they
    // hear.
    CommandScorer scorer(embedding(), kCommands, kCommandFile, config_);
    EXPECT_FALSE(scorer.referencesFromCache());
    for (const SynthesisVariant& voice :
         {SynthesisVariant{"en-gb-x-rp", 160, 45}, SynthesisVariant{"en-029+f4", 170, 60}})
        for (size_t c = 0; c < kCommands.size(); ++c) {
            SCOPED_TRACE(kCommands[c] + " in " + voice.ToString());
            const std::vector<CommandScorer::Score> scores = scorer.score(said(kCommands[c], voice));
            // Must stop the test on a mismatch: front() on an empty vector is undefined.
            ASSERT_EQ(scores.size(), kCommands.size());
            EXPECT_EQ(scores.front().command, static_cast<int>(c));
            // A lower score is a better match, so the best command comes first. Equal neighbours
            // still count as sorted.
            EXPECT_TRUE(std::is_sorted(scores.begin(), scores.end(),
                                       [](const auto& a, const auto& b) { return a.score < b.score; }));
        }
}

TEST_F(CommandScorerTest, ReadsItsReferencesFromTheCacheForTheSameCommandFile) {
    const std::vector<int16_t> utterance = said("open mail", {"en-gb-x-rp", 160, 45});
    const ScoringConfig config = fewReferences();
    CommandScorer made(embedding(), kCommands, kCommandFile, config);
    ASSERT_FALSE(made.referencesFromCache());
    // Checked before the second scorer is made, so that trouble with the cache shows up here and
    // not as a puzzling miss below.
    ASSERT_EQ(made.cacheProblem(), "");
    CommandScorer cached(embedding(), kCommands, kCommandFile, config);
    EXPECT_TRUE(cached.referencesFromCache());
    const auto first = made.score(utterance), again = cached.score(utterance);
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].command, again[i].command);
        // Compared exactly, not within a tolerance: references read back from the cache must score
        // just as the freshly made ones do.
        EXPECT_EQ(first[i].score, again[i].score);
    }

    // Another command file, or other settings, make references of their own.
    EXPECT_FALSE(
        CommandScorer(embedding(), kCommands, kCommandFile + "; edited\n", config).referencesFromCache());
    ScoringConfig slower = config;
    slower.wordsPerMinute = {130};
    EXPECT_FALSE(CommandScorer(embedding(), kCommands, kCommandFile, slower).referencesFromCache());

    // A damaged cache file is made again, not an error.
    for (const auto& file : std::filesystem::directory_iterator(config.cacheFolder))
        std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << "ORVEMBS1 damaged";
    EXPECT_FALSE(CommandScorer(embedding(), kCommands, kCommandFile, config).referencesFromCache());
    // The scorer on the line before has to come first: it finds the damage and makes the
    // references again, and this one shows that they were stored.
    EXPECT_TRUE(CommandScorer(embedding(), kCommands, kCommandFile, config).referencesFromCache());
}

TEST_F(CommandScorerTest, MissingOrDamagedFillersAreAnErrorNamingTheFile) {
    QTemporaryDir models;
    ASSERT_TRUE(models.isValid());
    EmbeddingConfig modelConfig = embedding().config();
    for (const std::string& path :
         {modelConfig.embeddingModelPath(), modelConfig.frontEndPath(), modelConfig.fillersPath()})
        std::filesystem::copy_file(path, std::filesystem::path(models.path().toStdString()) /
                                             std::filesystem::path(path).filename());
    // Taken while modelFolder still names the built models. After the next line the same call
    // gives the path of the copy, which is the one the cases damage.
    const std::string fillers = modelConfig.fillersPath();
    modelConfig.modelFolder = models.path().toStdString();
    const std::string copy = modelConfig.fillersPath();
    std::ifstream in(fillers, std::ios::binary);
    const std::string good{std::istreambuf_iterator<char>(in), {}};
    std::string otherModels = good;
    // The 7 skips "models " itself, and four characters replace four, so everything after them
    // stays at its offset.
    otherModels.replace(otherModels.find("models ") + 7, 4, "0000");
    // The flag tells a missing file from an empty one, as both have empty content. The last case
    // overwrites bytes 8 to 11 and keeps the length, so the count is wrong but the file is not
    // short.
    const struct {
        const char* name;
        std::string content;
        bool remove;
        const char* says;
    } cases[] = {
        {"missing", "", true, "is missing"},
        {"empty", "", false, "ends too early"},
        {"cut short", good.substr(0, good.size() - 100), false, "ends too early"},
        {"not such a file", "[<Start>]\n<Start>=EXIT\n", false, "does not start as one"},
        {"made by other models", otherModels, false, "was made by"},
        {"a count out of range", good.substr(0, 8) + std::string(4, '\xff') + good.substr(12), false,
         "claims"},
    };
    // Each case deletes the copy or writes it whole, so none depends on what the one before left
    // behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.remove)
            std::filesystem::remove(copy);
        else
            std::ofstream(copy, std::ios::binary | std::ios::trunc) << c.content;
        // Loading the embedding and making the scorer are both inside, so the error may come from
        // either. An exception of another type is not caught here and fails the test.
        try {
            SpeechEmbedding loaded(modelConfig);
            CommandScorer scorer(loaded, kCommands, kCommandFile, fewReferences());
            ADD_FAILURE() << "scored";
        } catch (const SpeechError& error) {
            // The full path of the copy is expected, so a message naming the built file would not
            // pass.
            EXPECT_THAT(error.what(), HasSubstr(copy));
            EXPECT_THAT(error.what(), HasSubstr(c.says));
        }
    }
}

} // namespace
} // namespace orvane::speech
