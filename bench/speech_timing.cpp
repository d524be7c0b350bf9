// How closely the voice follows the device, timed against the sound as the null sink plays it:
// a libpulse recorder of the sink's monitor places every recorded frame at the moment it was
// heard, by the stream's latency per chunk on the sink's own clock (SinkClockRecorder.h).
//   the recorder's zero: a loud block written at a stamped moment into a playback stream of
//     this program's own, against when the recorder hears it (StampedSound.h, 20 runs); each
//     latency below is given as recorded and above that zero
//   first sound after Speak: the window's SpeakBtn pressed with the mouse (QTest::mouseClick,
//     the window's default flags, "Hello there." in the box) to the first audible frame heard
//     (20 runs)
//   silence after Stop: the window's StopBtn pressed to the end of the last audible frame (12
//     runs, Stop at varied moments; negative when it fell in a pause)
//   the same two with a Flite voice (SLT chosen in VoiceCB, already loaded by a first Speak):
//     flite-speak-to-first-sound, flite-stop-to-silence
//   Word and Viseme release minus heard: each event's signal on the window's thread against
//     the moment its stream position is heard (the stream aligned to the recording by its
//     first loud frame, against a file rendering of the same text), about 100 s of speech;
//     with espeak-ng's default voice, then (-flite-slt, -festival-kal, -festival-slt-hts)
//     Flite's SLT, Festival's Kal and Festival's SLT
// Medians with p1 and p99; nothing clamped and no run left out. Runs its own PulseAudio server.

#include "BenchUtil.h"
#include "BenchWindow.h"
#include "EngineSpeech.h"
#include "PulseServer.h"
#include "SinkClockRecorder.h"
#include "StampedSound.h"
#include "WavFiles.h"
#include "platform/speech/output/SpeechStreams.h"
#include "platform/speech/voice/SpVoice.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace talvira;
using bench::percentile;
using bench::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLoud = 64;       // about -54 dBFS: a null sink's silence is exact zeros
constexpr int kAlignLoud = 500; // where a stream and its file rendering are lined up

