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
#include "EngineSpeech.h"
#include "PulseServer.h"
#include "SinkClockRecorder.h"
#include "StampedSound.h"
#include "platform/speech/voice/SpVoice.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace talvira;
using bench::median;
using bench::percentile;
using bench::waitUntil;
using bench::wordCounts;
using bench::wordsOfText;

namespace {

const QString kSlt = QStringLiteral("SLT (Flite, English America)");

void benchSave(bench::Window& window, const QDir& dir, int words) {
    const QString textPath = dir.filePath(QStringLiteral("text.txt"));
    bench::giveText(window, wordsOfText(words), textPath);
    std::vector<double> ours, theirs;
    for (int i = 0; i < 3; ++i) {
        const QString theirPath = dir.filePath(QStringLiteral("f.wav"));
        theirs.push_back(bench::saveWithProgram(QStringLiteral("flite"),
                                                {QStringLiteral("-voice"), QStringLiteral("slt"),
                                                 QStringLiteral("-f"), textPath,
                                                 QStringLiteral("-o"), theirPath},
                                                theirPath));
        ours.push_back(bench::saveWithWindow(window, dir.filePath(QStringLiteral("w.wav"))));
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
    std::vector<double> sound;
    int silent = 0;
    for (int i = 0; i < 20; ++i) {
        const double ms = bench::firstSound(voice, rec, text, stop);
        if (ms < 0)
            ++silent;
        else
            sound.push_back(ms);
    }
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
    if (!bench::chooseVoice(window, kSlt)) {
        std::fprintf(stderr, "VoiceCB has no %s\n", qPrintable(kSlt));
        return 1;
    }
    for (int words : sizes)
        benchSave(window, folder, words);
    return 0;
}
