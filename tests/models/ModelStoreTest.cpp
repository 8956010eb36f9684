#include "StoreFixtures.h"

#include "Cancellation.h"
#include "CaseNames.h"
#include "FileCheck.h"
#include "ModelStoreError.h"
#include "ScopedEnvironment.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

using namespace orvane::speech;
using namespace orvane::speech::testing;
using orvane::testing::ScopedEnvironment;
using orvane::testing::testName;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Each call picks a port anew, so two calls can give different addresses. A test that looks for
// the address in an error text must take both from one config, as HubFaults does.
std::string unreachableHub() {
    return "http://127.0.0.1:" + std::to_string(closedPort());
}

// One test's user folder, and what its fetches saw.
struct StoreRun {
    // The folder is deleted with the run, so paths taken from it are good only while the run
    // lives. Mounts over it are declared after the run and thus destroyed before it.
    QTemporaryDir storeFolder;
    // Grows over all fetches of the run; a test that judges only a later fetch clears it first.
    std::vector<FetchProgress> progress;
    // One text for each file the store found but would not use. It is not cleared between fetches,
    // so an exact match on it covers the whole run up to that point.
    std::vector<std::string> refused;
    // Shared by the run's fetches, so that the test's thread can cancel one that runs in another
    // thread.
    Cancellation cancel;

    std::filesystem::path folder() const { return storeFolder.path().toStdString(); }
    ModelStoreConfig config(const std::string& endpoint) const { return storeConfig(folder(), endpoint); }

    // A new store is built for each call, so a second get starts like a second run of the program:
    // no store object carries over, just the folder. The callbacks refer to this run, which must
    // therefore outlive the call.
    LocatedModel get(const FakeModel& fake, const ModelStoreConfig& config) {
        FetchObserver observer;
        observer.progress = [&](const FetchProgress& step) { progress.push_back(step); };
        observer.refused = [&](const std::string& why) { refused.push_back(why); };
        return ModelStore(config, fake.table).get(fake.model().name, observer, cancel);
    }
    LocatedModel get(const FakeModel& fake, const HubStandIn& hub) {
        return get(fake, config(hub.endpoint()));
    }

    // The text of a fetch that must fail.
    std::string failure(const FakeModel& fake, const ModelStoreConfig& config) {
        // Only a ModelStoreError counts as the expected failure; an exception of an unrelated type
        // passes through and fails the test by itself.
        try {
            get(fake, config);
        } catch (const ModelStoreError& error) {
            return error.what();
        }
        // This failure does not stop the test: the empty text goes back to the caller, whose
        // matchers then fail too.
        ADD_FAILURE() << "the model was got";
        return {};
    }

    // Asks the store for the path instead of building it, so the tests follow its naming. Where
    // the naming itself is under test, the expected path is spelled out.
    std::filesystem::path modelFolder(const FakeModel& fake) const {
        return ModelStore(config(unreachableHub()), fake.table).modelFolder(folder(), fake.model());
    }
};

// Compares the three installed files byte for byte with the hub's files of the same names. It
// takes a single model; the parts of a cascade are passed one at a time.
void expectHubFiles(const FakeModel& fake, const LocatedModel& located) {
    for (const std::filesystem::path& file : {located.config, located.vocabulary, located.weights})
        EXPECT_EQ(fileBytes(file), fileBytes(fake.hubPath(file.filename()))) << file;
}

} // namespace

TEST(ModelStore, DownloadsIntoItsFolderWithProgressAndLaterOnlyLooks) {
    FakeModel fake;
    StoreRun run;
    std::optional<HubStandIn> hub(std::in_place, fake.hubFolder);
    const LocatedModel located = run.get(fake, *hub);
    EXPECT_EQ(hub->requests().size(), fake.model().files.size());
    hub.reset();

    // The slash of the repository becomes two hyphens and the revision is a folder below:
    // "orvane-test/fake-model" lands in "orvane-test--fake-model/<revision>". Another revision
    // would thus get its own folder.
    EXPECT_EQ(located.folder, run.folder() / "orvane-test--fake-model" / fake.model().revision);
    expectHubFiles(fake, located);
    // A file is downloaded under its name plus ".part"; one still here after a successful get
    // would be an unfinished or forgotten download.
    for (const auto& entry : std::filesystem::directory_iterator(located.folder))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();

    const std::uint64_t total = fake.model().totalBytes();
    std::uint64_t done = 0;
    bool checked = false;
    // Both figures count the whole model, not the file at hand: the total stays the same at every
    // step, and the bytes done may stand still but not fall back when the next file starts or a
    // check runs.
    for (const FetchProgress& step : run.progress) {
        EXPECT_GE(step.bytesDone, done);
        EXPECT_EQ(step.bytesTotal, total);
        done = step.bytesDone;
        checked = checked || step.step == FetchProgress::Step::Checking;
    }
    EXPECT_EQ(done, total);
    EXPECT_TRUE(checked);

    // The hub gone, the files are found, and not even hashed again: their stamps are those checked, and
    // their record is left as it is.
    run.progress.clear();
    // Taken before the second get, which must not write the record again.
    const std::optional<FileStamp> record = stampOf(located.folder / VerifiedStamps::kFileName);
    // With no hub to reach, a get that needed even one file from the network would throw here. The
    // empty progress below shows that there was no checking step either.
    EXPECT_EQ(run.get(fake, run.config(unreachableHub())).weights, located.weights);
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(stampOf(located.folder / VerifiedStamps::kFileName), record);
}

