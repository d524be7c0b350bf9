// Memory while speaking a 1 MB text to the device, against the idle voice: synthesis runs only
// a short way ahead of playback, so the window's process stays flat however long the text.

#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "SpVoice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace talvira;

namespace {

// VmRSS of a process in KiB, from /proc.
long rssKiB(const QString& pid = QStringLiteral("self")) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

void pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(5);
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::PulseServer::ensure();
    test::MonitorRecorder monitor;
    SpVoice voice;
    int words = 0;
    QObject::connect(&voice, &SpVoice::wordReached, &voice, [&](int, qint64, int, int) { ++words; });

    const QString sentence = QStringLiteral(
        "Every evening the old clock in the hall struck nine and the house went quiet again. ");
    QString text;
    while (text.size() < 1024 * 1024)
        text += sentence;
    voice.Speak(QStringLiteral("Warm up."), SpVoice::kAsync);
    voice.WaitUntilDone(-1);
    pump(300);
    const long idle = rssKiB();
    const QString worker = QString::number(voice.workerProcessId());
    const long workerIdle = rssKiB(worker);

    voice.Speak(text, SpVoice::kAsync | SpVoice::kIsNotXML);
    long peak = idle, workerPeak = workerIdle;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        pump(20);
        peak = std::max(peak, rssKiB());
        workerPeak = std::max(workerPeak, rssKiB(worker));
    }
    voice.Speak(std::nullopt, SpVoice::kPurgeBeforeSpeak);
    pump(200);
    std::printf("speak-1mb-rss-over-idle: %.1f MB (goal <= 20; idle %.1f MB, %d words heard in 10 s)\n",
                (peak - idle) / 1024.0, idle / 1024.0, words);
    std::printf("speak-1mb-worker-rss-over-idle: %.1f MB (info: the synthesis process)\n",
                (workerPeak - workerIdle) / 1024.0);
    return 0;
}
