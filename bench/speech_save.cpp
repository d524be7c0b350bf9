// Saving speech to a wave file, against `espeak-ng -w` writing the same text with the same voice.
// window-save: the window's Save to Wave command itself (the File menu's action, run from the
// window's event loop, its dialog answered by a script, the default flags, the voice's
// events handed out inside the command as the window does), timed from the dialog's answer (the
// user's Enter) to the success box, at 2,000, 20,000 and 200,000 words of synthetic prose
// (`synthetic`) and of the licence texts in /usr/share/common-licenses (`prose`, with XML
// unchecked: they hold "<" and "&" as plain text).
// voice-save: the voice alone (no window) at 22 kHz mono and 48 kHz stereo, 2,000 words.
// Runs alternate with espeak-ng's; both write into the same folder on disk. Talvira fsyncs its
// file and folder itself; espeak-ng is timed as a user runs it (it ends without an fsync:
// `as run`), and with its file and folder fsynced by this program right after it exits (`both
// fsynced`; espeak-fsync says what that costs).
// save-parallel-speedup: espeak-ng's time over the window's, the save cut into pieces for one
// worker per core (at most 8); save-growth: the time per word at each size against the
// smallest; save-peak-memory: the highest resident memory during the save over the memory
// before it, of the window's process and of it with its workers, sampled every 5 ms;
// save-cpu-ratio: the CPU time the save's workers take over espeak-ng's, which the machine's
// load hardly changes (the speed-up is very sensitive to it); espeak-parallel-speedup: as many
// plain espeak-ng -w at once as the save has workers, each on its share of the sentences, in the
// same minutes: what the machine gives parallel synthesis now (several busy cores run slower
// each), the yardstick for the save's figure.
//   speech_save [WORDS...]   the text sizes (default 2000 20000 200000); 3 runs each, 1 at 200,000
// save-length-ratio-prose, -short-sentences, -short-sentences-small-letters: the parallel save's
// length over one worker's (TALVIRA_SAVE_WORKERS=1) on 2,000 words of the GNU GPL, of the
// sentences above, and of them begun in small letters, and whether the files are the same.
// SPEECH_SAVE_WINDOW_ONLY set: the window's save alone, without the voice-save part (for
// save_instructions.sh, which counts the workers' instructions).
// compressed-save-speedup-TYPE-KIND-WORDS: the window's save to FLAC, Ogg Vorbis, Ogg Opus and
// MP3 (the type from the file's extension) at 2,000 and 20,000 words of synthetic and real prose,
// alternated with espeak-ng's audio piped into the type's own encoder (`espeak-ng --stdout |
// flac`, `| oggenc`, `| opusenc`, `| lame`, their default settings) as a user runs it, and
// with its file fsynced after it as Talvira fsyncs its own. SPEECH_SAVE_COMPRESSED=only runs
// these alone, =off leaves them out.
// Starts its own sound server, as the tests do, so the window has a device to return to.

#include "BenchUtil.h"
#include "BenchWindow.h"
#include "ProcessMemory.h"
#include "PulseServer.h"
#include "platform/speech/output/SpeechStreams.h"
#include "platform/speech/voice/SpVoice.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace talvira;
using bench::childPids;
using bench::flushFileAndFolder;
using bench::median;
using bench::MemorySampler;
using bench::msSince;
using bench::wordCounts;
using bench::wordsOfText;

namespace {

// The workers a save is given: one per core, at most 8, TALVIRA_SAVE_WORKERS if lower.
int saveWorkers() {
    int n = static_cast<int>(std::thread::hardware_concurrency());
    if (const char* env = std::getenv("TALVIRA_SAVE_WORKERS"); env && *env)
        n = std::min(n, std::atoi(env));
    return std::clamp(n, 1, 8);
}

double msOf(const timeval& t) {
    return double(t.tv_sec) * 1e3 + t.tv_usec / 1e3;
}

// CPU time (user and system) of this process, or of its children that have ended.
double cpuMs(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return msOf(usage.ru_utime) + msOf(usage.ru_stime);
}

// CPU time of each running child, from /proc (user and system clock ticks).
std::map<QString, double> childrenCpuMs() {
    std::map<QString, double> cpu;
    const double msPerTick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    for (const QString& pid : childPids()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The fields after the command's closing parenthesis: state is the 3rd, utime the 14th;
        // cutime and cstime after them count the copies a worker speaks each request in.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 14)
            cpu[pid] = (fields[11].toDouble() + fields[12].toDouble() + fields[13].toDouble() +
                        fields[14].toDouble()) *
                       msPerTick;
    }
    return cpu;
}

// The CPU the children took since `before`: those that ended, and those still running (the
// save's workers stay a while for the next save).
double childrenCpuSince(double endedBefore, const std::map<QString, double>& before) {
    double ms = cpuMs(RUSAGE_CHILDREN) - endedBefore;
    for (const auto& [pid, now] : childrenCpuMs()) {
        const auto it = before.find(pid);
        ms += now - (it == before.end() ? 0.0 : it->second);
    }
    return ms;
}

void writeText(const QString& path, const QString& text);

// Starts espeak-ng with these arguments.
pid_t startEspeak(const QStringList& args) {
    std::vector<QByteArray> bytes{QByteArrayLiteral("espeak-ng")};
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start espeak-ng\n");
        std::exit(1);
    }
    return pid;
}