// A cascade is its models: each is got into its own folder as if it were named alone, and found there later.
TEST(ModelStore, GetsEveryModelOfACascade) {
    FakeModel fake;
    // The copy keeps the revision, files and hashes and changes only name and repository. The two
    // models must therefore land in different folders with the same contents, and expectHubFiles
    // can judge both against the one fake.
    PinnedModel other = fake.model();
    other.name = "other.en";
    other.repository = "orvane-test/other-model";
    fake.table.push_back(other);
    fake.table.push_back(
        {"fake.en+other.en", "", "", "MIT", kWhisperCascadeFamily, {}, {"fake.en", "other.en"}});
    StoreRun run;
    // StoreRun::get asks for the fake model by name, so the cascade needs its own call. The empty
    // observer shows that a fetch works without callbacks.
    const auto getCascade = [&](const std::string& endpoint) {
        return ModelStore(run.config(endpoint), fake.table).get("fake.en+other.en", {}, run.cancel);
    };
    std::optional<HubStandIn> hub(std::in_place, fake.hubFolder);
    const LocatedModel cascade = getCascade(hub->endpoint());
    // Three files for each of the two parts make six requests; the cascade's own entry adds none.
    EXPECT_EQ(hub->requests().size(), 2 * fake.model().files.size());
    hub.reset();

    // An assertion, because the lines below index both parts.
    ASSERT_EQ(cascade.parts.size(), 2u);
    EXPECT_EQ(cascade.parts[0].folder, run.folder() / "orvane-test--fake-model" / fake.model().revision);
    EXPECT_EQ(cascade.parts[1].folder, run.folder() / "orvane-test--other-model" / other.revision);
    for (const LocatedModel& part : cascade.parts)
        expectHubFiles(fake, part);
    EXPECT_EQ(getCascade(unreachableHub()).parts[1].weights, cascade.parts[1].weights);
}

// The figures come first, for a line that shows only the beginning; a wait for the hub comes before them.
TEST(ModelStore, ProgressSaysTheShareDoneFirst) {
    const PinnedModel& base = *findModel(pinnedModels(), "base.en");
    const std::uint64_t total = base.totalBytes();
    // The added byte makes up for the division rounding down. With a total of 150, 37 % is cut
    // from 55.5 to 55, which is only 36.7 %; 56 is 37.3 %, and shows as 37 % whether the text
    // rounds down or to the nearest.
    const std::uint64_t share = total * 37 / 100 + 1;
    const std::string hub = "https://huggingface.co";
    const auto downloading = [&](std::chrono::seconds quiet, const std::string& damaged) {
        return progressText({FetchProgress::Step::Downloading, &base, share, total, quiet, hub, damaged});
    };
    EXPECT_EQ(downloading({}, ""), "Speech model: 37 % of 291 MB (base.en, downloading from " + hub + ")");
    // One second below kQuietShown the silence is not mentioned yet, and the text is the same as
    // with no silence at all.
    EXPECT_EQ(downloading(kQuietShown - std::chrono::seconds(1), ""), downloading({}, ""));
    // The text gives the whole silence, not the time since the notice began: a kQuietShown of 3 s
    // plus 4 s reads as 7 s.
    EXPECT_EQ(downloading(kQuietShown + std::chrono::seconds(4), ""),
              "Speech model: waiting for the hub (nothing has come for 7 s; 37 % of 291 MB of base.en came "
              "from " +
                  hub + ")");
    EXPECT_EQ(downloading({}, kWeightsFile),
              "Speech model: 37 % of 291 MB (base.en, its damaged model.safetensors downloading again from " +
                  hub + ")");
    // While checking, the figures and the hub are left out, even though the step carries them.
    EXPECT_EQ(progressText({FetchProgress::Step::Checking, &base, total, total, {}, hub, {}}),
              "Checking the speech model\u2026");
}

// The test adds the full stop after whatHappened and requires it at the very start of the text;
// cause and remedy may stand anywhere in it.
struct FaultCase {
    const char* name;
    QStringList standIn; // the stand-in's fault; empty: nothing listens at all
    const char* whatHappened;
    const char* cause;
    const char* remedy;
};

// GoogleTest calls this to show the case in its messages; without it a failure would print the
// bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class HubFaults : public ::testing::TestWithParam<FaultCase> {};

