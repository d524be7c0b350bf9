// talvira-say -o against `espeak-ng -w` (and `flite -o` for a Flite voice), each run as a user
// runs it, on the same text with the same voice, at 2,000, 20,000 and 200,000 words (or the
// sizes given), on real prose (the licence texts in /usr/share/common-licenses, concatenated
// and cut to size) and on synthetic prose. Runs alternate between the programs and write into
// the same folder; espeak-ng's and flite's files are fsynced right after they exit, inside
// their time, as talvira-say fsyncs its own before it ends.
// cli-save-speedup-N: espeak-ng's time over talvira-say's (median of the alternated runs), the
// goal 0.85 times the cores its parallel save uses; first-byte: from the start of the program
// to the first audio in its file (talvira-say writes an unnamed file until it is complete: its
// size is read through the process's descriptor); peak memory: the most the program and all
// its processes (the workers) held at once, sampled every 2 ms.

#include "BenchUtil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <thread>

extern char** environ;

namespace {

// A WAV file's header; what lies past it is audio.
constexpr qint64 kWavHeader = 44;

using bench::licenceProse;

struct Run {
    double ms = 0;
    double firstByteMs = -1;
    long peakKiB = 0;
    bool ok = false;
};

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> pids;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + u'/' + task + QStringLiteral("/children"));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& child : file.readAll().split(' '))
                if (child.trimmed().toInt() > 0)
                    pids.push_back(child.trimmed().toInt());
    }
    return pids;
}

// The size of the largest file the process has open in folder, named or not.
qint64 writtenInto(pid_t pid, const QString& folder, const QString& named) {
    struct stat st {};
    if (::stat(QFile::encodeName(named).constData(), &st) == 0 && st.st_size > 0)
        return st.st_size;
    qint64 largest = 0;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        if (!QFile::symLinkTarget(fds + u'/' + fd).startsWith(folder))
            continue;
        if (::stat(QFile::encodeName(fds + u'/' + fd).constData(), &st) == 0)
            largest = std::max<qint64>(largest, st.st_size);
    }
    return largest;
}

Run runProgram(const std::vector<QByteArray>& args, const QString& folder, const QString& output,
               bool fsyncAfter) {
    QFile::remove(output);
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    Run run;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        long rss = bench::rssKiB(QString::number(pid));
        for (pid_t child : childrenOf(pid))
            rss += bench::rssKiB(QString::number(child));
        run.peakKiB = std::max(run.peakKiB, rss);
        if (run.firstByteMs < 0 && writtenInto(pid, folder, output) > kWavHeader)
            run.firstByteMs = bench::msSince(timer);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fsyncAfter)
        bench::flushFileAndFolder(output);
    run.ms = bench::msSince(timer);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && QFileInfo(output).size() > kWavHeader;
    if (run.firstByteMs < 0)
        run.firstByteMs = run.ms; // it wrote all of it between two looks
    return run;
}

struct Contender {
    const char* name;
    std::function<std::vector<QByteArray>(const QString& text, const QString& out)> args;
    bool fsyncAfter;
};

