/*
 * Drives one RecognizerConfig through text assignments, its printed form and its final check. Set
 * is expected to reject malformed text, unknown names and values of the wrong kind, while Validate
 * judges whether a value that was taken is usable.
 */
#include "RecognizerConfig.h"
#include "SpeechError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace orvane::speech {
namespace {

using ::testing::HasSubstr;

// What --set takes: every setting --settings prints, by that name, and nothing else.
TEST(RecognizerConfig, SetsWhatItPrintsAndRefusesTheRest) {
    RecognizerConfig config;
    for (const char* assignment :
         {"whisper.threads=1", "whisper.candidates=8", "whisper_decision.nats_per_step=1.5",
          "whisper_decision.most_spelling_distance=0.25", "recognizer.backend=pocketsphinx"})
        config.Set(assignment);
    const std::string printed = config.ToString();
    // The line end in each expected text pins the whole value: without it, "whisper.threads = 1"
    // would also match a printed 16.
    for (const char* line :
         {"whisper.threads = 1\n", "whisper.candidates = 8\n", "whisper_decision.nats_per_step = 1.5\n",
          "whisper_decision.most_spelling_distance = 0.25\n", "recognizer.backend = pocketsphinx\n"})
        EXPECT_THAT(printed, HasSubstr(line));

    // What counts as a number depends on the setting: 2.5 is refused for whisper.threads, though
    // nats_per_step took 1.5 above.
    const struct {
        const char* assignment;
        const char* message;
    } refused[] = {
        {"whisper.threads", "STAGE.NAME=VALUE"},
        {"whisper.thread=2", "no setting whisper.thread"},
        {"decoder.beam=1", "no setting decoder.beam"},
        {"whisper.threads=two", "whisper.threads must be a number"},
        {"whisper.threads=2.5", "whisper.threads must be a number"},
        {"whisper_decision.nats_per_step=", "must be a number"},
        {"recognizer.backend=sphinx", "whisper or pocketsphinx"},
    };
    for (const auto& r : refused) {
        try {
            config.Set(r.assignment);
            ADD_FAILURE() << r.assignment << ": taken";
        } catch (const SpeechError& error) {
            EXPECT_THAT(error.what(), HasSubstr(r.message)) << r.assignment;
        }
    }
    // Zero must get through Set, since an exception here would fail the test before Validate is
    // reached.
    config.Set("whisper.threads=0");
    EXPECT_THROW(config.Validate(), SpeechError);
}

} // namespace
} // namespace orvane::speech
