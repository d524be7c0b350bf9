#include "platform/speech/output/DiskFlusher.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace talvira {

namespace {
// Small enough that the last stretch flushes in a few milliseconds, large enough that a
// book's file is flushed no more than a few hundred times.
constexpr std::int64_t kFlushBytes = 4 * 1024 * 1024;
// Between two flushes the disk is handed each megabyte as it comes, without waiting for it:
// a flush, the last one at the close above all, then finds little that is not on its way.
constexpr std::int64_t kStartBytes = 1024 * 1024;
} // namespace

DiskFlusher::DiskFlusher(int fd) : m_fd(fd) {}

DiskFlusher::~DiskFlusher() {
    finish();
}

void DiskFlusher::wrote(std::int64_t bytes) noexcept {
    m_unflushed += bytes;
    m_unstarted += bytes;
    if (m_unstarted < kStartBytes)
        return;
    m_unstarted = 0;
    const bool flush = m_unflushed >= kFlushBytes;
    if (flush)
        m_unflushed = 0;
    wake(flush);
}

void DiskFlusher::flushSoon() noexcept {
    m_unflushed = 0;
    m_unstarted = 0;
    wake(true);
}

void DiskFlusher::wake(bool flush) noexcept {
    {
        const std::lock_guard lock(m_mutex);
        m_due = m_due || flush;
        m_startDue = true;
    }
    if (!m_thread.joinable() && !m_stop) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            m_stop = true; // no thread to be had: the writer's own fsync does it all
            return;
        }
    }
    m_wake.notify_all();
}

int DiskFlusher::finish() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    return m_error;
}

int DiskFlusher::flushes() const {
    const std::lock_guard lock(m_mutex);
    return m_flushes;
}

void DiskFlusher::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_due || m_startDue; });
        if (m_stop)
            return;
        const bool flush = m_due;
        m_due = false;
        m_startDue = false;
        lock.unlock();
        int err = 0;
        if (flush)
            err = ::fdatasync(m_fd) == 0 ? 0 : errno;
        else
            ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE); // a failure shows at a flush
        lock.lock();
        if (err && !m_error)
            m_error = err;
        if (flush)
            ++m_flushes;
    }
}

} // namespace talvira
