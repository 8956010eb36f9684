// The program's recognizer through a real PulseAudio server: speech played into a null sink is captured
// from its monitor, as from a microphone.
#include "ChildProcess.h"
#include "HubStandIn.h"
#include "ScopedEnvironment.h"
#include "SpeechAudio.h"

#include "MicrophoneRecognizer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>

#include <signal.h>

using namespace orvane::speech;
using namespace orvane::speech::testing;
using orvane::testing::ScopedEnvironment;

namespace {

struct Heard {
    QString phrase;
    QString parsed;
    int confidence = 0;
    qint64 beginMs = 0, endMs = 0;
    bool onObjectThread = false;
};

// Runs the event loop until `done` or the timeout.
template <typename Done> bool waitFor(Done done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return done();
}

class Listening {
public:
    // `prefetch`: the command file the recognizer is told in advance, as the program does.
    explicit Listening(const QString& commandFile, const QString& prefetch = {})
        : recognizer(createMicrophoneRecognizer(nullptr, prefetch)) {
        QObject::connect(recognizer.get(), &SpeechRecognizer::phraseFinish, recognizer.get(),
                         [this](qint32, qint32 bHi, qint32 bLo, qint32 eHi, qint32 eLo, const QString& phrase,
                                const QString& parsed, qint32 confidence) {
                             const auto join = [](qint32 hi, qint32 lo) {
                                 return static_cast<qint64>(
                                     (static_cast<quint64>(static_cast<quint32>(hi)) << 32) |
                                     static_cast<quint32>(lo));
                             };
                             heard.push_back({phrase, parsed, confidence, join(bHi, bLo), join(eHi, eLo),
                                              QThread::currentThread() == recognizer->thread()});
                         });
        QObject::connect(recognizer.get(), &SpeechRecognizer::listening, recognizer.get(), [this] {
            listeningSaid += 1;
            listeningBeforeAPhrase = heard.empty();
        });
        recognizer->reset();
        recognizer->loadGrammar(commandFile);
        recognizer->activate();
        recognizer->setRejectionThreshold(kDefaultSetting);
    }
    std::unique_ptr<SpeechRecognizer> recognizer;
    std::vector<Heard> heard;
    int listeningSaid = 0;
    bool listeningBeforeAPhrase = false;
};

// What activate() throws; empty when it listens.
std::string activationError(SpeechRecognizer& recognizer) {
    try {
        recognizer.activate();
        return {};
    } catch (const SpeechError& e) {
        return e.what();
    }
}

void play(const QString& wav, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    ASSERT_EQ(runProcess(QStringLiteral("paplay"), {wav}, env), 0);
}

class Microphone : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "PULSE_SERVER is not set: run under tools/with-session.sh";
        commandFile = writeText(QDir(dir.path()), QStringLiteral("commands.txt"),
                                "[<Start>]\n<Start>=Serial Number\n<Start>=EXIT\n");
        speech = dir.filePath(QStringLiteral("speech.wav"));
        writeWav(speech,
                 session({"the weather is nice today", "serial number"}, QStringLiteral("en-us"), 0.8));
    }
    QTemporaryDir dir;
    QString commandFile;
    QString speech;
};

TEST_F(Microphone, HearsSpeechPlayedIntoTheSoundServerOnTheObjectsThread) {
    Listening listening(commandFile);
    play(speech);
    ASSERT_TRUE(waitFor([&] { return !listening.heard.empty(); }, 10000));
    QCoreApplication::processEvents(); // nothing more may come: the talk before it was no command
    ASSERT_EQ(listening.heard.size(), 1u);
    const Heard& h = listening.heard.front();
    EXPECT_EQ(h.phrase, QStringLiteral("Serial Number"));
    EXPECT_EQ(h.parsed, QStringLiteral("serial number"));
    EXPECT_TRUE(h.onObjectThread);
    EXPECT_LT(h.beginMs, h.endMs);
    EXPECT_GE(h.confidence, kDefaultSetting);
    EXPECT_EQ(listening.listeningSaid, 1);
    EXPECT_TRUE(listening.listeningBeforeAPhrase);
}