// Waits for espeak-ng to end; the CPU time it took. Its own: the children's total would also
// count the save's idle workers that end on their own timer meanwhile.
double reapCpuMs(pid_t pid) {
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return 0;
    return msOf(usage.ru_utime) + msOf(usage.ru_stime);
}

struct EspeakRun {
    double totalMs;
    double flushMs;
    double cpuMs;
};

EspeakRun saveWithEspeak(const QString& voiceId, const QString& textPath, const QString& path) {
    QFile::remove(path);
    QElapsedTimer timer;
    timer.start();
    const double cpu = reapCpuMs(startEspeak({QStringLiteral("-v"), voiceId, QStringLiteral("-w"),
                                              path, QStringLiteral("-f"), textPath}));
    const double flush = flushFileAndFolder(path);
    return {msSince(timer), flush, cpu};
}

// The machine's own ceiling for the save's speed-up at this moment: `n` plain espeak-ng -w at
// once, each on an nth of the text cut at sentence ends (the sentences shared out evenly), all
// files fsynced, against one espeak-ng on the whole (its time as measured beside it).
EspeakRun saveWithEspeaks(const QString& voiceId, const QString& text, const QDir& dir, int n) {
    const QStringList sentences = text.split(QStringLiteral(". "));
    std::vector<QString> paths;
    for (int i = 0; i < n; ++i) {
        const auto from = sentences.size() * i / n, to = sentences.size() * (i + 1) / n;
        const QString textPath = dir.filePath(QStringLiteral("part%1.txt").arg(i));
        writeText(textPath, sentences.mid(from, to - from).join(QStringLiteral(". ")));
        paths.push_back(textPath);
    }
    QElapsedTimer timer;
    timer.start();
    std::vector<pid_t> espeaks;
    for (int i = 0; i < n; ++i)
        espeaks.push_back(startEspeak({QStringLiteral("-v"), voiceId, QStringLiteral("-w"),
                                       dir.filePath(QStringLiteral("part%1.wav").arg(i)),
                                       QStringLiteral("-f"), paths[static_cast<std::size_t>(i)]}));
    double flush = 0, cpu = 0;
    for (int i = 0; i < n; ++i) {
        cpu += reapCpuMs(espeaks[static_cast<std::size_t>(i)]);
        flush += flushFileAndFolder(dir.filePath(QStringLiteral("part%1.wav").arg(i)));
    }
    return {msSince(timer), flush, cpu};
}

struct WindowRun {
    double totalMs;
    double workersCpuMs; // the save's workers
    double selfCpuMs;    // the window's process, all its threads
};

