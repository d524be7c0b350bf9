/*
 * Supplies the file system steps for writing a file out of sight and then putting it in place. The
 * functions share no state, and the caller sets their order. Both write functions run one loop and
 * differ only in the system call they hand it.
 */
#include "platform/speech/output/FilePlacement.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace talvira {

mode_t creationMode() {
    // The process umask, read without changing it (umask() would race other threads).
    mode_t mask = 022;
    // The mask is given in octal: "Umask: 0022" is read as 022 and makes the mode 0644. If the
    // file cannot be opened or has no such line, 022 stands.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                mask = mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    return 0666 & ~mask;
}

QString temporaryName(const QFileInfo& target) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kSuffixLetters = 6;
    QString suffix;
    for (int i = 0; i < kSuffixLetters; ++i)
        suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(
            static_cast<int>(std::size(kLetters) - 1))]);
    return target.absolutePath() + QLatin1String("/.") + target.fileName() + QLatin1Char('.') +
           suffix;
}

int linkUnnamed(int fd, const QString& name) {
    const QByteArray to = QFile::encodeName(name);
    // This entry is a symbolic link to the open file, so linkat has to follow it. A name already
    // taken is not replaced: EEXIST comes back.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    // Kept now, since the second linkat may overwrite errno.
    const int err = errno;
    // Without /proc, a privileged process can still link the descriptor itself. Otherwise the
    // first reason stands: a folder that went away is told as such.
    if (err == ENOENT && ::linkat(fd, "", AT_FDCWD, to.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    return err;
}

namespace {

// Repeats a short or interrupted write until every byte is out; 0, or the error.
template <typename WriteSome>
int writeEveryByte(const void* data, std::size_t bytes, WriteSome writeSome) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t r = writeSome(p + done, bytes - done, done);
        if (r < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno and could repeat for ever, so it ends the loop as a
        // full disk.
        if (r <= 0)
            return r < 0 ? errno : ENOSPC;
        done += std::size_t(r);
    }
    return 0;
}

} // namespace

int writeAll(int fd, const void* data, std::size_t bytes) {
    return writeEveryByte(data, bytes, [fd](const char* p, std::size_t n, std::size_t) {
        return ::write(fd, p, n);
    });
}

// Leaves the descriptor's own offset alone. With offset 8 and 20 bytes already out, the next
// pwrite goes to 28.
int writeAllAt(int fd, const void* data, std::size_t bytes, off_t offset) {
    return writeEveryByte(data, bytes, [fd, offset](const char* p, std::size_t n, std::size_t done) {
        return ::pwrite(fd, p, n, offset + off_t(done));
    });
}

void syncFolderOf(const QString& path) {
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: a failure to open or sync the folder is not reported.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace talvira
