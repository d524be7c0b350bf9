// Memory of the window speaking a 1 MB text to the device: the text is opened with File > Open
// (the dialog answered by a script), spoken with the Speak button and the default flags, and the
// window process's peak VmRSS over 15 s of speech is set against the RSS once the text was
// loaded (and against the idle window). Each case runs in a fresh process of its own.
//   speech_memory             both cases: default flags (XML on), then XML unchecked
//   speech_memory --child xml|plain   one case
// Starts its own sound server with a null sink, as the tests do.

#include "BenchUtil.h"
#include "BenchWindow.h"
#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "platform/speech/SpVoice.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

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

int runCase(const std::string& mode) {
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
    for (const char* mode : {"xml", "plain"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), QString::fromLatin1(mode)});
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            status = 1;
    }
    return status;
}
