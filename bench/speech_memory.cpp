// Memory of the window, as a system monitor adds it up where it says so: the window's process
// and its workers, with the copies they speak each request in.
//   speak: a 1 MB text opened with File > Open (the dialog answered by a script), spoken with
//     the Speak button and the default flags (then with XML unchecked); the window process's
//     peak VmRSS over 15 s of speech against the RSS once the text was loaded.
//   save: five saves of a 200,000-word text with File > Save to Wave (default flags) in one
//     window; for each, the peak of all the program's processes (sampled every 5 ms) over the
//     idle window holding the text, in PSS (shared pages counted once) and in RSS, and what is
//     still held once the save is done; then what is held once the idle workers have ended.
//   paste: a 10 MB text pasted over the main box's text five times (Ctrl+A, Ctrl+V), a word
//     typed after each; the window's memory over the idle window after each.
// Each case runs in a fresh process of its own.
//   speech_memory                      every case
//   speech_memory --child xml|plain|save|paste   one case
// Starts its own sound server with a null sink, as the tests do.

#include "BenchUtil.h"
#include "BenchWindow.h"
#include "MonitorRecorder.h"
#include "ProcessMemory.h"
#include "PulseServer.h"
#include "platform/speech/voice/SpVoice.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace talvira;
using bench::rssKiB;

