// How closely the voice follows the device: Speak to the first frame played, purge to silence
// on the device, and each Word and Viseme event's release against the moment its audio is
// heard on the null sink's monitor. Runs its own PulseAudio server.

#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "WavFiles.h"
#include "platform/speech/SpVoice.h"
#include "platform/speech/SpeechStreams.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace talvira;
using Clock = std::chrono::steady_clock;

namespace {

// Waits delivering events as they come (QTest::qWaitFor looks only every 10 ms).
template <typename Predicate>
bool waitUntil(Predicate predicate, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(5);
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size())))];
}

struct Timed {
    int stream;
    qint64 pos;
    Clock::time_point at;
};

const QString kLong = QStringLiteral(
    "A workbench is judged by how exactly it follows the user and the audio. The highlighted "
    "word and the mouth must match the sound, and stop must be silent at once. This paragraph "
    "goes on for a while so that there is enough speech to measure, with short words and long "
    "ones, numbers like 1234 and 56, and the ordinary rhythm of a sentence read aloud. ");

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::PulseServer::ensure();
    test::MonitorRecorder monitor;
    SpVoice voice;

    std::vector<Timed> starts, ends, marks;
    auto listen = [&](SpVoice& v) {
        QObject::connect(&v, &SpVoice::streamStarted, &v,
                         [&](int n, qint64 p) { starts.push_back({n, p, Clock::now()}); });
        QObject::connect(&v, &SpVoice::streamEnded, &v,
                         [&](int n, qint64 p) { ends.push_back({n, p, Clock::now()}); });
        QObject::connect(&v, &SpVoice::wordReached, &v,
                         [&](int n, qint64 p, int, int) { marks.push_back({n, p, Clock::now()}); });
        QObject::connect(&v, &SpVoice::visemeReached, &v,
                         [&](int n, qint64 p, int, int, int, int) {
                             marks.push_back({n, p, Clock::now()});
                         });
    };
    listen(voice);
    auto ended = [&](int stream) {
        return std::any_of(ends.begin(), ends.end(), [&](const Timed& t) { return t.stream == stream; });
    };

    // (b) Speak to the first frame played (the device clock's StartStream).
    voice.Speak(QStringLiteral("Warm up."), SpVoice::kAsync);
    voice.WaitUntilDone(-1);
    (void)waitUntil([&] { return !ends.empty(); }, 10000);
    std::vector<double> firstFrame, firstSound;
    for (int i = 0; i < 10; ++i) {
        const std::int64_t from = monitor.sampleCount();
        const auto t0 = Clock::now();
        const int stream = voice.Speak(QStringLiteral("Hello there."), SpVoice::kAsync);
        (void)waitUntil([&] { return !starts.empty() && starts.back().stream == stream; }, 5000);
        firstFrame.push_back(ms(starts.back().at - t0));
        (void)waitUntil([&] { return ended(stream); }, 10000);
        const std::int64_t sound = monitor.firstSoundAt(from);
        if (sound >= 0)
            firstSound.push_back(ms(monitor.timeOfSample(sound) - t0));
        (void)monitor.waitForSilence(100, 2000);
    }
    std::printf("speak-to-first-frame: %.1f ms (goal <= 30, median of 10, device clock)\n",
                percentile(firstFrame, 0.5));
    std::printf("speak-to-first-sound-on-monitor: %.1f ms (info: adds espeak-ng's leading silence)\n",
                percentile(firstSound, 0.5));

    // (c) Purge to silence on the device.
    std::vector<double> purgeCall, purgeSilent;
    for (int i = 0; i < 8; ++i) {
        const int stream = voice.Speak(kLong, SpVoice::kAsync);
        (void)monitor.waitForSound();
        (void)monitor.waitForMoreMs(600 + 37 * i);
        const auto t0 = Clock::now();
        const std::int64_t at = monitor.sampleCount();
        voice.Speak(std::nullopt, SpVoice::kPurgeBeforeSpeak);
        purgeCall.push_back(ms(Clock::now() - t0));
        (void)waitUntil([&] { return ended(stream); }, 5000);
        (void)monitor.waitForSilence(300, 3000);
        const std::int64_t last = monitor.lastSoundEnd(std::max<std::int64_t>(0, at - 2205));
        if (last >= 0)
            purgeSilent.push_back(std::max(0.0, ms(monitor.timeOfSample(last) - t0)));
    }
    std::printf("purge-to-device-silent: %.1f ms (goal <= 25, median of 8, heard on the monitor)\n",
                percentile(purgeSilent, 0.5));
    std::printf("purge-call: %.1f ms (info: Speak with purge returning)\n", percentile(purgeCall, 0.5));

    // (d) Word and Viseme release against the moment their audio is heard. The stream's own
    // first sound (from a file rendering of the same text) aligns stream bytes with the monitor;
    // both renderings are the first synthesis of a fresh worker, so their audio is the same.
    QTemporaryDir dir;
    QString text;
    for (int i = 0; i < 4; ++i)
        text += kLong;
    {
        SpVoice renderer;
        auto file = std::make_shared<SpFileStream>();
        file->Open(dir.filePath(QStringLiteral("ref.wav")), 3, false);
        renderer.setAudioOutputStream(file);
        renderer.Speak(text, SpVoice::kAsync);
        renderer.WaitUntilDone(-1);
        renderer.setAudioOutputStream(nullptr);
        file->Close();
    }
    SpVoice heard;
    listen(heard);
    const auto reference = test::readWavSamples(dir.filePath(QStringLiteral("ref.wav")));
    // The first sample clearly above the noise floor, in the file and on the monitor.
    auto firstLoud = [](const std::vector<std::int16_t>& v) -> std::int64_t {
        for (size_t i = 0; i < v.size(); ++i)
            if (std::abs(int(v[i])) > 500)
                return std::int64_t(i);
        return -1;
    };
    const std::int64_t leading = std::max<std::int64_t>(0, firstLoud(reference));
    QCoreApplication::processEvents();
    (void)monitor.waitForSilence(100, 2000);
    marks.clear();
    ends.clear(); // stream numbers count anew in the fresh voice
    const std::int64_t from = monitor.sampleCount();
    const int stream = heard.Speak(text, SpVoice::kAsync);
    (void)waitUntil([&] { return ended(stream); }, 120000);
    const std::int64_t coarse = monitor.firstSoundAt(from);
    std::int64_t first = -1;
    if (coarse >= 0) {
        const std::int64_t start = std::max(from, coarse - 441);
        const std::int64_t loud = firstLoud(monitor.samples(start, coarse + 2205));
        first = loud < 0 ? coarse : start + loud;
    }
    std::vector<double> lags;
    if (first >= 0) {
        const auto heardFirst = monitor.timeOfSample(first);
        for (const Timed& m : marks) {
            if (m.stream != stream)
                continue;
            const double frame = double(m.pos) / 2.0; // 22 kHz 16-bit mono
            const auto heard = heardFirst + std::chrono::microseconds(std::int64_t(
                                                (frame - double(leading)) * 1e6 / 22050.0));
            lags.push_back(ms(m.at - heard));
        }
    }
    if (first >= 0) {
        const std::int64_t last = monitor.lastSoundEnd(first);
        const std::int64_t refLast = [&] {
            for (std::int64_t i = std::int64_t(reference.size()) - 1; i >= 0; --i)
                if (std::abs(int(reference[size_t(i)])) > 500)
                    return i;
            return std::int64_t(0);
        }();
        std::printf("stream-heard-length-vs-audio: %.1f ms (info: positive means gaps in playback)\n",
                    double(last - first - (refLast - leading)) * 1000.0 / 22050.0);
    }
    std::printf("event-lag-median: %.1f ms (goal <= 5, %zu Word and Viseme events)\n",
                percentile(lags, 0.5), lags.size());
    std::printf("event-lag-p99: %.1f ms (goal <= 15)\n", percentile(lags, 0.99));
    std::printf("event-lag-p1: %.1f ms (info: negative is released before heard)\n",
                percentile(lags, 0.01));
    return 0;
}