// Each fault ends the fetch within the time limits with one text that starts with what happened, then names
// the model, its folder and the cause, and ends with the remedy for that cause; the file it met it on is
// left uninstalled.
TEST_P(HubFaults, AreNamedWithTheirRemedyAndLeaveNothingInstalled) {
    const FaultCase& c = GetParam();
    FakeModel fake;
    StoreRun run;
    std::optional<HubStandIn> hub;
    if (!c.standIn.isEmpty())
        hub.emplace(fake.hubFolder, c.standIn);
    // Kept for the whole test, since the expected text below contains this very endpoint.
    const ModelStoreConfig config = run.config(hub ? hub->endpoint() : unreachableHub());
    const auto started = std::chrono::steady_clock::now();
    const std::string why = run.failure(fake, config);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(config.stallSeconds + 2));

    EXPECT_THAT(why,
                StartsWith(std::string(c.whatHappened) +
                           ". The speech model fake.en cannot be downloaded into " +
                           run.modelFolder(fake).string() + ": cannot download " + config.endpoint + "/"));
    EXPECT_THAT(why, HasSubstr(c.cause));
    EXPECT_THAT(why, HasSubstr(c.remedy));
    // Only the weights are looked for. Where the fault hits the weights alone, the two small files
    // may already be in place, and a later fetch builds on them.
    EXPECT_FALSE(std::filesystem::exists(run.modelFolder(fake) / kWeightsFile));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HubFaults,
    ::testing::Values(
        FaultCase{"not found",
                  {"--fault", "404"},
                  "The hub does not serve the model (HTTP 404)",
                  ": HTTP 404.",
                  "point HF_ENDPOINT at a hub or mirror that has it"},
        FaultCase{"refused",
                  {"--fault", "403"},
                  "The hub does not serve the model (HTTP 403)",
                  ": HTTP 403.",
                  "point HF_ENDPOINT at a hub or mirror that has it"},
        FaultCase{"server error",
                  {"--fault", "500", "--fault-file", kWeightsFile},
                  "The hub has a fault (HTTP 500)",
                  ": HTTP 500.",
                  "The fault is the hub's"},
        FaultCase{"too many requests",
                  {"--fault", "429"},
                  "The hub has a fault (HTTP 429)",
                  ": HTTP 429.",
                  "later."},
        FaultCase{"cut connection",
                  {"--fault", "cut", "--fault-file", kWeightsFile},
                  "The download was interrupted",
                  "the connection was cut after 1000000 of 2000000 bytes",
                  "What arrived is kept"},
        FaultCase{"stalled download",
                  {"--fault", "stall", "--fault-file", kWeightsFile},
                  "The download was interrupted",
                  "nothing came from the hub for 2 s after 500000 of 2000000 bytes",
                  "the download goes on where it stopped"},
        FaultCase{"altered file",
                  {"--fault", "corrupt", "--fault-file", kWeightsFile},
                  "The hub sent a wrong file",
                  "; it was not kept.",
                  "is the Hugging Face hub or a faithful mirror of it"},
        FaultCase{"hub that takes the request and never answers",
                  {"--fault", "silent"},
                  "The hub does not answer",
                  "the hub did not answer within 2 s",
                  "Check that the network reaches the hub and that HF_ENDPOINT"},
        FaultCase{"nothing listening at the hub's address",
                  {},
                  "The hub does not answer",
                  "the hub cannot be reached (",
                  "copy the files config.json, vocab.json and model.safetensors of orvane-test/fake-model at "
                  "revision 0123456789abcdef0123456789abcdef01234567"}),
    [](const auto& info) { return testName(info.param.name); });

// A download that the hub stops feeding says so while it waits, and is given up when nothing has come for
// the stall limit, not later.
TEST(ModelStore, AStalledDownloadSaysItWaitsAndEndsAtItsLimit) {
    FakeModel fake;
    StoreRun run;
    const HubStandIn hub(fake.hubFolder, {"--fault", "stall", "--fault-file", kWeightsFile});
    ModelStoreConfig config = run.config(hub.endpoint());
    // The limit must lie above kQuietShown, or the fetch would end before the waiting text could
    // appear. With 3 s for the notice, the fetch is given up after 5 s.
    config.stallSeconds = kQuietShown.count() + 2;
    // Empty until the first progress call, which sets it even if no byte has come yet.
    std::optional<std::chrono::steady_clock::time_point> lastData;
    FetchObserver observer;
    std::uint64_t bytes = 0;
    bool waited = false;
    // During a stall the progress is still called, with an unchanged byte count. Only a changed
    // count moves lastData, so it ends up at the arrival of the last data rather than at the last
    // call.
    observer.progress = [&](const FetchProgress& progress) {
        if (progress.bytesDone != bytes || !lastData)
            lastData = std::chrono::steady_clock::now();
        bytes = progress.bytesDone;
        waited = waited || progressText(progress).starts_with("Speech model: waiting for the hub");
    };
    EXPECT_THROW(ModelStore(config, fake.table).get(fake.model().name, observer, run.cancel),
                 ModelStoreError);
    const auto givenUpAfter = std::chrono::steady_clock::now() - *lastData;
    EXPECT_TRUE(waited);
    // Both bounds matter: giving up early would drop a slow download that might recover, and
    // giving up late would leave the user waiting. With a limit of 5 s the end must come from 5 s
    // up to just under 6 s after the last data.
    EXPECT_GE(givenUpAfter, std::chrono::seconds(config.stallSeconds));
    EXPECT_LT(givenUpAfter, std::chrono::seconds(config.stallSeconds + 1));
}

