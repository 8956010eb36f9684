// The pipeline's embedding stage on real speech: the trace of every utterance the search decodes carries the
// embedding's opinion of it, and without the stage, none.
#include "EmbeddingStage.h"
#include "RecognitionPipeline.h"
#include "SpeechAudio.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::speech {
namespace {

using testing::session;
using testing::writeText;

const std::vector<QString> kSaid = {QStringLiteral("serial number"), QStringLiteral("open mail"),
                                    QStringLiteral("stop music")};

// The traces of a session of the commands said by a voice the references do not have.
// With `stage`, the pipeline has the embedding's opinion.
std::vector<UtteranceTrace> traces(const QString& commandFile, const EmbeddingStageSettings* stage) {
    RecognitionPipeline pipeline(commandFile, 99);
    if (stage) {
        std::vector<std::string> commands;
        for (const QString& text : pipeline.commandTexts())
            commands.push_back(text.toStdString());
        pipeline.setOpinion(std::make_unique<EmbeddingStage>(commands, *stage));
    }
    std::vector<UtteranceTrace> out;
    pipeline.setTraceHandler([&out](const UtteranceTrace& t) { out.push_back(t); });
    pipeline.process(session(kSaid, QStringLiteral("en-gb-x-rp")));
    pipeline.finish();
    return out;
}

TEST(EmbeddingStageTest, TracesTheEmbeddingsOpinionOnlyWithTheStage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString commandFile =
        writeText(QDir(dir.path()), QStringLiteral("commands.txt"),
                  "[<Start>]\n<Start>=SERIAL NUMBER\n<Start>=EXIT\n<Start>=OPEN MAIL\n<Start>=PLAY MUSIC\n"
                  "<Start>=STOP MUSIC\n<Start>=SHOW DESKTOP\n");
    EmbeddingStageSettings stage;
    stage.embedding.modelFolder = ORVANE_MODEL_BUILD_FOLDER;
    stage.scoring.cacheFolder = dir.filePath(QStringLiteral("cache")).toStdString();

    // The embedding's own choice, whatever PocketSphinx's verifier makes of the utterance.
    std::vector<int> embeddingHeard;
    for (const UtteranceTrace& t : traces(commandFile, &stage)) {
        SCOPED_TRACE(t.words);
        ASSERT_TRUE(t.opinion.has_value());
        const CommandOpinion& o = *t.opinion;
        if (o.bestScore < 0)
            embeddingHeard.push_back(o.best);
        EXPECT_GE(o.gapToNext, 0.0);
        if (t.evidence.command == o.best) {
            EXPECT_DOUBLE_EQ(o.chosenScore, o.bestScore);
        } else if (t.evidence.command >= 0) {
            EXPECT_GE(o.chosenScore, o.bestScore + o.gapToNext);
        }
    }
    EXPECT_EQ(embeddingHeard, (std::vector<int>{0, 2, 4}));

    for (const UtteranceTrace& t : traces(commandFile, nullptr))
        EXPECT_FALSE(t.opinion.has_value());
}

} // namespace
} // namespace orvane::speech