WindowRun saveWithWindow(bench::Window& window, const QString& path) {
    QFile::remove(path);
    const int boxesBefore = window.boxes.shown;
    const double endedBefore = cpuMs(RUSAGE_CHILDREN);
    const std::map<QString, double> runningBefore = childrenCpuMs();
    const double selfBefore = cpuMs(RUSAGE_SELF);
    window.files.paths.push_back(path);
    // The File menu's command as choosing it runs it, when the window's loop next runs.
    QTimer::singleShot(0, window.main.get(),
                       [&window] { window.find<QAction>("menuFileSaveToWave")->trigger(); });
    (void)bench::waitUntil([&] { return window.boxes.shown > boxesBefore; }, 600000);
    const double ms = double(window.boxes.shownAtNs - window.files.answeredAtNs) / 1e6;
    const WindowRun run{ms, childrenCpuSince(endedBefore, runningBefore),
                        cpuMs(RUSAGE_SELF) - selfBefore};
    if (window.boxes.shown == boxesBefore || !QFile::exists(path)) {
        std::fprintf(stderr, "the window's save failed: %s\n",
                     qPrintable(window.find<QPlainTextEdit>("DebugTxtBox")->toPlainText().right(300)));
        std::exit(1);
    }
    QCoreApplication::processEvents();
    return run;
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

struct SizeResult {
    int words;
    double ms;
};

struct GivenText {
    QString text;
    QString path; // the file the other side reads it from
};

// Puts words of the kind ("synthetic" or "prose") into the window's main box and into a file
// for the other side.
GivenText giveText(bench::Window& window, const QDir& dir, const char* kind, int words) {
    const bool prose = std::string_view(kind) == "prose";
    const QString text = prose ? bench::licenceProse(words) : wordsOfText(words);
    const QString textPath = dir.filePath(QStringLiteral("text.txt"));
    writeText(textPath, text);
    window.find<QPlainTextEdit>("MainTxtBox")->setPlainText(text);
    // The licences hold "<" and "&" as plain text: with the window's default XML flag they are
    // ill-formed markup, which the save refuses. A user saving them unchecks XML first.
    auto* xml = window.find<QCheckBox>("chkSpFlagIsXML");
    if (prose == xml->isChecked())
        xml->click();
    return {text, textPath};
}

// The window's path at one text size, alternating with espeak-ng's runs. kind: "synthetic"
// or "prose", in every figure's name.
SizeResult benchWindow(bench::Window& window, const QDir& dir, const char* kind, int words) {
    const auto [text, textPath] = giveText(window, dir, kind, words);
    const QString voiceId = espeakVoiceOf(*window.main->voice());
    const int runs = words >= 200000 ? 1 : 3;
    std::vector<double> ours, theirs, flushes, workersCpu, selfCpu, espeakCpu, parallel,
        parallelCpu, unflushed;
    double peakSelf = 0, peakAll = 0;
    for (int i = 0; i < runs; ++i) {
        const EspeakRun e =
            saveWithEspeak(voiceId, textPath, dir.filePath(QStringLiteral("e.wav")));
        theirs.push_back(e.totalMs);
        flushes.push_back(e.flushMs);
        espeakCpu.push_back(e.cpuMs);
        MemorySampler memory;
        const WindowRun w = saveWithWindow(window, dir.filePath(QStringLiteral("w.wav")));
        memory.stop();
        ours.push_back(w.totalMs);
        workersCpu.push_back(w.workersCpuMs);
        // The measuring's own cost is not the window's.
        selfCpu.push_back(w.selfCpuMs - memory.cpuMs());
        peakSelf = std::max(peakSelf, memory.selfOverMb());
        peakAll = std::max(peakAll, memory.allOverMb());
        const EspeakRun p = saveWithEspeaks(voiceId, text, dir, saveWorkers());
        // Without the files' fsyncs, on both sides: one after another here, they would be
        // counted as synthesis.
        parallel.push_back(p.totalMs - p.flushMs);
        unflushed.push_back(e.totalMs - e.flushMs);
        parallelCpu.push_back(p.cpuMs);
    }
    std::printf(
        "window-save-ratio-%s-%d: %.2f ratio (goal <= 1.05, as the voice alone; window %.0f "
        "ms from Enter to the success box, espeak-ng -w %.0f ms, median of %d "
        "alternated, both fsynced; against espeak-ng as run, without fsync, %.0f ms: "
        "%.2f)\n",
        kind, words, median(ours) / median(theirs), median(ours), median(theirs), runs,
        median(unflushed), median(ours) / median(unflushed));
    std::printf("espeak-fsync-%s-%d: %.0f ms (info: part of espeak-ng's time above)\n", kind, words,
                median(flushes));
    // Against the machine's load, which the speed-up is very sensitive to: what the save costs.
    std::printf("save-cpu-ratio-%s-%d: %.2f ratio (info: CPU time of the save's workers over "
                "espeak-ng's, %.0f ms against %.0f; the window's process %.0f ms more, without "
                "this benchmark's memory sampling)\n",
                kind, words, median(workersCpu) / median(espeakCpu), median(workersCpu),
                median(espeakCpu), median(selfCpu));
    const int cores = saveWorkers();
    std::printf("save-parallel-speedup-%s-%d: %.2f ratio (goal >= %.2f = 0.85 x cores used, "
                "cores %d; espeak-ng both fsynced; against espeak-ng as run %.2f)\n",
                kind, words, median(theirs) / median(ours), 0.85 * cores, cores,
                median(unflushed) / median(ours));
    std::printf(
        "espeak-parallel-speedup-%s-%d: %.2f ratio (info: how this machine scales now: %d plain "
        "espeak-ng -w at once, each on an %dth of the text, without fsync, %.0f ms; their CPU "
        "%.2f of the one's)\n",
        kind, words, median(unflushed) / median(parallel), cores, cores, median(parallel),
        median(parallelCpu) / median(espeakCpu));
    std::printf("save-peak-memory-%s-%d: %.1f MB (goal <= 50 over idle at 200000 words; all the "
                "program's processes, the window's and its workers'; the window's process "
                "%.1f MB)\n",
                kind, words, peakAll, peakSelf);
    std::fflush(stdout);
    return {words, median(ours)};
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

// The frames of 16-bit mono audio in a WAV file: its data chunk's size over 2; -1 without one.
double waveFrames(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const auto size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data")
            return double(size) / 2;
        at += 8 + qsizetype(size) + (size & 1);
    }
    return -1;
}

// The first `words` words of the GNU GPL as Debian ships it, real prose with its paragraphs;
// empty when it is not there.
QString prose(int words) {
    QFile f(QStringLiteral("/usr/share/common-licenses/GPL-3"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString all = QString::fromUtf8(f.readAll());
    QString text;
    int count = 0;
    for (const QString& line : all.mid(all.indexOf(QStringLiteral("Preamble"))).split(u'\n')) {
        text += line + u'\n';
        count += int(line.split(u' ', Qt::SkipEmptyParts).size());
        if (count >= words)
            break;
    }
    return text;
}

// The parallel save against one worker's (TALVIRA_SAVE_WORKERS=1) on the same text: how long
// each file is, and whether they are the same bytes; espeak-ng -w on it beside them.
void benchLengths(const QDir& dir) {
    SpVoice voice;
    for (const auto& token : voice.GetVoices())
        if (token->Id().endsWith(QStringLiteral("/en")))
            voice.setVoice(token);
    const QByteArray setting = qgetenv("TALVIRA_SAVE_WORKERS");
    struct Text {
        const char* name;
        QString text;
    };
    for (const Text& t : {Text{"prose", prose(2000)}, Text{"short-sentences", wordsOfText(2000)},
                          Text{"short-sentences-small-letters", wordsOfText(2000, false)}}) {
        if (t.text.isEmpty())
            continue;
        const QString many = dir.filePath(QStringLiteral("many.wav"));
        const QString one = dir.filePath(QStringLiteral("one.wav"));
        const QString theirs = dir.filePath(QStringLiteral("e.wav"));
        const QString textPath = dir.filePath(QStringLiteral("text.txt"));
        writeText(textPath, t.text);
        if (setting.isEmpty())
            qunsetenv("TALVIRA_SAVE_WORKERS");
        else
            qputenv("TALVIRA_SAVE_WORKERS", setting);
        saveWithVoice(voice, t.text, 22, many);
        qputenv("TALVIRA_SAVE_WORKERS", "1");
        saveWithVoice(voice, t.text, 22, one);
        saveWithEspeak(espeakVoiceOf(voice), textPath, theirs);
        QFile a(many), b(one);
        const bool same = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) &&
                          a.readAll() == b.readAll();
        const double manyFrames = waveFrames(many), oneFrames = waveFrames(one);
        std::printf("save-length-ratio-%s: %.5f ratio (goal within 0.001 of 1: the parallel "
                    "save's length over one worker's, %.3f s and %.3f s, %s; espeak-ng -w %.3f "
                    "s; 2000 words)\n",
                    t.name, manyFrames / oneFrames, manyFrames / 22050, oneFrames / 22050,
                    same ? "the same bytes" : "different bytes", waveFrames(theirs) / 22050);
        std::fflush(stdout);
    }
    if (setting.isEmpty())
        qunsetenv("TALVIRA_SAVE_WORKERS");
    else
        qputenv("TALVIRA_SAVE_WORKERS", setting);
}

// espeak-ng's audio piped into a compressed type's own encoder, as a user saves it without
// Talvira; `%1` is the output file.
struct Pipeline {
    const char* name;      // in the figure's name, and the extension the window's save gets
    const char* encoder;   // the program, which must be installed
    const char* command;
};
const Pipeline kPipelines[] = {
    {"flac", "flac", "flac -s -f -o '%1' -"},
    {"ogg", "oggenc", "oggenc -Q -o '%1' -"},
    {"opus", "opusenc", "opusenc --quiet - '%1'"},
    {"mp3", "lame", "lame --quiet - '%1'"},
};

EspeakRun saveWithPipeline(const QString& voiceId, const QString& textPath, const Pipeline& p,
                           const QString& path) {
    QFile::remove(path);
    const QString command = QStringLiteral("espeak-ng -v '%1' --stdout -f '%2' | %3")
                                .arg(voiceId, textPath, QString::fromLatin1(p.command).arg(path));
    const QByteArray bytes = command.toLocal8Bit();
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>(bytes.constData()), nullptr};
    QElapsedTimer timer;
    timer.start();
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start the %s pipeline\n", p.encoder);
        std::exit(1);
    }
    const double cpu = reapCpuMs(pid);
    const double flush = flushFileAndFolder(path);
    return {msSince(timer), flush, cpu};
}

