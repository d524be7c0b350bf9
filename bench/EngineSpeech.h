#pragma once

// What the engine benchmarks (flite_speech, festival_speech) share: the window's Save to Wave
// against the engine's own program on the same text, both fsynced, and Speak to the first
// audible frame the null sink's own clock hears.

#include "BenchUtil.h"
#include "BenchWindow.h"
#include "SinkClockRecorder.h"
#include "platform/speech/voice/SpVoice.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bench {

// The engine's own program saving textPath into path, fsynced; its time in ms.
inline double saveWithProgram(const QString& program, const QStringList& arguments,
                              const QString& path) {
    QFile::remove(path);
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(program, arguments);
    flushFileAndFolder(path);
    return msSince(timer);
}

// The window's Save to Wave into path, from choosing the command to its return (the dialog
// answered by script); ends the benchmark when the save failed.
inline double saveWithWindow(Window& window, const QString& path) {
    QFile::remove(path);
    const int boxesBefore = window.boxes.shown;
    QElapsedTimer timer;
    timer.start();
    window.files.paths.push_back(path);
    window.find<QAction>("menuFileSaveToWave")->trigger();
    const double ms = msSince(timer);
    if (window.boxes.shown == boxesBefore || !QFile::exists(path)) {
        std::fprintf(stderr, "the window's save failed: %s\n", qPrintable(window.boxes.last));
        std::exit(1);
    }
    QCoreApplication::processEvents();
    return ms;
}

// Chooses the voice in VoiceCB as the user does; false when the list has no such voice.
inline bool chooseVoice(Window& window, const QString& description) {
    auto* box = window.find<QComboBox>("VoiceCB");
    const int index = box->findText(description);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    emit box->activated(index);
    return true;
}

// Writes text into textPath for the engine's program and into the window's main box.
inline void giveText(Window& window, const QString& text, const QString& textPath) {
    QFile f(textPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
        std::exit(1);
    f.close();
    window.find<QPlainTextEdit>("MainTxtBox")->setPlainText(text);
}

// From quiet (the sink has played silence for a fifth of a second), Speak text and the time to
// the first audible frame heard, in ms; -1 when none was. With stop, the speech is stopped once
// it is heard.
inline double firstSound(talvira::SpVoice& voice, const SinkClockRecorder& rec, const QString& text,
                         bool stop = false) {
    using Clock = std::chrono::steady_clock;
    constexpr int kLoud = 64;
    (void)waitUntil([&] { return rec.lastLoud(rec.frameCount() - rec.rate() / 5, kLoud) < 0; },
                    4000);
    bool ended = false;
    int stream = -1;
    const auto connection = QObject::connect(&voice, &talvira::SpVoice::streamEnded, &voice,
                                             [&](int n, qint64) { ended = ended || n == stream; });
    const auto t0 = Clock::now();
    stream = voice.Speak(text, talvira::SpVoice::kAsync);
    const std::int64_t from = rec.frameHeardAt(t0);
    if (stop) {
        (void)waitUntil([&] { return ended || rec.firstLoud(from, kLoud) >= 0; }, 10000);
        (void)waitUntil([] { return false; }, 100);
        voice.Speak(std::nullopt, talvira::SpVoice::kPurgeBeforeSpeak);
    }
    (void)waitUntil([&] { return ended; }, 30000);
    (void)waitUntil([] { return false; }, 100);
    QObject::disconnect(connection);
    const std::int64_t first = rec.firstLoud(from, kLoud);
    return first < 0 ? -1
                     : std::chrono::duration<double, std::milli>(rec.heardAt(first) - t0).count();
}

} // namespace bench