// The program tells the recognizer its command file in advance, so that reading it and connecting to the
// sound input overlap the window's start-up: what is heard must not change.
TEST_F(Microphone, PrefetchedCommandFileIsHeardTheSame) {
    Listening listening(commandFile, commandFile);
    play(speech);
    ASSERT_TRUE(waitFor([&] { return !listening.heard.empty(); }, 10000));
    QCoreApplication::processEvents();
    ASSERT_EQ(listening.heard.size(), 1u);
    EXPECT_EQ(listening.heard.front().phrase, QStringLiteral("Serial Number"));
}

// Whatever went wrong in advance is reported by the call that meets it, as without the prefetch; a
// prefetched file other than the one loaded is not used.
TEST_F(Microphone, PrefetchLeavesErrorsToTheCallsThatMeetThem) {
    const QString badSource = writeText(QDir(dir.path()), QStringLiteral("source.txt"),
                                        "[Audio]\nsource=no.such.microphone\n[<Start>]\n<Start>=EXIT\n");
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    {
        auto recognizer = createMicrophoneRecognizer(nullptr, missing);
        EXPECT_THROW(recognizer->loadGrammar(missing), SpeechError);
    }
    {
        auto recognizer = createMicrophoneRecognizer(nullptr, badSource);
        recognizer->loadGrammar(badSource);
        EXPECT_THAT(activationError(*recognizer), ::testing::HasSubstr("no.such.microphone"));
    }
    {
        // Prefetched with a source that does not exist, loaded with the default one: it listens.
        auto recognizer = createMicrophoneRecognizer(nullptr, badSource);
        recognizer->loadGrammar(commandFile);
        EXPECT_NO_THROW(recognizer->activate());
    }
}

TEST_F(Microphone, UnknownCaptureSourceIsNamed) {
    const QString file = writeText(QDir(dir.path()), QStringLiteral("source.txt"),
                                   "[Audio]\nsource=no.such.microphone\n[<Start>]\n<Start>=EXIT\n");
    auto recognizer = createMicrophoneRecognizer();
    recognizer->loadGrammar(file);
    EXPECT_THAT(activationError(*recognizer), ::testing::HasSubstr("no.such.microphone"));
}

// The model loads on the worker thread once the recognizer's thread is back in its event loop; a recognizer
// destroyed before that, or meanwhile, waits for the load and goes cleanly.
TEST_F(Microphone, DestroyedBeforeOrWhileTheModelLoads) {
    QElapsedTimer timer;
    timer.start();
    for (const bool loading : {false, true, true}) {
        Listening listening(commandFile);
        if (loading)
            QCoreApplication::processEvents();
    }
    EXPECT_LT(timer.elapsed(), 10000);
}

// The store's speech model, when the command file names one, is got on the worker before it listens: the
// recognizer says how that goes, or why the model cannot be had (and then hears nothing). Destroyed while
// the download stalls, it goes at once.
TEST_F(Microphone, TellsHowGettingTheStoresSpeechModelGoesAndStopsItWhenDestroyed) {
    constexpr int kAtOnceMs = 1000;
    const QString named = writeText(QDir(dir.path()), QStringLiteral("model.txt"),
                                    "[Model]\nname=base.en\n[<Start>]\n<Start>=EXIT\n");
    const std::string store = dir.filePath(QStringLiteral("store")).toStdString();
    const std::vector<std::pair<std::string, std::string>> emptyStore = {
        {"ORVANE_MODEL_DIR", store}, {"XDG_DATA_DIRS", dir.filePath(QStringLiteral("system")).toStdString()}};
    const auto said = [](SpeechRecognizer& recognizer, auto signal) {
        auto texts = std::make_shared<QStringList>();
        QObject::connect(&recognizer, signal, &recognizer, [texts](const QString& text) { *texts << text; });
        return texts;
    };
    {
        const ScopedEnvironment offline(
            {{"HF_ENDPOINT", "http://127.0.0.1:" + std::to_string(closedPort())}});
        const ScopedEnvironment folders(emptyStore);
        Listening listening(named);
        const auto unavailable = said(*listening.recognizer, &SpeechRecognizer::modelUnavailable);
        ASSERT_TRUE(waitFor([&] { return !unavailable->isEmpty(); }, 10000));
        EXPECT_THAT(unavailable->front().toStdString(),
                    ::testing::HasSubstr("The speech model base.en cannot be downloaded into " + store));
        EXPECT_EQ(listening.listeningSaid, 0);
    }
    // The stand-in sends a quarter of its first file and then nothing: that it is no real model's file (and
    // smaller than any) never shows.
    QTemporaryDir hubFolder;
    writeText(QDir(hubFolder.path()), QStringLiteral("config.json"), QByteArray(1000, '{'));
    const HubStandIn hub(hubFolder, {QStringLiteral("--fault"), QStringLiteral("stall")});
    const ScopedEnvironment stalling({{"HF_ENDPOINT", hub.endpoint()}});
    const ScopedEnvironment folders(emptyStore);
    auto listening = std::make_unique<Listening>(named);
    const auto status = said(*listening->recognizer, &SpeechRecognizer::modelStatus);
    ASSERT_TRUE(waitFor([&] { return !status->isEmpty(); }, 10000));
    EXPECT_THAT(status->front().toStdString(),
                ::testing::HasSubstr("(base.en, downloading from " + hub.endpoint()));
    QElapsedTimer timer;
    timer.start();
    listening.reset();
    EXPECT_LT(timer.elapsed(), kAtOnceMs);
}