// Each compressed type through the window's save against its pipeline, alternated.
void benchCompressed(bench::Window& window, const QDir& dir, const char* kind, int words) {
    const QString textPath = giveText(window, dir, kind, words).path;
    const QString voiceId = espeakVoiceOf(*window.main->voice());
    const int runs = words >= 20000 ? 2 : 3;
    for (const Pipeline& p : kPipelines) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(p.encoder)).isEmpty()) {
            std::printf("compressed-save-speedup-%s-%s-%d: skipped (%s is not installed)\n",
                        p.name, kind, words, p.encoder);
            continue;
        }
        const QString theirsPath = dir.filePath(QStringLiteral("e.") + QLatin1String(p.name));
        const QString oursPath = dir.filePath(QStringLiteral("w.") + QLatin1String(p.name));
        std::vector<double> ours, theirs, unflushed;
        for (int i = 0; i < runs; ++i) {
            const EspeakRun e = saveWithPipeline(voiceId, textPath, p, theirsPath);
            theirs.push_back(e.totalMs);
            unflushed.push_back(e.totalMs - e.flushMs);
            ours.push_back(saveWithWindow(window, oursPath).totalMs);
        }
        std::printf("compressed-save-speedup-%s-%s-%d: %.2f ratio (goal >= 3 at 20000 words; the "
                    "window %.0f ms from Enter to the success box, `espeak-ng --stdout | %s` %.0f "
                    "ms with its file fsynced after, median of %d alternated; against the "
                    "pipeline as run, without fsync, %.0f ms: %.2f)\n",
                    p.name, kind, words, median(theirs) / median(ours), median(ours), p.encoder,
                    median(theirs), runs, median(unflushed), median(unflushed) / median(ours));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::PulseServer::ensure();
    const std::vector<int> sizes = wordCounts(argc, argv, {2000, 20000, 200000});
    // On disk beside the build, not in a memory-backed /tmp: both sides flush to the same device.
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("speech_save-XXXXXX")));
    const QDir folder(dir.path());

    const QByteArray compressed = qgetenv("SPEECH_SAVE_COMPRESSED");
    const bool compressedOnly = compressed == "only";
    if (!qEnvironmentVariableIsSet("SPEECH_SAVE_WINDOW_ONLY") && !compressedOnly) {
        benchVoice(folder);
        benchLengths(folder);
    }
    bench::Window window;
    if (!window.start()) {
        std::fprintf(stderr, "the window did not start\n");
        return 1;
    }
    if (compressed != "off" && !qEnvironmentVariableIsSet("SPEECH_SAVE_WINDOW_ONLY"))
        for (const int words : {2000, 20000})
            for (const char* kind : {"synthetic", "prose"})
                benchCompressed(window, folder, kind, words);
    if (compressedOnly)
        return 0;
    for (const char* kind : {"synthetic", "prose"}) {
        std::vector<SizeResult> results;
        for (int words : sizes)
            results.push_back(benchWindow(window, folder, kind, words));
        const double base = results.front().ms / results.front().words;
        for (const SizeResult& r : results)
            std::printf("save-growth-%s-%d: %.2f ratio (goal: linear, about 1; time per word "
                        "against %d words, %.3f ms per 1000 words)\n",
                        kind, r.words, (r.ms / r.words) / base, results.front().words,
                        1000.0 * r.ms / r.words);
    }
    return 0;
}