namespace {

void pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(5);
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QString writeOneMegabyte(const QTemporaryDir& dir) {
    const QByteArray sentence =
        "Every evening the old clock in the hall struck nine and the house went quiet again. ";
    // A book's shape: paragraphs of five sentences, one a line.
    QByteArray text;
    for (int i = 1; text.size() < 1024 * 1024; ++i)
        text += sentence + (i % 5 == 0 ? "\n" : "");
    const QString path = dir.filePath(QStringLiteral("book.txt"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return {};
    return path;
}

double mb(long kib) {
    return double(kib) / 1024.0;
}

// What the window's process has allocated and not freed, in every thread's heap: beside its
// RSS it tells memory held from memory freed but not yet handed back.
double heapInUseMb() {
    const struct mallinfo2 info = ::mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The save and the paste play nothing, so no recorder keeps the sink awake: one in this
// process keeps every sample it hears, some 44 KB a second that would count as the window's.
int runSaves() {
    test::PulseServer::ensure();
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("speech_memory-XXXXXX")));
    bench::Window window;
    if (!window.start())
        return 1;
    // A book's shape, a paragraph every five sentences: a single line of a million characters
    // would have the box lay all of it out whenever the highlighted word moves.
    QStringList sentences = bench::wordsOfText(200000).split(QStringLiteral(". "));
    for (qsizetype i = 4; i < sentences.size(); i += 5)
        sentences[i] += u'\n';
    window.find<QPlainTextEdit>("MainTxtBox")->setPlainText(sentences.join(QStringLiteral(". ")));
    pump(1000);
    const bench::Memory idle = bench::memoryNow(true);
    const double idleHeap = heapInUseMb();
    std::printf("save-200000-idle: %.1f MB (info: the window holding the text, with its worker; "
                "RSS; PSS %.1f MB; the window's process %.1f MB RSS, %.1f MB PSS, its heap in "
                "use %.1f MB)\n",
                mb(idle.allKb), mb(idle.allPssKb), mb(idle.selfKb), mb(idle.selfPssKb), idleHeap);
    const QString path = dir.filePath(QStringLiteral("book.wav"));
    for (int save = 1; save <= 5; ++save) {
        QFile::remove(path);
        const int boxes = window.boxes.shown;
        bench::MemorySampler sampler(true);
        std::atomic<bool> saving{true};
        std::atomic<double> peakHeap{0};
        std::thread heapSampler([&] {
            while (saving) {
                peakHeap = std::max(peakHeap.load(), heapInUseMb());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        window.runFileCommand("menuFileSaveToWave", path);
        sampler.stop();
        saving = false;
        heapSampler.join();
        if (window.boxes.shown == boxes || !QFile::exists(path)) {
            std::fprintf(stderr, "save %d failed\n", save);
            return 1;
        }
        pump(300);
        const bench::Memory after = bench::memoryNow(true);
        // PSS first: the libraries the workers share, and the pages a copy shares with its
        // worker, counted once, what the save costs the machine. RSS counts them once in
        // each process.
        std::printf("save-200000-peak-pss-%d: %.1f MB (goal <= 50 over idle, the same on every "
                    "save; all the program's processes, over idle; the window's process %.1f, "
                    "its heap in use at most %.1f over idle)\n",
                    save, mb(sampler.peakAllPssKb() - idle.allPssKb),
                    mb(sampler.peakSelfPssKb() - idle.selfPssKb), peakHeap.load() - idleHeap);
        std::printf("save-200000-peak-rss-%d: %.1f MB (info: the same in RSS, over idle; the "
                    "window's process %.1f)\n",
                    save, mb(sampler.peakAllKb() - idle.allKb),
                    mb(sampler.peakSelfKb() - idle.selfKb));
        std::printf("save-200000-held-%d: %.1f MB (info: PSS over idle after the save, the spare "
                    "workers kept for the next one with it; RSS %.1f; the window's process %.1f "
                    "RSS, its heap in use %.1f over idle)\n",
                    save, mb(after.allPssKb - idle.allPssKb), mb(after.allKb - idle.allKb),
                    mb(after.selfKb - idle.selfKb), heapInUseMb() - idleHeap);
        std::fflush(stdout);
    }
    // The save's spare workers end on their own after 30 s idle.
    pump(32000);
    const bench::Memory rested = bench::memoryNow(true);
    std::printf("save-200000-held-after-rest: %.1f MB (goal about 0; PSS over idle, 32 s after "
                "the fifth save; RSS %.1f; the window's process %.1f RSS, its heap in use %.1f "
                "over idle)\n",
                mb(rested.allPssKb - idle.allPssKb), mb(rested.allKb - idle.allKb),
                mb(rested.selfKb - idle.selfKb), heapInUseMb() - idleHeap);
    return 0;
}

// Sends a key chord to the focused main box as a user's keyboard does.
void press(QWidget* box, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(box, key, modifiers);
}

int runPastes() {
    test::PulseServer::ensure();
    bench::Window window;
    if (!window.start())
        return 1;
    auto* box = window.find<QPlainTextEdit>("MainTxtBox");
    box->setFocus();
    pump(500);
    const long idle = bench::memoryNow().allKb;
    // About 10 MB of prose, a paragraph every five sentences.
    const QString sentence = QStringLiteral(
        "Every evening the old clock in the hall struck nine and the house went quiet again. ");
    QString text;
    for (int i = 1; text.size() < 10 * 1024 * 1024; ++i)
        text += sentence + (i % 5 == 0 ? QStringLiteral("\n") : QString());
    long first = 0;
    for (int paste = 1; paste <= 5; ++paste) {
        // Each paste a little different, as a user's would be.
        QGuiApplication::clipboard()->setText(text + QString::number(paste));
        press(box, Qt::Key_A, Qt::ControlModifier);
        press(box, Qt::Key_V, Qt::ControlModifier);
        for (const Qt::Key key : {Qt::Key_W, Qt::Key_O, Qt::Key_R, Qt::Key_D})
            press(box, key);
        pump(500);
        const long now = bench::memoryNow().allKb;
        if (paste == 1)
            first = now;
        std::printf("paste-10mb-rss-%d: %.1f MB (goal: the same after every paste; over the idle "
                    "window; %.1f over the first paste's)\n",
                    paste, mb(now - idle), mb(now - first));
        std::fflush(stdout);
    }
    if (!box->toPlainText().endsWith(QStringLiteral("5word"))) {
        std::fprintf(stderr, "the pasted text is not in the box\n");
        return 1;
    }
    return 0;
}

int runCase(const std::string& mode) {
    if (mode == "save")
        return runSaves();
    if (mode == "paste")
        return runPastes();
    test::PulseServer::ensure();
    test::MonitorRecorder monitor;
    QTemporaryDir dir;
    const QString path = writeOneMegabyte(dir);
    bench::Window window;
    if (path.isEmpty() || !window.start())
        return 1;
    if (mode == "plain")
        window.find<QCheckBox>("chkSpFlagIsXML")->click();
    pump(500);
    const long idle = rssKiB();
    window.runFileCommand("menuFileOpenText", path);
    pump(500);
    const long loaded = rssKiB();
    const QString worker = QString::number(window.main->voice()->workerProcessId());
    const long workerIdle = rssKiB(worker);

    window.find<QPushButton>("SpeakBtn")->click();
    long peak = loaded, workerPeak = workerIdle;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        pump(20);
        peak = std::max(peak, rssKiB());
        workerPeak = std::max(workerPeak, rssKiB(worker));
    }
    window.find<QPushButton>("StopBtn")->click();
    pump(200);
    const char* flags = mode == "plain" ? "xml-off" : "default-flags";
    std::printf("speak-1mb-%s-rss-over-loaded: %.1f MB (goal <= 20; over idle %.1f MB, peak %.1f "
                "MB)\n",
                flags, (peak - loaded) / 1024.0, (peak - idle) / 1024.0, peak / 1024.0);
    std::printf("speak-1mb-%s-worker-rss-over-idle: %.1f MB (info: the synthesis process)\n", flags,
                (workerPeak - workerIdle) / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 2 && std::string(argv[1]) == "--child") {
        QApplication app(argc, argv);
        return runCase(argv[2]);
    }
    QCoreApplication app(argc, argv);
    int status = 0;
    for (const char* mode : {"xml", "plain", "save", "paste"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), QString::fromLatin1(mode)});
        if (!child.waitForFinished(600000) || child.exitCode() != 0)
            status = 1;
    }
    return status;
}
