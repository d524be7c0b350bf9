#include "platform/speech/DiskFlusher.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace talvira {

namespace {
// Small enough that the last stretch flushes in a few milliseconds, large enough that a
// book's file is flushed no more than a few hundred times.
constexpr std::int64_t kFlushBytes = 8 * 1024 * 1024;
} // namespace

DiskFlusher::DiskFlusher(int fd) : m_fd(fd) {}

DiskFlusher::~DiskFlusher() {
    finish();
}

void DiskFlusher::wrote(std::int64_t bytes) noexcept {
    m_unflushed += bytes;
    if (m_unflushed < kFlushBytes)
        return;
    m_unflushed = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_due = true;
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

void DiskFlusher::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_due; });
        if (m_stop)
            return;
        m_due = false;
        lock.unlock();
        const int err = ::fdatasync(m_fd) == 0 ? 0 : errno;
        lock.lock();
        if (err && !m_error)
            m_error = err;
    }
}

} // namespace talvira
