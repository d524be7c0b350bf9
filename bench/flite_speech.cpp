// A Flite voice through the window, against the `flite` program on the same text and voice.
//   flite-save-ratio-N: the window's Save to Wave command with SLT chosen in VoiceCB (scripted
//     dialog, default flags, events handed out as the window does), from choosing the command
//     to its return, against `flite -voice slt -f text -o out.wav`; both files fsynced, runs
//     alternate, at 2,000 and 5,000 words (3 runs each).
//   flite-speak-to-first-sound: Speak with SLT to the first audible frame heard by the null
//     sink's own clock (20 runs, as speech_timing measures espeak-ng's), above the recorder's
//     own zero (recorder-zero, a stamped sound of its own: StampedSound.h) and as recorded;
//     -200-words: the same for a text of 200 words in sentences of 17, stopped once heard.
//   flite_speech [WORDS...]   the text sizes (default 2000 5000)
// Runs its own PulseAudio server.

#include "BenchUtil.h"
#include "BenchWindow.h"
#include "PulseServer.h"
#include "SinkClockRecorder.h"
#include "StampedSound.h"
#include "platform/speech/voice/SpVoice.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace talvira;
using bench::flushFileAndFolder;
using bench::median;
using bench::msSince;
using bench::percentile;
using bench::waitUntil;
using bench::wordCounts;
using bench::wordsOfText;
using Clock = std::chrono::steady_clock;

namespace {

const QString kSlt = QStringLiteral("SLT (Flite, English America)");

double saveWithFlite(const QString& textPath, const QString& path) {
    QFile::remove(path);
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("flite"),
                      {QStringLiteral("-voice"), QStringLiteral("slt"), QStringLiteral("-f"),
                       textPath, QStringLiteral("-o"), path});
    flushFileAndFolder(path);
    return msSince(timer);
}

double saveWithWindow(bench::Window& window, const QString& path) {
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

// Chooses the voice in VoiceCB as the user does.
void chooseVoice(bench::Window& window, const QString& description) {
    auto* box = window.find<QComboBox>("VoiceCB");
    const int index = box->findText(description);
    if (index < 0) {
        std::fprintf(stderr, "VoiceCB has no %s\n", qPrintable(description));
        std::exit(1);
    }
    box->setCurrentIndex(index);
    emit box->activated(index);
}

void benchSave(bench::Window& window, const QDir& dir, int words) {
    const QString text = wordsOfText(words);
    const QString textPath = dir.filePath(QStringLiteral("text.txt"));
    QFile f(textPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
        std::exit(1);
    f.close();
    window.find<QPlainTextEdit>("MainTxtBox")->setPlainText(text);
    std::vector<double> ours, theirs;
    for (int i = 0; i < 3; ++i) {
        theirs.push_back(saveWithFlite(textPath, dir.filePath(QStringLiteral("f.wav"))));
        ours.push_back(saveWithWindow(window, dir.filePath(QStringLiteral("w.wav"))));
    }
    std::printf("flite-save-ratio-%d: %.2f ratio (goal <= 1.05; window %.0f ms, flite -o %.0f ms, "
                "median of 3 alternated, both fsynced)\n",
                words, median(ours) / median(theirs), median(ours), median(theirs));
    std::fflush(stdout);
}

// Speaks text with SLT from quiet 20 times and prints the time to the first audible frame
// heard. With stop, the speech is stopped once it is heard.
void benchFirstSound(SpVoice& voice, bench::SinkClockRecorder& rec, const QString& text, bool stop,
                     const char* label, double zero) {
    constexpr int kLoud = 64;
    std::vector<int> ended;
    const auto connection = QObject::connect(&voice, &SpVoice::streamEnded, &voice,
                                             [&](int n, qint64) { ended.push_back(n); });
    const auto done = [&](int stream) {
        return std::find(ended.begin(), ended.end(), stream) != ended.end();
    };
    std::vector<double> sound;
    int silent = 0;
    for (int i = 0; i < 20; ++i) {
        // From quiet: the sink has played silence for a fifth of a second.
        (void)waitUntil([&] { return rec.lastLoud(rec.frameCount() - rec.rate() / 5, kLoud) < 0; },
                        4000);
        const auto t0 = Clock::now();
        const int stream = voice.Speak(text, SpVoice::kAsync);
        const std::int64_t from = rec.frameHeardAt(t0);
        if (stop) {
            (void)waitUntil([&] { return done(stream) || rec.firstLoud(from, kLoud) >= 0; }, 10000);
            (void)waitUntil([] { return false; }, 100);
            voice.Speak(std::nullopt, SpVoice::kPurgeBeforeSpeak);
        }
        (void)waitUntil([&] { return done(stream); }, 10000);
        (void)waitUntil([] { return false; }, 100);
        const std::int64_t first = rec.firstLoud(rec.frameHeardAt(t0), kLoud);
        if (first < 0)
            ++silent;
        else
            sound.push_back(
                std::chrono::duration<double, std::milli>(rec.heardAt(first) - t0).count());
    }
    QObject::disconnect(connection);
    std::printf("%s: %.1f ms (goal <= 10, the first audible frame heard, above the recorder's "
                "zero; as recorded %.1f, p1 %.1f, p99 %.1f, %zu measured; zero %.1f)\n",
                label, percentile(sound, 0.5) - zero, percentile(sound, 0.5),
                percentile(sound, 0.01), percentile(sound, 0.99), sound.size(), zero);
    if (silent > 0)
        std::printf("%s-without-sound: %d runs (goal 0)\n", label, silent);
    std::fflush(stdout);
}

void benchFirstSounds() {
    bench::SinkClockRecorder rec(test::PulseServer::kMonitorName);
    SpVoice voice;
    for (const auto& token : voice.GetVoices())
        if (token->GetDescription() == kSlt)
            voice.setVoice(token);
    bool warm = false;
    const auto connection =
        QObject::connect(&voice, &SpVoice::streamEnded, &voice, [&](int, qint64) { warm = true; });
    voice.Speak(QStringLiteral("Warm up."), SpVoice::kAsync);
    (void)waitUntil([&] { return warm; }, 10000);
    QObject::disconnect(connection);
    const std::vector<double> offsets = bench::recorderOffsets(rec, 64);
    const double zero = offsets.empty() ? 0.0 : percentile(offsets, 0.5);
    std::printf("recorder-zero: %.1f ms (info: a stamped sound heard minus when it was due, taken "
                "off the figures below; %zu of 20 heard)\n",
                zero, offsets.size());
    benchFirstSound(voice, rec, QStringLiteral("Hello there."), false, "flite-speak-to-first-sound",
                    zero);
    // Flite works out a whole sentence before its first sound: a text of 17-word sentences.
    benchFirstSound(voice, rec, wordsOfText(200), true, "flite-speak-to-first-sound-200-words",
                    zero);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::PulseServer::ensure();
    const std::vector<int> sizes = wordCounts(argc, argv, {2000, 5000});
    benchFirstSounds();
    // On disk beside the build, not in a memory-backed /tmp: both sides flush to the same device.
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("flite_speech-XXXXXX")));
    const QDir folder(dir.path());
    bench::Window window;
    if (!window.start()) {
        std::fprintf(stderr, "the window did not start\n");
        return 1;
    }
    chooseVoice(window, kSlt);
    for (int words : sizes)
        benchSave(window, folder, words);
    return 0;
}
