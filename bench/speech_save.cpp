// Saving speech to a wave file, against `espeak-ng -w` writing the same text with the same voice.
// window-save: the window's Save to Wave command itself (the File menu action, its dialog
// answered by a script, the default flags, the voice's events handed out inside the command as
// the window does), timed from choosing it to its return, at 2,000, 20,000 and 200,000 words.
// voice-save: the voice alone (no window) at 22 kHz mono and 48 kHz stereo, 2,000 words.
// Runs alternate with espeak-ng's; both write into the same folder on disk, and both files
// are flushed inside their timing: Talvira fsyncs its file and folder itself, espeak-ng's are
// fsynced by this program right after it exits (espeak-fsync says what that costs).
//   speech_save [WORDS...]   the text sizes (default 2000 20000 200000); 3 runs each, 1 at 200,000
// Starts its own sound server, as the tests do, so the window has a device to return to.

#include "BenchWindow.h"
#include "PulseServer.h"
#include "platform/speech/SpVoice.h"
#include "platform/speech/SpeechStreams.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace talvira;

namespace {

QString wordsOfText(int count) {
    const QStringList words =
        QStringLiteral(
            "the morning train left the station on time while a quiet crowd watched the rain fall "
            "over old roofs and narrow streets where children played near the river bank every "
            "summer evening after school")
            .split(u' ');
    QString text;
    for (int i = 0; i < count; ++i) {
        text += words[(i * 7 + i / 13) % words.size()];
        text += (i % 17 == 16) ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    return text;
}

double msSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// fsync of a file and of its folder, as Talvira's own file stream does on Close.
double flushFileAndFolder(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    for (const QString& p : {path, QFileInfo(path).absolutePath()}) {
        const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return msSince(timer);
}

struct EspeakRun {
    double totalMs;
    double flushMs;
};

EspeakRun saveWithEspeak(const QString& voiceId, const QString& textPath, const QString& path) {
    QFile::remove(path);
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("espeak-ng"),
                      {QStringLiteral("-v"), voiceId, QStringLiteral("-w"), path,
                       QStringLiteral("-f"), textPath});
    const double flush = flushFileAndFolder(path);
    return {msSince(timer), flush};
}

double saveWithWindow(bench::Window& window, const QString& path) {
    QFile::remove(path);
    const int boxesBefore = window.boxes.shown;
    QElapsedTimer timer;
    timer.start();
    window.runFileCommand("menuFileSaveToWave", path);
    const double ms = msSince(timer);
    if (window.boxes.shown == boxesBefore || !QFile::exists(path)) {
        std::fprintf(stderr, "the window's save failed\n");
        std::exit(1);
    }
    QCoreApplication::processEvents();
    return ms;
}

double saveWithVoice(SpVoice& voice, const QString& text, int type, const QString& path) {
    auto file = std::make_shared<SpFileStream>();
    file->Format()->setType(type);
    QElapsedTimer timer;
    timer.start();
    file->Open(path, 3, false);
    voice.setAllowAudioOutputFormatChangesOnNextSet(false);
    voice.setAudioOutputStream(file);
    voice.Speak(text, SpVoice::kAsync | SpVoice::kIsNotXML);
    voice.WaitUntilDone(-1);
    voice.deliverPendingEvents();
    voice.setAudioOutputStream(nullptr);
    file->Close();
    return msSince(timer);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void writeText(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QString espeakVoiceOf(const SpVoice& voice) {
    const SpObjectTokenPtr token = voice.Voice();
    return token ? token->Id().section(u'/', -1) : QStringLiteral("en");
}

// The window's path at one text size, alternating with espeak-ng's runs.
void benchWindow(bench::Window& window, const QDir& dir, int words) {
    const QString text = wordsOfText(words);
    const QString textPath = dir.filePath(QStringLiteral("text.txt"));
    writeText(textPath, text);
    window.find<QPlainTextEdit>("MainTxtBox")->setPlainText(text);
    const QString voiceId = espeakVoiceOf(*window.main->voice());
    const int runs = words >= 200000 ? 1 : 3;
    std::vector<double> ours, theirs, flushes;
    for (int i = 0; i < runs; ++i) {
        const EspeakRun e =
            saveWithEspeak(voiceId, textPath, dir.filePath(QStringLiteral("e.wav")));
        theirs.push_back(e.totalMs);
        flushes.push_back(e.flushMs);
        ours.push_back(saveWithWindow(window, dir.filePath(QStringLiteral("w.wav"))));
    }
    std::printf("window-save-ratio-%d: %.2f ratio (goal <= 1.05, as the voice alone; window %.0f "
                "ms, espeak-ng -w %.0f "
                "ms, median of %d alternated, both fsynced)\n",
                words, median(ours) / median(theirs), median(ours), median(theirs), runs);
    std::printf("espeak-fsync-%d: %.0f ms (info: part of espeak-ng's time above)\n", words,
                median(flushes));
    std::fflush(stdout);
}

void benchVoice(const QDir& dir) {
    const QString text = wordsOfText(2000);
    const QString textPath = dir.filePath(QStringLiteral("text.txt"));
    writeText(textPath, text);
    SpVoice voice;
    for (const auto& token : voice.GetVoices())
        if (token->Id().endsWith(QStringLiteral("/en")))
            voice.setVoice(token);
    struct Case {
        const char* name;
        int type;
        const char* goal;
    };
    for (const Case c : {Case{"voice-save-ratio-22k16mono", 22, "<= 1.05"},
                         Case{"voice-save-ratio-48k16stereo", 39, "<= 1.5"}}) {
        std::vector<double> ours, theirs;
        for (int i = 0; i < 3; ++i) {
            theirs.push_back(saveWithEspeak(espeakVoiceOf(voice), textPath,
                                            dir.filePath(QStringLiteral("e.wav")))
                                 .totalMs);
            ours.push_back(
                saveWithVoice(voice, text, c.type, dir.filePath(QStringLiteral("v.wav"))));
        }
        std::printf("%s: %.3f ratio (goal %s; %.0f ms against %.0f, 2000 words, alternated, both "
                    "fsynced)\n",
                    c.name, median(ours) / median(theirs), c.goal, median(ours), median(theirs));
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::PulseServer::ensure();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty())
        sizes = {2000, 20000, 200000};
    // On disk beside the build, not in a memory-backed /tmp: both sides flush to the same device.
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("speech_save-XXXXXX")));
    const QDir folder(dir.path());

    benchVoice(folder);
    bench::Window window;
    if (!window.start()) {
        std::fprintf(stderr, "the window did not start\n");
        return 1;
    }
    for (int words : sizes)
        benchWindow(window, folder, words);
    return 0;
}