// With no sound server to reach, activate() fails and says why; it does not wait or pretend to listen.
// Points the recognizers made meanwhile at another sound server.
class ServerForTheTest : public ScopedEnvironment {
public:
    explicit ServerForTheTest(const QString& address)
        : ScopedEnvironment({{"PULSE_SERVER", address.toStdString()}}) {}
};

TEST(MicrophoneWithoutServer, ActivateFailsNamingTheCause) {
    QTemporaryDir dir;
    const QString file = writeText(QDir(dir.path()), QStringLiteral("commands.txt"), "<Start>=EXIT\n");
    const ServerForTheTest pointed(QStringLiteral("unix:") + dir.filePath(QStringLiteral("no-server")));
    auto recognizer = createMicrophoneRecognizer();
    recognizer->loadGrammar(file);
    QElapsedTimer timer;
    timer.start();
    const std::string error = activationError(*recognizer);
    EXPECT_THAT(error, ::testing::HasSubstr("sound input"));
    EXPECT_THAT(error, ::testing::HasSubstr("no-server"));
    EXPECT_LT(timer.elapsed(), 10000);
}

// A private PulseAudio server of the test's own, so that it can be stopped and started again.
class PrivateSoundServer {
public:
    PrivateSoundServer() {
        runtime = dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QStringLiteral("unix:") + runtime + QStringLiteral("/pulse/native"));
    }
    ~PrivateSoundServer() { stop(); }

    bool start() {
        server = std::make_unique<ChildProcess>(
            QStringLiteral("pulseaudio"),
            QStringList{QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                        QStringLiteral("--log-level=error"),
                        QStringLiteral("--load=module-native-protocol-unix"),
                        QStringLiteral("--load=module-null-sink sink_name=mic")},
            env);
        for (int i = 0; i < 200; ++i) {
            if (pactl({QStringLiteral("info")}))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    QString address() const { return env.value(QStringLiteral("PULSE_SERVER")); }
    bool pactl(const QStringList& arguments, QByteArray* output = nullptr) const {
        return runProcess(QStringLiteral("pactl"), arguments, env, output) == 0;
    }
    // Waits until some client records from the server.
    bool waitForRecording() const {
        QByteArray outputs;
        for (int i = 0; i < 200; ++i) {
            if (pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")},
                      &outputs) &&
                !outputs.trimmed().isEmpty())
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    void signal(int number) const { server->signal(number); }
    void stop() {
        if (!server)
            return;
        signal(SIGCONT);
        signal(SIGTERM);
        server->wait();
        server.reset();
    }

    QTemporaryDir dir;
    QString runtime;
    QProcessEnvironment env;
    std::unique_ptr<ChildProcess> server;
};

// What can happen to the sound server or the source while the recognizer listens, and how it comes back.
struct SoundFault {
    const char* name;
    void (*fault)(PrivateSoundServer&);
    void (*recover)(PrivateSoundServer&);
};

void PrintTo(const SoundFault& c, std::ostream* os) {
    *os << c.name;
}

class SoundFaults : public Microphone, public ::testing::WithParamInterface<SoundFault> {};

// After each fault the next command said is heard, and the recognizer still goes when it is destroyed. The
// command starts half a second after the source is back: a recognizer that polled for the source, rather
// than being told, would still be waiting then.
TEST_P(SoundFaults, TheNextCommandIsHeard) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    const ServerForTheTest pointed(server.address());
    // The source is named in the command file, which also covers that setting.
    const QString file =
        writeText(QDir(dir.path()), QStringLiteral("named.txt"),
                  "[Audio]\nsource=mic.monitor\n[<Start>]\n<Start>=Serial Number\n<Start>=EXIT\n");
    const QString soon = dir.filePath(QStringLiteral("soon.wav"));
    // Said a little slower than espeak-ng's default: at that speed the verdict on this phrase depends on
    // where the recognizer's 10 ms frames fall in it, and after a fault where they fall is chance.
    writeWav(soon, session({"serial number"}, QStringLiteral("en-us"), 0.5, kQuietRoomLevel, 150));
    Listening listening(file);
    play(speech, server.env); // listening for real before the fault
    ASSERT_TRUE(waitFor([&] { return listening.heard.size() == 1; }, 15000));

    GetParam().fault(server);
    waitFor([] { return false; }, 1500); // noticed, and tried again meanwhile
    GetParam().recover(server);
    play(soon, server.env);
    EXPECT_TRUE(waitFor([&] { return listening.heard.size() == 2; }, 15000));
    ASSERT_EQ(listening.heard.size(), 2u);
    EXPECT_EQ(listening.heard.back().phrase, QStringLiteral("Serial Number"));
    listening.recognizer.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoundFaults,
    ::testing::Values(
        // A new server announces nothing to the clients of the old one: the recognizer tries it again on a
        // timer, and what is said before that is lost.
        SoundFault{"ServerKilledAndStartedAgain", [](PrivateSoundServer& s) { s.stop(); },
                   [](PrivateSoundServer& s) {
                       ASSERT_TRUE(s.start());
                       ASSERT_TRUE(s.waitForRecording());
                   }},
        SoundFault{"ServerStoppedAndContinued", [](PrivateSoundServer& s) { s.signal(SIGSTOP); },
                   [](PrivateSoundServer& s) { s.signal(SIGCONT); }},
        SoundFault{"SourceUnloadedAndLoadedAgain",
                   [](PrivateSoundServer& s) {
                       ASSERT_TRUE(s.pactl({"unload-module", "module-null-sink"}));
                   },
                   [](PrivateSoundServer& s) {
                       ASSERT_TRUE(s.pactl({"load-module", "module-null-sink", "sink_name=mic"}));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that takes connections but never answers (stopped, or hung): start-up gives up, naming the
// server, instead of waiting for it; the bound here is only that it ends at all.
TEST_F(Microphone, AServerThatDoesNotAnswerIsNamedAtStartUp) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    const ServerForTheTest pointed(server.address());
    server.signal(SIGSTOP);
    for (const bool prefetch : {false, true}) {
        auto recognizer = createMicrophoneRecognizer(nullptr, prefetch ? commandFile : QString());
        recognizer->loadGrammar(commandFile);
        const std::string error = activationError(*recognizer);
        EXPECT_THAT(error, ::testing::HasSubstr("did not answer within"));
        EXPECT_THAT(error, ::testing::HasSubstr(server.runtime.toStdString()));
    }
    server.signal(SIGCONT);
}

// Closing the program while the server is stopped must not wait for the server to go on.
TEST_F(Microphone, DestroyedWhileTheServerIsStopped) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.start());
    const ServerForTheTest pointed(server.address());
    {
        Listening listening(commandFile);
        play(speech, server.env);
        ASSERT_TRUE(waitFor([&] { return !listening.heard.empty(); }, 15000));
        server.signal(SIGSTOP);
    }
    server.signal(SIGCONT);
}

} // namespace
