#pragma once

// The resident memory of the program as a user's system monitor adds it up: the window's
// process and all it started (the speech workers, and the copies they speak each request in),
// read from /proc. MemorySampler keeps the
// peaks on a thread of its own while the window's thread is busy (a save blocks it).

#include "BenchUtil.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace bench {

// The window's process's resident memory, and with its descendants' (the workers and their
// copies). RSS counts the pages of the libraries the workers share, and those a copy shares
// with its worker, once in each of them; PSS shares them out.
struct Memory {
    long selfKb = 0;
    long selfPssKb = 0;
    long allKb = 0;
    long allPssKb = 0;
};

// A field of /proc/<pid>/smaps_rollup in KiB ("Pss:"), 0 when it cannot be read.
inline long rollupKiB(const QString& pid, const QByteArray& field) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The pids of a process's running children ("self": this one's, its workers among them).
inline QStringList childPids(const QString& parent = QStringLiteral("self")) {
    QStringList pids;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(parent));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().split(' '))
            if (!pid.trimmed().isEmpty())
                pids.push_back(QString::fromLatin1(pid.trimmed()));
    }
    return pids;
}

// Every running process this one started, and those they started: a worker speaks each
// request in a copy of itself, a child of the worker.
inline QStringList descendantPids() {
    QStringList pids = childPids();
    for (qsizetype i = 0; i < pids.size(); ++i)
        pids += childPids(pids[i]);
    return pids;
}

// withPss: also the proportional sum, which costs a walk over each process's mappings.
inline Memory memoryNow(bool withPss = false) {
    Memory m;
    m.selfKb = rssKiB(QStringLiteral("self"));
    m.allKb = m.selfKb;
    if (withPss) {
        m.selfPssKb = rollupKiB(QStringLiteral("self"), "Pss:");
        m.allPssKb = m.selfPssKb;
    }
    for (const QString& pid : descendantPids()) {
        m.allKb += rssKiB(pid);
        if (withPss)
            m.allPssKb += rollupKiB(pid, "Pss:");
    }
    return m;
}

// The peaks of memoryNow() while it lives, sampled every 5 ms. Its reads of /proc cost this
// process CPU time of its own, which it keeps count of.
class MemorySampler {
public:
    explicit MemorySampler(bool withPss = false) : m_before(memoryNow(withPss)) {
        m_peakSelf = m_before.selfKb;
        m_peakAll = m_before.allKb;
        m_peakAllPss = m_before.allPssKb;
        m_peakSelfPss = m_before.selfPssKb;
        m_thread = std::thread([this, withPss] {
            while (!m_stop) {
                const Memory m = memoryNow(withPss);
                m_peakSelf = std::max(m_peakSelf.load(), m.selfKb);
                m_peakAll = std::max(m_peakAll.load(), m.allKb);
                m_peakAllPss = std::max(m_peakAllPss.load(), m.allPssKb);
                m_peakSelfPss = std::max(m_peakSelfPss.load(), m.selfPssKb);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            timespec cpu{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            m_cpuMs = double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
        });
    }
    ~MemorySampler() { stop(); }
    MemorySampler(const MemorySampler&) = delete;
    MemorySampler& operator=(const MemorySampler&) = delete;

    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The sampling thread's own CPU time, once stopped.
    double cpuMs() const { return m_cpuMs; }
    const Memory& before() const { return m_before; }
    long peakSelfKb() const { return m_peakSelf; }
    long peakAllKb() const { return m_peakAll; }
    long peakAllPssKb() const { return m_peakAllPss; }
    long peakSelfPssKb() const { return m_peakSelfPss; }
    double selfOverMb() const { return double(m_peakSelf - m_before.selfKb) / 1024.0; }
    double allOverMb() const { return double(m_peakAll - m_before.allKb) / 1024.0; }

private:
    Memory m_before;
    std::atomic<long> m_peakSelf{0}, m_peakAll{0}, m_peakAllPss{0}, m_peakSelfPss{0};
    std::atomic<bool> m_stop{false};
    double m_cpuMs = 0;
    std::thread m_thread;
};

} // namespace bench