// The requests are compared whole and in order, so a case also fails when the second hub is asked
// for a file that the first had already delivered.
struct ResumeCase {
    const char* name;
    QStringList secondHub;
    QStringList requests; // of the second hub
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class ResumedDownloads : public ::testing::TestWithParam<ResumeCase> {};

// A cut download keeps what arrived, beside the file's place; the next fetch asks only for the rest.
TEST_P(ResumedDownloads, EndWithThePinnedFile) {
    const ResumeCase& c = GetParam();
    FakeModel fake;
    StoreRun run;
    {
        const HubStandIn cutting(fake.hubFolder, {"--fault", "cut", "--fault-file", kWeightsFile});
        run.failure(fake, run.config(cutting.endpoint()));
    }
    const std::filesystem::path partial = run.modelFolder(fake) / (std::string(kWeightsFile) + ".part");
    // Half of 2000000 is 1000000, the offset at which the requests in the table go on.
    EXPECT_EQ(std::filesystem::file_size(partial), FakeModel::kWeightsBytes / 2);

    const HubStandIn hub(fake.hubFolder, c.secondHub);
    expectHubFiles(fake, run.get(fake, hub));
    EXPECT_EQ(hub.requests(), c.requests);
    EXPECT_FALSE(std::filesystem::exists(partial));
}

// A hub that ignores the range sends all 2000000 bytes; adding them to the 1000000 kept would give
// 3000000, so the store has to start the file over within the same answer. In the last case the
// completed file fails its check, the kept part is worthless, and the second request has an empty
// range, from the first byte.
INSTANTIATE_TEST_SUITE_P(Table, ResumedDownloads,
                         ::testing::Values(ResumeCase{"continued where it was cut",
                                                      {},
                                                      {"model.safetensors range=bytes=1000000-"}},
                                           ResumeCase{"hub that sends the whole file instead",
                                                      {"--fault", "norange"},
                                                      {"model.safetensors range=bytes=1000000-"}},
                                           ResumeCase{"continued file that does not match, downloaded again",
                                                      {"--fault", "corrupt", "--faulty-requests", "1"},
                                                      {"model.safetensors range=bytes=1000000-",
                                                       "model.safetensors range="}}),
                         [](const auto& info) { return testName(info.param.name); });

struct DamageCase {
    const char* name;
    const char* file;
    // A plain function pointer, so the lambdas in the table can capture nothing and get all they
    // need from the path.
    void (*damage)(const std::filesystem::path& file);
    // Follows the file's path directly in the message, hence the space it begins with.
    const char* refusal;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFiles : public ::testing::TestWithParam<DamageCase> {};

// A file changed after it was checked is never used: with the hub a good copy replaces it, and the progress
// says which file is fetched again; without the hub the text starts by saying the model is damaged, names
// the file, and then why it cannot be fetched again.
TEST_P(DamagedFiles, AreRefusedByNameAndFetchedAgain) {
    const DamageCase& c = GetParam();
    FakeModel fake;
    StoreRun run;
    const HubStandIn hub(fake.hubFolder);
    const LocatedModel located = run.get(fake, hub);
    const std::filesystem::path damaged = located.folder / c.file;
    c.damage(damaged);
    run.progress.clear();
    // The log holds the requests of the first get as well. Cutting off that many lines leaves
    // those of the repair: a single one, with an empty range, because a damaged file is fetched
    // whole and not continued.
    const QStringList before = hub.requests();
    expectHubFiles(fake, run.get(fake, hub));
    EXPECT_EQ(hub.requests().mid(before.size()),
              QStringList{QString::fromLatin1(c.file) + QStringLiteral(" range=")});
    EXPECT_TRUE(std::any_of(run.progress.begin(), run.progress.end(),
                            [&](const FetchProgress& step) { return step.damagedFile == c.file; }));
    // Exactly one refusal after two fetches: the first get met an empty folder, and a file that is
    // merely missing is not reported as refused.
    EXPECT_THAT(run.refused, ElementsAre(HasSubstr(damaged.string() + c.refusal)));

    // The repair put a good file back, so it has to be damaged again before the fetch without a
    // hub.
    c.damage(damaged);
    const std::string why = run.failure(fake, run.config(unreachableHub()));
    EXPECT_THAT(why, StartsWith("The speech model is damaged: " + damaged.string() + c.refusal));
    EXPECT_THAT(why,
                HasSubstr(", so it is not used. The hub does not answer: the speech model fake.en cannot "
                          "be downloaded again into " +
                          located.folder.string() + ": "));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedFiles,
    ::testing::Values(DamageCase{"truncated weights", kWeightsFile,
                                 [](const std::filesystem::path& file) {
                                     // The wrong size is enough to refuse the file, and the
                                     // message gives both sizes instead of a hash.
                                     std::filesystem::resize_file(file, 1000);
                                 },
                                 " has 1000 bytes, not the pinned 2000000"},
                      DamageCase{"one byte of the weights changed in place", kWeightsFile,
                                 [](const std::filesystem::path& file) {
                                     // Opening for reading as well as writing keeps the contents;
                                     // writing alone would empty the file. The size stays 2000000,
                                     // so only the changed stamp and the hash can give the damage
                                     // away.
                                     std::fstream bytes(file,
                                                        std::ios::in | std::ios::out | std::ios::binary);
                                     // The offset lies well inside the weights. The byte there
                                     // must not be zero already, or the file would stay as it was.
                                     bytes.seekp(12345);
                                     bytes.put('\0');
                                 },
                                 " has the SHA-256 "},
                      DamageCase{"configuration replaced by another of its size", kConfigFile,
                                 [](const std::filesystem::path& file) {
                                     QByteArray other = fileBytes(file);
                                     other[2] = 'X';
                                     // Removed first, so that a new file takes the name instead of
                                     // the old one being written over, as when someone swaps the
                                     // file. The length is the same, so the hash has to tell them
                                     // apart.
                                     std::filesystem::remove(file);
                                     writeBytes(file, other);
                                 },
                                 " has the SHA-256 "}),
    [](const auto& info) { return testName(info.param.name); });

// A full disk says how much the model needs and where, and leaves no part behind to keep the disk full.
TEST(ModelStore, AFullDiskIsNamedWithTheSpaceNeededAndLeavesNoPart) {
    FakeModel fake;
    StoreRun run;
    // Mounting needs a namespace of its own, which not every machine or container grants; the test
    // is then skipped, not failed.
    if (!privateMounts())
        GTEST_SKIP() << "no mount namespace of its own here";
    // The 2000000 bytes of weights cannot fit into 1 MiB, so the disk fills up while they are
    // being written.
    const ScopedMount small = ScopedMount::tmpfs(run.folder(), "1m");
    ASSERT_TRUE(small.mounted());
    const HubStandIn hub(fake.hubFolder);
    const std::string why = run.failure(fake, run.config(hub.endpoint()));
    const std::filesystem::path partial = run.modelFolder(fake) / (std::string(kWeightsFile) + ".part");
    EXPECT_THAT(why, StartsWith("The disk is full. The speech model fake.en cannot be downloaded into " +
                                run.modelFolder(fake).string()));
    EXPECT_THAT(why, HasSubstr("cannot write " + partial.string() + ": No space left on device. "));
    EXPECT_THAT(
        why, HasSubstr("The model needs 2 MB more there, and that disk has 1 MB free; nothing "
                       "half-downloaded is left there. Free at least 1 MB on it, or set ORVANE_MODEL_DIR"));
    // Unlike a cut connection, where the part is kept for the next fetch, a full disk makes the
    // store delete it.
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_FALSE(std::filesystem::exists(run.modelFolder(fake) / kWeightsFile));
}

TEST(ModelStore, AReadOnlyFolderIsNamedWithAnotherFolderAsRemedy) {
    FakeModel fake;
    StoreRun run;
    if (!privateMounts())
        GTEST_SKIP() << "no mount namespace of its own here";
    const ScopedMount readOnly = ScopedMount::readOnly(run.folder());
    ASSERT_TRUE(readOnly.mounted());
    const HubStandIn hub(fake.hubFolder);
    ModelStoreConfig config = run.config(hub.endpoint());
    // Downloads go into the first folder only. This second one is there to be named in the remedy,
    // as the place for an administrator's copy.
    config.folders.push_back("/usr/share/orvane/models");
    const std::string why = run.failure(fake, config);
    EXPECT_THAT(why, StartsWith("The model's folder cannot be written. The speech model fake.en cannot be "
                                "downloaded into " +
                                run.modelFolder(fake).string() + ": cannot create the folder " +
                                run.modelFolder(fake).string() + ": Read-only file system. "));
    EXPECT_THAT(why, HasSubstr("Set ORVANE_MODEL_DIR to a folder you can write"));
    EXPECT_THAT(why, HasSubstr("have an administrator copy the files config.json, vocab.json and "
                               "model.safetensors of orvane-test/fake-model at revision " +
                               fake.model().revision));
    EXPECT_THAT(why, HasSubstr(") into /usr/share/orvane/models/orvane-test--fake-model/" +
                               fake.model().revision + "."));
}

// An administrator's copy in a system folder, put there by hand, is used as it is: nothing is written
// beside it, nor in the user's folder. Damaged, it is refused, and the user's folder gets a good copy.
TEST(ModelStore, SystemFoldersAreReadButNeverWritten) {
    FakeModel fake;
    StoreRun run;
    const QTemporaryDir systemStore;
    ModelStoreConfig config = run.config(unreachableHub());
    // The user's folder is a subfolder that does not exist yet, so the check below can tell
    // whether the store created it.
    config.folders = {run.folder() / "user", systemStore.path().toStdString()};
    // The part of the path below a store folder, repository and revision, is the same in every
    // store folder; cut off here, it can be put behind the system folder and the user's.
    const std::filesystem::path copy = run.modelFolder(fake).lexically_relative(run.folder());
    const std::filesystem::path system = config.folders[1] / copy;
    std::filesystem::create_directories(system);
    for (const PinnedFile& file : fake.model().files)
        std::filesystem::copy_file(fake.hubPath(file.name), system / file.name);

    EXPECT_EQ(run.get(fake, config).folder, system);
    // Still just the three files copied above: no lock, no record of stamps and no part file has
    // joined them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(system), {}), 3);
    EXPECT_FALSE(std::filesystem::exists(config.folders[0]));

    std::filesystem::resize_file(system / kWeightsFile, 10);
    const HubStandIn hub(fake.hubFolder);
    // The damaged copy cannot be repaired in place, so this get needs a hub that answers.
    config.endpoint = hub.endpoint();
    EXPECT_EQ(run.get(fake, config).folder, config.folders[0] / copy);
    EXPECT_THAT(run.refused, ElementsAre(HasSubstr((system / kWeightsFile).string() + " has 10 bytes")));
}

struct CancelCase {
    const char* name;
    QStringList standIn;
    bool anotherFetchHoldsTheFolder;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class Cancelling : public ::testing::TestWithParam<CancelCase> {};

// The window may close at any time: a fetch, whatever it waits for, ends as soon as it is cancelled.
TEST_P(Cancelling, EndsTheFetchAtOnce) {
    const CancelCase& c = GetParam();
    constexpr auto kAtOnce = std::chrono::milliseconds(250);
    FakeModel fake;
    StoreRun run;
    const HubStandIn hub(fake.hubFolder, c.standIn);
    ModelStoreConfig config = run.config(hub.endpoint());
    // Far longer than the test takes, so the fetch cannot end by its own time limit and only the
    // cancellation can end it.
    config.stallSeconds = 60;
    // Stays -1 when the case takes no lock; nothing is closed then.
    int lock = -1;
    if (c.anotherFetchHoldsTheFolder) {
        // The folder has to be made here, because O_CREAT creates the lock file but not the
        // folders above it.
        std::filesystem::create_directories(run.modelFolder(fake));
        lock = ::open((run.modelFolder(fake) / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // A flock belongs to the opened file, not to the process, so this one blocks the store's
        // own opening of the same file in this process just as another program's would.
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    // The fetch's outcome comes back as text, so the test can tell a cancellation from a success
    // or another error. Until fetch.get() returns, the run belongs to this thread, apart from its
    // cancellation.
    auto fetch = std::async(std::launch::async, [&]() -> std::string {
        try {
            run.get(fake, config);
            return "got the model";
        } catch (const FetchCancelled&) {
            return "cancelled";
        } catch (const std::exception& error) {
            return error.what();
        }
    });
    // Time for the fetch to reach the stall or the lock; cancelled earlier, it might never have
    // waited at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cancelled = std::chrono::steady_clock::now();
    run.cancel.cancel();
    EXPECT_EQ(fetch.get(), "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, kAtOnce);
    // Closing the file gives up the lock, and comes after the fetch has ended, so the fetch was
    // never let in.
    if (lock >= 0)
        ::close(lock);
}

INSTANTIATE_TEST_SUITE_P(Table, Cancelling,
                         ::testing::Values(CancelCase{"stalled download", {"--fault", "stall"}, false},
                                           CancelCase{"waiting for another fetch of the model", {}, true}),
                         [](const auto& info) { return testName(info.param.name); });

// Two programs starting at once on an empty store download the model once, and both get it.
TEST(ModelStore, TwoFetchesAtOnceDownloadOnce) {
    FakeModel fake;
    StoreRun run;
    const HubStandIn hub(fake.hubFolder, {"--rate", "4000000"});
    const ModelStoreConfig config = run.config(hub.endpoint());
    const auto fetch = [&] {
        // Each thread has its own cancellation and its own store, so the two meet only in the
        // folder on disk, as two programs would.
        Cancellation never;
        return ModelStore(config, fake.table).get(fake.model().name, {}, never).weights;
    };
    auto first = std::async(std::launch::async, fetch);
    auto second = std::async(std::launch::async, fetch);
    EXPECT_EQ(first.get(), second.get());
    // Three requests, not six: whichever fetch comes second finds the files the first one
    // installed.
    EXPECT_EQ(hub.requests().size(), fake.model().files.size());
}

namespace {

struct EnvironmentCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    std::vector<std::filesystem::path> folders;
    // The defaults of this and the next field are the expected results when the variables are
    // unset, so a case names them only if it sets those variables.
    std::string endpoint = "https://huggingface.co";
    long stallSeconds = ModelStoreConfig().stallSeconds;
};

// Inside the unnamed namespace like its type, because GoogleTest finds PrintTo through the
// namespace of the type.
void PrintTo(const EnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

// The variables the store reads: a case sets some, and the others are unset.
const std::vector<std::string> kStoreVariables = {
    "HOME", "ORVANE_MODEL_DIR", "XDG_DATA_HOME", "XDG_DATA_DIRS", "HF_ENDPOINT", "HF_HUB_DOWNLOAD_TIMEOUT"};

} // namespace

class StoreEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(StoreEnvironment, GivesTheFoldersAndTheHub) {
    const EnvironmentCase& c = GetParam();
    // Must be set before FromEnvironment reads the variables and stay until it has. The list of
    // names keeps the settings of whoever runs the tests out of the cases.
    const ScopedEnvironment environment({c.variables.begin(), c.variables.end()}, kStoreVariables);
    const ModelStoreConfig config = ModelStoreConfig::FromEnvironment();
    // The order counts too: the first folder is the one the store writes to, and the others are
    // only read.
    EXPECT_EQ(config.folders, c.folders);
    EXPECT_EQ(config.endpoint, c.endpoint);
    EXPECT_EQ(config.stallSeconds, c.stallSeconds);
}

// "/opt/share::relative:/srv" splits into four entries, of which the empty and the relative one
// are dropped. ORVANE_MODEL_DIR wins over XDG_DATA_HOME and is used as given, without
// "orvane/models" behind it; a relative one is taken from the working folder, where a relative
// data folder would be ignored. The endpoint loses its slashes at the end, and a timeout of 2.5 is
// rounded up to 3 whole seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreEnvironment,
    ::testing::Values(
        EnvironmentCase{"defaults",
                        {{"HOME", "/home/ann"}},
                        {"/home/ann/.local/share/orvane/models", "/usr/local/share/orvane/models",
                         "/usr/share/orvane/models"}},
        EnvironmentCase{"data folders of the user and the system",
                        {{"HOME", "/home/ann"},
                         {"XDG_DATA_HOME", "/data"},
                         {"XDG_DATA_DIRS", "/opt/share::relative:/srv"}},
                        {"/data/orvane/models", "/opt/share/orvane/models", "/srv/orvane/models"}},
        EnvironmentCase{
            "a folder of the user's choice",
            {{"ORVANE_MODEL_DIR", "/models"}, {"XDG_DATA_HOME", "/data"}, {"XDG_DATA_DIRS", "/srv"}},
            {"/models", "/srv/orvane/models"}},
        EnvironmentCase{"relative data folders are ignored",
                        {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/ann"}, {"XDG_DATA_DIRS", "share:/srv"}},
                        {"/home/ann/.local/share/orvane/models", "/srv/orvane/models"}},
        EnvironmentCase{"a folder of the user's choice, from the working folder",
                        {{"ORVANE_MODEL_DIR", "models"}, {"XDG_DATA_DIRS", "/srv"}},
                        {std::filesystem::current_path() / "models", "/srv/orvane/models"}},
        EnvironmentCase{"the hub and its time limit",
                        {{"ORVANE_MODEL_DIR", "/models"},
                         {"XDG_DATA_DIRS", "/srv"},
                         {"HF_ENDPOINT", "http://127.0.0.1:8080//"},
                         {"HF_HUB_DOWNLOAD_TIMEOUT", "2.5"}},
                        {"/models", "/srv/orvane/models"},
                        "http://127.0.0.1:8080",
                        3}),
    [](const auto& info) { return testName(info.param.name); });

TEST(StoreEnvironment, SettingsThatCannotWorkAreNamed) {
    {
        const ScopedEnvironment environment({{"HOME", "/home/ann"}, {"HF_HUB_DOWNLOAD_TIMEOUT", "soon"}},
                                            kStoreVariables);
        // The inner catch looks at the text and throws the error on; without that, EXPECT_THROW
        // would see no exception and fail.
        EXPECT_THROW(
            try { ModelStoreConfig::FromEnvironment(); } catch (const ModelStoreError& error) {
                EXPECT_THAT(error.what(), HasSubstr("HF_HUB_DOWNLOAD_TIMEOUT=soon"));
                throw;
            },
            ModelStoreError);
    }
    // A config made by hand has no folders until they are given, and Validate refuses that first.
    // Each step then mends or breaks one setting, so the refusal can only come from that one.
    ModelStoreConfig config;
    EXPECT_THROW(config.Validate(), ModelStoreError) << "no folder";
    config.folders = {"/models"};
    config.endpoint = "ftp://hub";
    EXPECT_THROW(config.Validate(), ModelStoreError);
    config.endpoint = "https://hub";
    EXPECT_NO_THROW(config.Validate());
    EXPECT_THAT(config.ToString(), HasSubstr("models.folders = /models\nmodels.endpoint = https://hub\n"));
}

// Every model of the table is pinned to a commit, with a size and a SHA-256 for each of its files; a cascade
// is made of such models of the table, and has no files of its own.
TEST(PinnedModels, AreCommitsWithTheirFilesSizesAndHashes) {
    // Only lower-case digits pass, at the exact length: 40 for a commit, 64 for a SHA-256. A
    // branch name such as "main", whose contents could change, fails.
    const auto isHex = [](const std::string& text, size_t size) {
        return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    ASSERT_NE(findModel(pinnedModels(), kDefaultModel), nullptr);
    for (const PinnedModel& model : pinnedModels()) {
        // Compares addresses, not names: whichever entry the search returns for a doubled name,
        // the other one fails here.
        EXPECT_EQ(findModel(pinnedModels(), model.name), &model) << "two models are called " << model.name;
        if (!model.parts.empty()) {
            EXPECT_TRUE(model.files.empty() && model.revision.empty()) << model.name;
            for (const std::string& part : model.parts) {
                const PinnedModel* pinned = findModel(pinnedModels(), part);
                // An assertion, since the next line reads through the pointer. A part must itself
                // be a plain model, so cascades do not nest.
                ASSERT_NE(pinned, nullptr) << model.name << " is made of " << part;
                EXPECT_TRUE(pinned->parts.empty()) << model.name << " is made of the cascade " << part;
            }
            continue;
        }
        EXPECT_TRUE(isHex(model.revision, 40)) << model.name;
        std::vector<std::string> names;
        for (const PinnedFile& file : model.files) {
            EXPECT_TRUE(isHex(file.sha256, 64)) << model.name << " " << file.name;
            EXPECT_GT(file.bytes, 0u);
            names.push_back(file.name);
        }
        // The order in the table is free, but a missing, doubled or additional file fails.
        EXPECT_THAT(names, ::testing::UnorderedElementsAre(kConfigFile, kVocabularyFile, kWeightsFile));
    }
}

// The package carries no speech model: each user's program downloads its own (or finds an administrator's
// copy). No file of the package is the weights of a pinned model, under whatever name, nor in a model's
// folder of the store.
TEST(Package, HoldsNoSpeechModel) {
    const char* folder = std::getenv("ORVANE_PACKAGE_BUILD_DIR");
    std::vector<std::filesystem::path> packages;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, and the test is skipped below.
    for (const auto& entry : std::filesystem::directory_iterator(folder ? folder : "", error))
        if (entry.path().extension() == ".deb")
            packages.push_back(entry.path());
    // Exactly one package is needed: with several it would not be clear which one to examine.
    if (packages.size() != 1)
        GTEST_SKIP() << "no package in " << (folder ? folder : "$ORVANE_PACKAGE_BUILD_DIR")
                     << ": tools/package.sh makes it";
    QByteArray listing;
    ASSERT_EQ(runProcess(QStringLiteral("dpkg-deb"),
                         {QStringLiteral("--contents"), QString::fromStdString(packages.front().string())},
                         QProcessEnvironment::systemEnvironment(), &listing),
              0);
    const ModelStoreConfig anywhere = storeConfig("/", unreachableHub());
    for (const QByteArray& line : listing.split('\n')) {
        // A line of the listing has mode, owner, size, date, time and path, so the size is field 2
        // and the path field 5. The columns are padded with spaces, which simplified() reduces to
        // one each so that the split gives no empty fields.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Passes over the empty piece after the last line break.
        if (fields.size() < 6)
            continue;
        const std::uint64_t bytes = fields[2].toULongLong();
        const std::string path = fields[5].toStdString();
        for (const PinnedModel& model : pinnedModels()) {
            if (!model.parts.empty())
                continue; // a cascade has no folder or files of its own: its models are checked
            // The parent drops the revision, and its last component is the repository's folder
            // name, so the package is searched for the model's folder at any revision.
            const std::string modelFolder =
                ModelStore(anywhere).modelFolder("/", model).parent_path().filename();
            EXPECT_EQ(path.find(modelFolder), std::string::npos) << path;
            // The listing shows no contents, so the weights are recognized by their exact size,
            // whatever the packaged file is called. The small files are left out, as an unrelated
            // file could easily have their size.
            for (const PinnedFile& file : model.files)
                EXPECT_FALSE(file.name == kWeightsFile && bytes == file.bytes)
                    << path << " is " << model.name;
        }
    }
}