void compare(const QString& kind, int words, const QString& text, const QString& folder,
             const Contender& ours, const Contender& theirs, int runs, int workers) {
    const QString textFile = folder + QStringLiteral("/text.txt");
    QFile file(textFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(text.toUtf8());
    file.close();
    std::vector<double> ourMs, theirMs, ourFirst, theirFirst;
    long peak = 0, theirPeak = 0;
    for (int i = 0; i < runs; ++i) {
        const QString ourOut = folder + QStringLiteral("/say.wav");
        const QString theirOut = folder + QStringLiteral("/other.wav");
        const Run a = runProgram(ours.args(textFile, ourOut), folder, ourOut, ours.fsyncAfter);
        const Run b =
            runProgram(theirs.args(textFile, theirOut), folder, theirOut, theirs.fsyncAfter);
        if (!a.ok || !b.ok) {
            std::printf("cli-save-%d-%s: a run failed (%s %s)\n", words, qPrintable(kind),
                        a.ok ? "" : ours.name, b.ok ? "" : theirs.name);
            return;
        }
        ourMs.push_back(a.ms);
        theirMs.push_back(b.ms);
        ourFirst.push_back(a.firstByteMs);
        theirFirst.push_back(b.firstByteMs);
        peak = std::max(peak, a.peakKiB);
        theirPeak = std::max(theirPeak, b.peakKiB);
    }
    const double speedup = bench::median(theirMs) / bench::median(ourMs);
    const char* against = theirs.name;
    std::printf("cli-save-%d-%s: %.0f ms (%s %.0f ms, median of %d alternated)\n", words,
                qPrintable(kind), bench::median(ourMs), against, bench::median(theirMs), runs);
    if (QLatin1String(against) == QLatin1String("espeak-ng"))
        std::printf("cli-save-speedup-%d: %.2f (%s; goal >= %.2f = 0.85 x %d cores used, at "
                    "20,000 words and up)\n",
                    words, speedup, qPrintable(kind), 0.85 * workers, workers);
    else
        std::printf("cli-save-speedup-%s-%d: %.2f (%s; info: against %s)\n", against, words,
                    speedup, qPrintable(kind), against);
    std::printf("cli-save-first-byte-%d-%s: %.0f ms (%s %.0f ms)\n", words, qPrintable(kind),
                bench::median(ourFirst), against, bench::median(theirFirst));
    std::printf("cli-save-peak-memory-%d-%s: %.1f MB (all its processes; %s %.1f MB)\n", words,
                qPrintable(kind), double(peak) / 1024, against, double(theirPeak) / 1024);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<int> sizes = bench::wordCounts(argc, argv, {2000, 20000, 200000});
    const QString say = QCoreApplication::applicationDirPath() + QStringLiteral("/talvira-say");
    // The save's workers: one per core, at most 8, unless the environment says fewer.
    int workers = std::min(8, int(std::thread::hardware_concurrency()));
    if (const char* env = std::getenv("TALVIRA_SAVE_WORKERS"); env && std::atoi(env) > 0)
        workers = std::min(workers, std::atoi(env));
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/cli-save-XXXXXX"));
    if (!folder.isValid())
        return 1;
    const QString dir = folder.path();

    const Contender talviraEspeak{
        "talvira-say",
        [&](const QString& text, const QString& out) {
            return std::vector<QByteArray>{
                QFile::encodeName(say), "-q", "--voice", "gmw/en-US", "-o", QFile::encodeName(out),
                QFile::encodeName(text)};
        },
        false};
    const Contender espeak{"espeak-ng",
                           [](const QString& text, const QString& out) {
                               return std::vector<QByteArray>{"espeak-ng",
                                                              "-v",
                                                              "en-us",
                                                              "-w",
                                                              QFile::encodeName(out),
                                                              "-f",
                                                              QFile::encodeName(text)};
                           },
                           true};
    const Contender talviraFlite{"talvira-say",
                                 [&](const QString& text, const QString& out) {
                                     return std::vector<QByteArray>{
                                         QFile::encodeName(say), "-q", "--voice",
                                         "cmu_us_slt",           "-o", QFile::encodeName(out),
                                         QFile::encodeName(text)};
                                 },
                                 false};
    const Contender flite{"flite",
                          [](const QString& text, const QString& out) {
                              return std::vector<QByteArray>{"flite",
                                                             "-voice",
                                                             "slt",
                                                             "-f",
                                                             QFile::encodeName(text),
                                                             "-o",
                                                             QFile::encodeName(out)};
                          },
                          true};
    for (int words : sizes) {
        const int runs = words >= 100000 ? 1 : 3;
        compare(QStringLiteral("prose"), words, licenceProse(words), dir, talviraEspeak, espeak,
                runs, workers);
        compare(QStringLiteral("synthetic"), words, bench::wordsOfText(words), dir, talviraEspeak,
                espeak, runs, workers);
    }
    // Flite is some fifty times slower than espeak-ng: the smallest size only.
    compare(QStringLiteral("prose"), sizes.front(), licenceProse(sizes.front()), dir, talviraFlite,
            flite, 1, workers);
    return 0;
}
