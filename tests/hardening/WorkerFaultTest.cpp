// The worker process dying or hanging in the middle of speech and of a save: the window stays,
// the text stays, an existing file stays, one error line says what happened, and the next
// Speak is heard on the device.

#include "HardeningWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace talvira::test {
namespace {

const QString kLongText =
    QString(QStringLiteral("A sentence to keep the voice busy for a while. ")).repeated(200);
const QByteArray kExisting = QByteArrayLiteral("RIFF an older recording the user wants to keep");

struct Fault {
    int signal;
    const char* name;
};
constexpr Fault kFaults[] = {{SIGABRT, "SIGABRT"}, {SIGKILL, "SIGKILL"}, {SIGSTOP, "SIGSTOP"}};

class WorkerFault : public HardeningWindow {
protected:
    void saveWithFault(const QString& target, const char* program, int signal);
};

TEST_F(WorkerFault, DyingOrHangingMidSpeechLeavesTheWindowTheTextAndTheNextSpeak) {
    ASSERT_TRUE(start());
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        mainText()->setPlainText(kLongText);
        click("SpeakBtn");
        ASSERT_TRUE(speaking());
        // Wait until the worker's audio is being heard, so the fault is truly mid-speech.
        ASSERT_TRUE(recorder->waitForSound(10000));
        const int worker = theWorker();
        const QString logBefore = logText();
        if (fault.signal == SIGSTOP)
            stopWorker(worker);
        else
            ASSERT_EQ(::kill(worker, fault.signal), 0);

        EXPECT_TRUE(waitIdle(20000)) << "the window never went idle";
        const QString added = logText().mid(logBefore.size());
        EXPECT_EQ(added.count(QStringLiteral("Speak Error: ")), 1) << added.toStdString();
        EXPECT_EQ(mainText()->toPlainText(), kLongText);
        EXPECT_TRUE(window->isVisible());
        // The stopped one is killed, not left behind.
        EXPECT_TRUE(QTest::qWaitFor([&] { return workerState(worker) == 0; }, 10000));
        expectSpeakWorks();
    }
}

TEST_F(WorkerFault, ATextThatKillsTheEngineLeavesTheWindowTheTextAndTheNextSpeak) {
    // Found by the espeak-ng stress program: espeak-ng 1.51 smashes its stack on this.
    QString killer;
    for (int i = 0; i < 60; ++i)
        killer += QStringLiteral("з.");
    ASSERT_TRUE(start());
    auto* voices = child<QComboBox>("VoiceCB");
    const int english = voices->findText(QStringLiteral("English (Great Britain)"));
    ASSERT_GE(english, 0);
    voices->setCurrentIndex(english);
    emit voices->activated(english);
    const int worker = theWorker();
    mainText()->setPlainText(killer);
    const QString logBefore = logText();
    click("SpeakBtn");

    EXPECT_TRUE(waitIdle(20000));
    const QString added = logText().mid(logBefore.size());
    EXPECT_EQ(added.count(QStringLiteral("Speak Error: ")), 1) << added.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return workerState(worker) == 0; }, 10000))
        << "the worker survived";
    EXPECT_EQ(mainText()->toPlainText(), killer);
    EXPECT_TRUE(window->isVisible());
    expectSpeakWorks();
}

// Saves into target while the program's workers die (or hang) as soon as the file takes audio.
void WorkerFault::saveWithFault(const QString& target, const char* program, int signal) {
    dir.writeFile(QStringLiteral("keep.wav"), kExisting);
    mainText()->setPlainText(kLongText);
    boxes.shown.clear();
    const QString logBefore = logText();

    // The save blocks the window's thread until it ends, so the fault comes from another
    // thread as soon as the file being saved takes audio. The engine runs far
    // ahead of a slow (sanitized) file writer, so the worker is frozen first and then
    // given its fault, or it could have finished the whole text by then. With more than
    // one core the save has workers of its own beside the window's, and which of them
    // holds a piece the file still needs cannot be seen from here: all of them, once each
    // has started (one stopped in its start is waited for as a start, not as a hang).
    const int own = theWorker(program);
    const unsigned cores = std::thread::hardware_concurrency();
    const bool parallel = cores > 1;
    const std::size_t saveWorkers = parallel ? std::min(cores, 8u) : 1;
    std::atomic<bool> sent{false};
    std::thread killer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (savingFileSize(dir.path()) > 0) {
                auto workers = runningWorkers(program);
                if (parallel)
                    workers.erase(own);
                if (workers.size() >= saveWorkers &&
                    std::all_of(workers.begin(), workers.end(), workerHasSpoken)) {
                    for (int pid : workers)
                        stopWorker(pid);
                    if (signal != SIGSTOP) {
                        for (int pid : workers) {
                            ::kill(pid, signal);
                            ::kill(pid, SIGCONT);
                        }
                    }
                    sent = true;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    saveTo(target);
    killer.join();
    ASSERT_TRUE(sent) << "the save ended before the fault could be sent";

    EXPECT_FALSE(successBoxShown());
    const QString added = logText().mid(logBefore.size());
    EXPECT_EQ(added.count(QStringLiteral("Wave файлга саклашда хато утди: ")), 1)
        << added.toStdString();
    EXPECT_FALSE(added.contains(QStringLiteral("Speak Error: "))) << added.toStdString();
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), kExisting);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("keep.wav")})
        << "a temporary file was left behind";
    EXPECT_TRUE(waitIdle());
    // The save's other workers are ended with it.
    EXPECT_LE(runningWorkers("talvira-synth").size(), 1u);
    EXPECT_LE(runningWorkers("talvira-flite").size(), 1u);
    EXPECT_LE(runningWorkers("talvira-festival").size(), 1u);
    EXPECT_EQ(mainText()->toPlainText(), kLongText);
    expectSpeakWorks();
}

// Each engine's worker, with a voice of its own picked in the list (nullptr: the first).
struct Engine {
    const char* name;
    const char* program;
    const char* voice;
};
constexpr Engine kEngines[] = {
    {"espeak-ng", "talvira-synth", nullptr},
    {"Flite", "talvira-flite", "SLT (Flite, English America)"},
    // HTS, not a diphone voice: a diphone voice saves the whole text before the fault is sent.
    {"Festival", "talvira-festival", "SLT (Festival HTS, English America)"}};

TEST_F(WorkerFault, DyingOrHangingMidSaveKeepsTheOldFileAndGivesTheDeviceBack) {
    ASSERT_TRUE(start());
    const QString target = dir.filePath(QStringLiteral("keep.wav"));
    for (const Engine& engine : kEngines) {
        auto* voices = child<QComboBox>("VoiceCB");
        const int index = engine.voice ? voices->findText(QString::fromLatin1(engine.voice)) : 0;
        ASSERT_GE(index, 0) << engine.voice;
        voices->setCurrentIndex(index);
        emit voices->activated(index);
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(std::string(engine.name) + " " + fault.name);
            saveWithFault(target, engine.program, fault.signal);
        }
    }
}

} // namespace
} // namespace talvira::test
