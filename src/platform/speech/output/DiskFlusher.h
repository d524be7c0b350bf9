#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace talvira {

// Flushes a file being written to disk from a thread of its own, every few megabytes, so that
// the writer's final fsync finds little left: a book's file otherwise waits whole in the
// caches (the kernel's, and a virtual disk's) for that one call, seconds after the last byte.
// The writer never waits for it. Thread rule: made, told and destroyed under the file's lock
// (by its writer, and by whoever ends a stream into it); the descriptor stays open until it is
// destroyed.
class DiskFlusher {
public:
    explicit DiskFlusher(int fd);
    ~DiskFlusher(); // finish()
    DiskFlusher(const DiskFlusher&) = delete;
    DiskFlusher& operator=(const DiskFlusher&) = delete;

    // So many more bytes went into the file. Never throws.
    void wrote(std::int64_t bytes) noexcept;
    // Everything up to the last few bytes is in the file (a save's stream has ended): it is
    // flushed now, while the writer still has its closing steps to take. Never throws.
    void flushSoon() noexcept;
    // Waits for a flush under way and ends the thread. Returns the errno of a flush that
    // failed, 0 if none did: the kernel reports a failed write-back to one flush only, so the
    // writer's own fsync may not see it again.
    int finish();
    // How many flushes have run (for tests, which wait for one).
    int flushes() const;

private:
    void wake(bool flush) noexcept;
    void run();

    const int m_fd;
    std::int64_t m_unflushed = 0; // the writer's count since it last asked for a flush
    std::int64_t m_unstarted = 0; // and since it last woke the thread
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_due = false;      // a flush
    bool m_startDue = false; // a write-out started, not waited for
    bool m_stop = false;
    int m_error = 0;
    int m_flushes = 0;
    std::thread m_thread; // started at the first flush due
};

} // namespace talvira
