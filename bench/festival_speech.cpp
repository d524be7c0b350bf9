// Festival's voices through the window, against Festival's own `text2wave` on the same text and
// voice.
//   festival-save-ratio-VOICE-KIND-N: the window's Save to Wave command with the voice chosen in
//     VoiceCB (scripted dialog, default flags, events handed out as the window does), from
//     choosing the command to its return, against `text2wave -eval '(voice_VOICE)' text -o
//     out.wav`; both files fsynced, runs alternated (3 at sizes up to 5,000 words, 1 above).
//     KIND is synthetic (sentences of 17 words) or prose (the sample English text, repeated).
//     Beside it, the length of the window's file against text2wave's.
//   festival-speak-to-first-sound-VOICE-warm: Speak with the voice already chosen and spoken
//     with once, to the first audible frame heard by the null sink's own clock (10 runs);
//     -cold: a new voice object whose Festival worker is started by that Speak (5 runs).
//   festival-worker-rss-VOICE: the worker's resident memory after it has spoken with each
//     voice in turn (the first with Festival's start and the default voice it loads).
//   festival_speech [WORDS...]   the text sizes (default 2000 20000)
// Runs its own PulseAudio server.

#include "BenchUtil.h"
#include "BenchWindow.h"
#include "EngineSpeech.h"
#include "PulseServer.h"
#include "SinkClockRecorder.h"
#include "WavFiles.h"
#include "WorkerProcesses.h"
#include "platform/speech/voice/SpVoice.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace talvira;
using bench::median;
using bench::percentile;
using bench::waitUntil;
using bench::wordCounts;
using bench::wordsOfText;