void pump(int ms) {
    (void)waitUntil([] { return false; }, ms);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void printFigure(const char* name, const std::vector<double>& v, const char* goal) {
    std::printf("%s: %.1f ms (goal %s; p1 %.1f, p99 %.1f, %zu measured)\n", name,
                percentile(v, 0.5), goal, percentile(v, 0.01), percentile(v, 0.99), v.size());
    std::fflush(stdout);
}

// A latency heard by the recorder, above its measured zero and as recorded.
void printHeard(const char* name, const std::vector<double>& raw, double zero, const char* goal) {
    std::printf("%s: %.1f ms (goal %s, above the recorder's zero; as recorded %.1f, p1 %.1f, p99 "
                "%.1f, %zu measured; zero %.1f)\n",
                name, percentile(raw, 0.5) - zero, goal, percentile(raw, 0.5),
                percentile(raw, 0.01), percentile(raw, 0.99), raw.size(), zero);
    std::fflush(stdout);
}

struct Timed {
    int stream;
    qint64 pos;
    Clock::time_point at;
    bool word = false;
    int duration = 0; // a viseme's, in ms
};

const QString kLong = QStringLiteral(
    "A workbench is judged by how exactly it follows the user and the audio. The highlighted "
    "word and the mouth must match the sound, and stop must be silent at once. This paragraph "
    "goes on for a while so that there is enough speech to measure, with short words and long "
    "ones, numbers like 1234 and 56, and the ordinary rhythm of a sentence read aloud. ");

struct Listener {
    std::vector<Timed> starts, ends, marks;
    void listen(SpVoice& v) {
        QObject::connect(&v, &SpVoice::streamStarted, &v, [this](int n, qint64 p) {
            starts.push_back({n, p, Clock::now()});
        });
        QObject::connect(&v, &SpVoice::streamEnded, &v, [this](int n, qint64 p) {
            ends.push_back({n, p, Clock::now()});
        });
        QObject::connect(&v, &SpVoice::wordReached, &v, [this](int n, qint64 p, int, int) {
            marks.push_back({n, p, Clock::now(), true});
        });
        QObject::connect(&v, &SpVoice::visemeReached, &v,
                         [this](int n, qint64 p, int duration, int, int, int) {
                             marks.push_back({n, p, Clock::now(), false, duration});
                         });
    }
    bool ended(int stream) const {
        return std::any_of(ends.begin(), ends.end(),
                           [&](const Timed& t) { return t.stream == stream; });
    }
};

// Waits until the sink has played silence for a while, so the next run starts from quiet.
void settle(const bench::SinkClockRecorder& rec) {
    for (int i = 0; i < 200; ++i) {
        pump(20);
        const std::int64_t n = rec.frameCount();
        if (rec.lastLoud(n - rec.rate() / 5, kLoud) < 0)
            return;
    }
}

// When the recorder hears a sound against when it was due: its own zero, the median of 20.
double recorderZero(const bench::SinkClockRecorder& rec) {
    const std::vector<double> offsets = bench::recorderOffsets(rec, kLoud);
    printFigure("recorder-zero", offsets,
                "info: a stamped sound heard minus when it was due; taken off the figures below");
    if (offsets.size() < 20)
        std::printf("recorder-zero-unheard: %zu runs (goal 0)\n", 20 - offsets.size());
    return offsets.empty() ? 0.0 : percentile(offsets, 0.5);
}

void press(bench::Window& window, const char* button) {
    QTest::mouseClick(window.find<QPushButton>(button), Qt::LeftButton);
}

// Chooses the voice in VoiceCB as the user does, and speaks once with it so that its data is
// loaded; false when the list has no such voice.
bool chooseVoice(bench::Window& window, Listener& l, const QString& description) {
    if (!bench::chooseVoice(window, description))
        return false;
    window.find<QPlainTextEdit>("MainTxtBox")->setPlainText(QStringLiteral("Warm up."));
    const std::size_t endsBefore = l.ends.size();
    press(window, "SpeakBtn");
    (void)waitUntil([&] { return l.ends.size() > endsBefore; }, 10000);
    return true;
}

void firstSoundAfterSpeak(bench::Window& window, Listener& l, const bench::SinkClockRecorder& rec,
                          double zero, const char* label, const char* goal) {
    std::vector<double> sound, signal;
    int silentRuns = 0;
    window.find<QPlainTextEdit>("MainTxtBox")->setPlainText(QStringLiteral("Hello there."));
    for (int i = 0; i < 20; ++i) {
        settle(rec);
        const std::size_t endsBefore = l.ends.size();
        const auto t0 = Clock::now();
        press(window, "SpeakBtn");
        (void)waitUntil([&] { return l.ends.size() > endsBefore; }, 10000);
        const int stream = l.ends.empty() ? -1 : l.ends.back().stream;
        pump(100);
        const std::int64_t first = rec.firstLoud(rec.frameHeardAt(t0), kLoud);
        if (first < 0)
            ++silentRuns;
        else
            sound.push_back(ms(rec.heardAt(first) - t0));
        for (const Timed& s : l.starts)
            if (s.stream == stream)
                signal.push_back(ms(s.at - t0));
    }
    const std::string name = std::string(label) + "speak-to-first-sound";
    printHeard(name.c_str(), sound, zero, goal);
    if (silentRuns > 0)
        std::printf("%sspeak-without-sound: %d runs (goal 0)\n", label, silentRuns);
    printFigure((std::string(label) + "speak-to-startstream").c_str(), signal,
                "info: the StartStream signal");
}

void silenceAfterStop(bench::Window& window, Listener& l, const bench::SinkClockRecorder& rec,
                      double zero, const char* label) {
    std::vector<double> silent;
    window.find<QPlainTextEdit>("MainTxtBox")->setPlainText(kLong);
    for (int i = 0; i < 12; ++i) {
        settle(rec);
        const std::int64_t from = rec.frameCount();
        const std::size_t endsBefore = l.ends.size();
        press(window, "SpeakBtn");
        (void)waitUntil([&] { return rec.firstLoud(from, kLoud) >= 0; }, 5000);
        pump(600 + 37 * i);
        const auto t0 = Clock::now();
        press(window, "StopBtn");
        (void)waitUntil([&] { return l.ends.size() > endsBefore; }, 5000);
        pump(300);
        const std::int64_t last = rec.lastLoud(from, kLoud);
        silent.push_back(ms(rec.heardAt(last + 1) - t0));
    }
    printHeard((std::string(label) + "stop-to-silence").c_str(), silent, zero,
               "<= 5, the end of the last audible frame heard after StopBtn is pressed");
}

// The voice described so, or the default one (null) for an empty description.
SpObjectTokenPtr voiceNamed(const SpVoice& voice, const QString& description) {
    if (!description.isEmpty())
        for (const SpObjectTokenPtr& token : voice.GetVoices())
            if (token->GetDescription() == description)
                return token;
    return nullptr;
}

std::vector<std::int16_t> renderToFile(const QString& text, const QString& voiceDescription,
                                       const QString& path) {
    SpVoice renderer;
    if (const SpObjectTokenPtr token = voiceNamed(renderer, voiceDescription))
        renderer.setVoice(token);
    auto file = std::make_shared<SpFileStream>();
    file->Open(path, 3, false);
    renderer.setAudioOutputStream(file);
    renderer.Speak(text, SpVoice::kAsync);
    renderer.WaitUntilDone(-1);
    renderer.setAudioOutputStream(nullptr);
    file->Close();
    return test::readWavSamples(path);
}

// Both renderings are the first synthesis of a fresh worker, so their audio is the same.
// voiceDescription: empty for the default voice (espeak-ng's), with the figures' names
// unmarked; otherwise the voice so described, its figures' names ending in suffix.
void eventRelease(const bench::SinkClockRecorder& rec, const QString& voiceDescription = {},
                  const std::string& suffix = {}) {
    QTemporaryDir dir;
    QString text;
    for (int i = 0; i < 4; ++i)
        text += kLong;
    const auto reference =
        renderToFile(text, voiceDescription, dir.filePath(QStringLiteral("ref.wav")));
    std::int64_t leading = 0;
    while (leading < std::int64_t(reference.size()) &&
           std::abs(int(reference[size_t(leading)])) <= kAlignLoud)
        ++leading;
    // To an idle device the stream leaves out up to 20 ms of the silence its audio opens with
    // (samples no louder than kLoud; the file keeps them), and its events count from after it.
    std::int64_t dropped = 0;
    while (dropped < std::int64_t(reference.size()) && dropped < 22050 / 50 &&
           std::abs(int(reference[size_t(dropped)])) <= kLoud)
        ++dropped;

    SpVoice heard;
    if (!voiceDescription.isEmpty()) {
        const SpObjectTokenPtr token = voiceNamed(heard, voiceDescription);
        if (!token) {
            std::printf("event-lag%s: no voice %s\n", suffix.c_str(), qPrintable(voiceDescription));
            return;
        }
        heard.setVoice(token);
    }
    Listener l;
    l.listen(heard);
    settle(rec);
    const std::int64_t from = rec.frameCount();
    const int stream = heard.Speak(text, SpVoice::kAsync);
    (void)waitUntil([&] { return l.ended(stream); }, 300000);
    pump(300);
    const std::int64_t first = rec.firstLoud(from, kAlignLoud);
    if (first < 0) {
        std::printf("event-lag%s: no sound heard\n", suffix.c_str());
        return;
    }
    // Stream frames (22 kHz) to recorded frames (the sink's rate): the sink plays them one
    // for one in its own time, so the recorder's clock is the device's.
    const double scale = double(rec.rate()) / 22050.0;
    // A long viseme (the pause at a sentence end) waits longest for the next phoneme that
    // completes it, so it is the one that would come late.
    std::vector<double> words, visemes, longVisemes;
    for (const Timed& m : l.marks) {
        if (m.stream != stream)
            continue;
        const double frame = double(m.pos) / 2.0; // 16-bit mono
        const auto recorded =
            first + std::int64_t(std::llround((frame + double(dropped - leading)) * scale));
        const double lag = ms(m.at - rec.heardAt(recorded));
        (m.word ? words : visemes).push_back(lag);
        if (!m.word && m.duration >= 250)
            longVisemes.push_back(lag);
    }
    const auto name = [&](const char* figure) { return figure + suffix; };
    printFigure(name("event-lag-word").c_str(), words,
                "median <= 5, p99 <= 15; released minus heard");
    printFigure(name("event-lag-viseme").c_str(), visemes,
                "median <= 5, p99 <= 15; released minus heard");
    printFigure(name("event-lag-long-viseme").c_str(), longVisemes,
                "median <= 5, p99 <= 15; those lasting 250 ms or more");
    const std::int64_t last = rec.lastLoud(first, kAlignLoud);
    std::int64_t refLast = std::int64_t(reference.size()) - 1;
    while (refLast > 0 && std::abs(int(reference[size_t(refLast)])) <= kAlignLoud)
        --refLast;
    std::printf("stream-heard-length-vs-audio%s: %.1f ms (info: heard on the monotonic clock "
                "against the audio's length at 22050 Hz; the sink's clock rate, and gaps if "
                "positive)\n",
                suffix.c_str(),
                ms(rec.heardAt(last) - rec.heardAt(first)) -
                    double(refLast - leading) * 1000.0 / 22050.0);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::PulseServer::ensure();
    bench::SinkClockRecorder recorder(test::PulseServer::kMonitorName);
    bench::Window window;
    if (!window.start()) {
        std::fprintf(stderr, "the window did not start\n");
        return 1;
    }
    Listener listener;
    listener.listen(*window.main->voice());
    window.find<QPlainTextEdit>("MainTxtBox")->setPlainText(QStringLiteral("Warm up."));
    press(window, "SpeakBtn");
    (void)waitUntil([&] { return !listener.ends.empty(); }, 10000);

    const double zero = recorderZero(recorder);
    firstSoundAfterSpeak(window, listener, recorder, zero, "",
                         "<= 5, the first audible frame heard after SpeakBtn is pressed");
    silenceAfterStop(window, listener, recorder, zero, "");
    if (chooseVoice(window, listener, QStringLiteral("SLT (Flite, English America)"))) {
        firstSoundAfterSpeak(window, listener, recorder, zero, "flite-",
                             "<= 10, the first audible frame heard after SpeakBtn is pressed");
        silenceAfterStop(window, listener, recorder, zero, "flite-");
    } else {
        std::printf("flite-speak-to-first-sound: no SLT voice in VoiceCB\n");
    }
    eventRelease(recorder);
    // The other engines' voices, each through its own worker, measured alike.
    eventRelease(recorder, QStringLiteral("SLT (Flite, English America)"), "-flite-slt");
    eventRelease(recorder, QStringLiteral("Kal (Festival diphone, English America)"),
                 "-festival-kal");
    eventRelease(recorder, QStringLiteral("SLT (Festival HTS, English America)"),
                 "-festival-slt-hts");
    return 0;
}
