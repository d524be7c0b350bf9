#pragma once

// Small pieces the benchmarks share: their texts, timing, figures from runs, flushing to disk,
// resident memory. Window thread (waitUntil delivers its events); the rest any thread.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace bench {

// count words of plain prose, a sentence every 17 words, each begun with a capital (a small
// letter after a full stop makes espeak-ng read on, and the whole text one sentence); the same
// text for every size.
inline QString wordsOfText(int count, bool capitals = true) {
    const QStringList words =
        QStringLiteral(
            "the morning train left the station on time while a quiet crowd watched the rain fall "
            "over old roofs and narrow streets where children played near the river bank every "
            "summer evening after school")
            .split(u' ');
    QString text;
    for (int i = 0; i < count; ++i) {
        QString word = words[(i * 7 + i / 13) % words.size()];
        if (capitals && i % 17 == 0)
            word[0] = word[0].toUpper();
        text += word;
        text += (i % 17 == 16) ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    return text;
}

// count words of real prose: the licence texts every Debian machine has in
// /usr/share/common-licenses, concatenated in name order and repeated or cut to size (the
// synthetic text when there are none).
inline QString licenceProse(int count) {
    QStringList all;
    for (const QFileInfo& file : QDir(QStringLiteral("/usr/share/common-licenses"))
                                     .entryInfoList(QDir::Files, QDir::Name)) {
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly))
            all << QString::fromUtf8(f.readAll())
                       .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    if (all.isEmpty())
        return wordsOfText(count);
    QStringList text;
    while (text.size() < count)
        text << all.mid(0, count - text.size());
    return text.join(u' ');
}

// The text sizes in words given on the command line (each at least 1), or defaults for none.
inline std::vector<int> wordCounts(int argc, char** argv, std::vector<int> defaults) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    return sizes.empty() ? defaults : sizes;
}

inline double msSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The q-quantile of v (0 to 1), between its two nearest values; NaN for no values.
inline double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(at);
    const size_t hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// Waits delivering events as they come (QTest::qWaitFor looks only every 10 ms).
template <typename Predicate> bool waitUntil(Predicate predicate, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(2);
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// fsync of a file and of its folder, as Talvira's own file stream does on Close; returns the
// milliseconds it took.
inline double flushFileAndFolder(const QString& path) {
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

// VmRSS of a process in KiB, from /proc; 0 when it cannot be read.
inline long rssKiB(const QString& pid = QStringLiteral("self")) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace bench