namespace {

struct FestivalVoice {
    const char* id;
    const char* description;
};
constexpr FestivalVoice kVoices[] = {
    {"cmu_us_slt_arctic_hts", "SLT (Festival HTS, English America)"},
    {"kal_diphone", "Kal (Festival diphone, English America)"},
};

// The sample English text (numbers, abbreviations, a paragraph break) repeated to words.
QString proseOf(int words) {
    QFile f(QStringLiteral(TALVIRA_SOURCE_DIR "/resources/samples/english.txt"));
    if (!f.open(QIODevice::ReadOnly))
        std::exit(1);
    const QStringList sample = QString::fromUtf8(f.readAll()).split(u' ', Qt::SkipEmptyParts);
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << sample[i % sample.size()];
    return out.join(u' ');
}

double secondsOf(const QString& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return 0;
    sf_close(f);
    return info.samplerate > 0 ? double(info.frames) / info.samplerate : 0;
}

void benchSave(bench::Window& window, const QDir& dir, const FestivalVoice& voice, const char* kind,
               const QString& text, int words) {
    const QString textPath = dir.filePath(QStringLiteral("text.txt"));
    bench::giveText(window, text, textPath);
    std::vector<double> ours, theirs;
    const int runs = words <= 5000 ? 3 : 1;
    const QString theirPath = dir.filePath(QStringLiteral("t.wav"));
    const QString ourPath = dir.filePath(QStringLiteral("w.wav"));
    for (int i = 0; i < runs; ++i) {
        theirs.push_back(bench::saveWithProgram(QStringLiteral("text2wave"),
                                                {QStringLiteral("-eval"),
                                                 QStringLiteral("(voice_%1)").arg(voice.id),
                                                 textPath, QStringLiteral("-o"), theirPath},
                                                theirPath));
        ours.push_back(bench::saveWithWindow(window, ourPath));
    }
    const double ourSeconds = secondsOf(ourPath), theirSeconds = secondsOf(theirPath);
    std::printf("festival-save-ratio-%s-%s-%d: %.2f ratio (goal <= 1.05; window %.0f ms, "
                "text2wave %.0f ms, median of %d alternated, both fsynced; audio %.1f s against "
                "%.1f s, %+.2f %%)\n",
                voice.id, kind, words, median(ours) / median(theirs), median(ours), median(theirs),
                runs, ourSeconds, theirSeconds,
                theirSeconds > 0 ? 100.0 * (ourSeconds - theirSeconds) / theirSeconds : 0.0);
    std::fflush(stdout);
}

bool speakAndWait(SpVoice& voice, const QString& text) {
    bool ended = false;
    const auto connection =
        QObject::connect(&voice, &SpVoice::streamEnded, &voice, [&](int, qint64) { ended = true; });
    voice.Speak(text, SpVoice::kAsync);
    const bool ok = waitUntil([&] { return ended; }, 30000);
    QObject::disconnect(connection);
    return ok;
}

SpObjectTokenPtr tokenFor(const SpVoice& voice, const char* description) {
    for (const auto& token : voice.GetVoices())
        if (token->GetDescription() == QString::fromUtf8(description))
            return token;
    return nullptr;
}

void benchFirstSounds(const FestivalVoice& festival) {
    bench::SinkClockRecorder rec(test::PulseServer::kMonitorName);
    const QString text = QStringLiteral("Hello there.");
    std::vector<double> warm, cold;
    {
        SpVoice voice;
        const SpObjectTokenPtr token = tokenFor(voice, festival.description);
        if (!token)
            return;
        voice.setVoice(token);
        speakAndWait(voice, QStringLiteral("Warm up."));
        for (int i = 0; i < 10; ++i)
            if (const double ms = bench::firstSound(voice, rec, text); ms >= 0)
                warm.push_back(ms);
    }
    for (int i = 0; i < 5; ++i) {
        SpVoice voice;
        const SpObjectTokenPtr token = tokenFor(voice, festival.description);
        voice.setVoice(token);
        if (const double ms = bench::firstSound(voice, rec, text); ms >= 0)
            cold.push_back(ms);
    }
    std::printf("festival-speak-to-first-sound-%s-warm: %.1f ms (the first audible frame heard; "
                "p1 %.1f, p99 %.1f, %zu measured)\n",
                festival.id, percentile(warm, 0.5), percentile(warm, 0.01), percentile(warm, 0.99),
                warm.size());
    std::printf("festival-speak-to-first-sound-%s-cold: %.1f ms (the worker started by the "
                "Speak; p1 %.1f, p99 %.1f, %zu measured)\n",
                festival.id, percentile(cold, 0.5), percentile(cold, 0.01), percentile(cold, 0.99),
                cold.size());
    std::fflush(stdout);
}

long rssKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

void benchMemory() {
    SpVoice voice;
    std::vector<SpObjectTokenPtr> festival;
    for (const auto& token : voice.GetVoices())
        if (token->GetDescription().contains(QStringLiteral("(Festival")))
            festival.push_back(token);
    if (festival.empty())
        return;
    voice.setVoice(festival.front());
    (void)waitUntil([] { return test::runningWorkers("talvira-festival").size() == 1; }, 10000);
    const auto workers = test::runningWorkers("talvira-festival");
    if (workers.empty())
        return;
    const int pid = *workers.begin();
    // The first figure holds Festival's start too, with the default voice it loads.
    for (const SpObjectTokenPtr& token : festival) {
        voice.setVoice(token);
        speakAndWait(voice, QStringLiteral("One two three."));
        std::printf("festival-worker-rss-%s: %ld kB (after this voice and those above)\n",
                    qPrintable(token->Id()), rssKb(pid));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::PulseServer::ensure();
    const std::vector<int> sizes = wordCounts(argc, argv, {2000, 20000});
    benchMemory();
    for (const FestivalVoice& v : kVoices)
        benchFirstSounds(v);
    // On disk beside the build, not in a memory-backed /tmp: both sides flush to the same device.
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("festival_speech-XXXXXX")));
    const QDir folder(dir.path());
    bench::Window window;
    if (!window.start()) {
        std::fprintf(stderr, "the window did not start\n");
        return 1;
    }
    for (const FestivalVoice& v : kVoices) {
        if (!bench::chooseVoice(window, QString::fromUtf8(v.description))) {
            std::fprintf(stderr, "VoiceCB has no %s\n", v.description);
            continue;
        }
        for (int words : sizes) {
            benchSave(window, folder, v, "synthetic", wordsOfText(words), words);
            benchSave(window, folder, v, "prose", proseOf(words), words);
        }
    }
    return 0;
}
