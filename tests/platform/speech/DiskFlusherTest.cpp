// When the flusher hands a file to the disk, seen through a descriptor that cannot be flushed
// (a pipe: fdatasync fails there with EINVAL, and finish() reports a failed flush), and on a
// real file, whose flushes succeed. A flush due but not begun when the writer finishes is left
// to the writer's own fsync, so the tests wait for the flush they expect before finishing.

#include "TempDir.h"
#include "platform/speech/output/DiskFlusher.h"

#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace talvira::test {
namespace {

constexpr std::int64_t kMegabyte = 1024 * 1024;

bool waitForFlush(const DiskFlusher& flusher) {
    QDeadlineTimer deadline(10000);
    while (flusher.flushes() == 0 && !deadline.hasExpired())
        QThread::msleep(1);
    return flusher.flushes() > 0;
}

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~Pipe() {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    int writeEnd() const { return m_fds[1]; }

private:
    int m_fds[2] = {-1, -1};
};

TEST(DiskFlusher, FlushesEveryFewMegabytesAndWhenAskedAndReportsAFailedFlush) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> writes;
        bool flushSoon;
        int error; // what finish() reports: EINVAL after a flush
    } cases[] = {
        {"little written: nothing flushed", {kMegabyte / 2}, false, 0},
        // Each megabyte is only started on its way; a failure would show at a flush.
        {"a megabyte: handed on, not flushed", {kMegabyte, kMegabyte}, false, 0},
        {"four megabytes: flushed", {kMegabyte, kMegabyte, kMegabyte, kMegabyte}, false, EINVAL},
        {"four in small writes: flushed", std::vector<std::int64_t>(64, kMegabyte / 16), false,
         EINVAL},
        {"asked to flush", {100}, true, EINVAL},
    };
    for (const Case& c : cases) {
        Pipe pipe;
        DiskFlusher flusher(pipe.writeEnd());
        for (std::int64_t bytes : c.writes)
            flusher.wrote(bytes);
        if (c.flushSoon)
            flusher.flushSoon();
        if (c.error) {
            EXPECT_TRUE(waitForFlush(flusher)) << c.what;
        }
        EXPECT_EQ(flusher.finish(), c.error) << c.what;
        EXPECT_EQ(flusher.flushes(), c.error ? 1 : 0) << c.what;
    }
}

TEST(DiskFlusher, AFileIsFlushedWithoutErrorAndFinishCanBeCalledAgain) {
    TempDir dir;
    const int fd = ::open(dir.stdPath(QStringLiteral("data")).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(kMegabyte, 'x');
    DiskFlusher flusher(fd);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        flusher.wrote(kMegabyte);
    }
    flusher.flushSoon();
    EXPECT_TRUE(waitForFlush(flusher));
    EXPECT_EQ(flusher.finish(), 0);
    EXPECT_EQ(flusher.finish(), 0) << "the destructor finishes again";
    ::close(fd);
}

} // namespace
} // namespace talvira::test
