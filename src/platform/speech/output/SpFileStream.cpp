// SpFileStream: a sound file written through libsndfile's virtual I/O over our own descriptor, so
// every failing write is seen with its errno (libsndfile does not report short virtual writes)
// and the message names the file and the system's reason. Until Close the audio goes into a
// file of the target's folder that has no name, so a process that dies mid-save leaves nothing
// behind; Close names it and renames it over the target in one step.

#include "platform/speech/output/SpeechStreams.h"

#include "platform/speech/base/SpeechError.h"
#include "platform/speech/output/DiskFlusher.h"
#include "platform/speech/output/FilePlacement.h"
#include "platform/speech/output/FileTags.h"
#include "platform/speech/output/ParallelEncoder.h"
#include "platform/speech/output/SoundFileEncoding.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace talvira {
namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

struct SpFileStream::Impl {
    mutable std::mutex mutex;
    bool open = false;
    QString path;       // as given to Open
    QString targetPath; // what Close replaces (symbolic links resolved)
    // How the file is written until Close: the target itself (a device or pipe), a file with
    // no name in the target's folder that nothing is left of when the process dies, or, where
    // the file system has no such files, a hidden temporary file beside the target.
    enum class Kind { Direct, Unnamed, Named } kind = Kind::Direct;
    QString tempPath; // the hidden temporary file's name, once it has one
    PcmFormat format;
    SoundFileType type = SoundFileType::Wave;
    SoundFileTags tags;
    // Where libsndfile's file begins in ours: after an ID3 tag that we wrote ahead of it.
    off_t dataStart = 0;
    std::unique_ptr<FileSampleConverter> samples; // none: the bytes go in as they are
    SampleInput input = SampleInput::RawBytes;
    std::vector<std::int16_t> sampleBuffer;
    std::vector<float> floatBuffer;
    int fd = -1;
    SNDFILE* sndfile = nullptr;
    // A codec encoded on several threads at once, written by us rather than libsndfile.
    std::unique_ptr<ParallelEncoder> encoder;
    int ioError = 0;                      // errno of the first failed system call on fd
    std::unique_ptr<DiskFlusher> flusher; // a file that is renamed over its target at Close
    std::int64_t bytes = 0;
    std::optional<SpeechError> failure;

    static sf_count_t vioLength(void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        struct stat st {};
        return fstat(self->fd, &st) == 0 ? sf_count_t(st.st_size - self->dataStart) : -1;
    }
    static sf_count_t vioSeek(sf_count_t offset, int whence, void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        const off_t r = lseek(self->fd, off_t(offset) + (whence == SEEK_SET ? self->dataStart : 0),
                              whence);
        if (r < 0 && !self->ioError)
            self->ioError = errno;
        return r < 0 ? sf_count_t(r) : sf_count_t(r - self->dataStart);
    }
    static sf_count_t vioRead(void* ptr, sf_count_t count, void* user) noexcept {
        const ssize_t r = ::read(static_cast<Impl*>(user)->fd, ptr, std::size_t(count));
        return r < 0 ? 0 : sf_count_t(r);
    }
    static sf_count_t vioWrite(const void* ptr, sf_count_t count, void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        const auto* p = static_cast<const char*>(ptr);
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t r = ::write(self->fd, p + done, std::size_t(count - done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                if (!self->ioError)
                    self->ioError = r < 0 ? errno : ENOSPC;
                break;
            }
            done += r;
        }
        if (self->flusher)
            self->flusher->wrote(done);
        return done;
    }
    static sf_count_t vioTell(void* user) noexcept {
        auto* self = static_cast<Impl*>(user);
        const off_t r = lseek(self->fd, 0, SEEK_CUR);
        return r < 0 ? sf_count_t(r) : sf_count_t(r - self->dataStart);
    }

    // Writes the encoder's bytes where the file is; a failure is thrown.
    void writeEncoded(const std::uint8_t* data, std::size_t bytes) {
        if (vioWrite(data, sf_count_t(bytes), this) != sf_count_t(bytes) || ioError)
            throw error("write", ioError ? ioError : EIO);
    }
    // Rewrites the headers the encoder completes at the end. Returns 0 or the errno.
    int writePatches(const std::vector<ChunkCodec::Patch>& patches) {
        for (const ChunkCodec::Patch& p : patches) {
            const int err =
                writeAllAt(fd, p.bytes.data(), p.bytes.size(), off_t(dataStart + p.offset));
            if (err == ESPIPE)
                return 0; // a pipe keeps the headers as they began
            if (err)
                return err;
        }
        return 0;
    }

    // The encoders of ours, for the types that have one; null for libsndfile's.
    std::unique_ptr<ParallelEncoder> makeEncoder(const SoundFileLayout& layout,
                                                 const QString& date) {
        std::unique_ptr<ChunkCodec> codec = chunkCodecFor(
            type, layout.fileRate, format.channels, format.bits == 8 ? 8 : 16, tags, date);
        if (!codec)
            return nullptr;
        return std::make_unique<ParallelEncoder>(
            std::move(codec), format.channels, layout.fileRate,
            [this](const std::uint8_t* data, std::size_t bytes) { writeEncoded(data, bytes); });
    }

    // An MP3's tag goes ahead of what libsndfile writes. Returns 0 or the errno.
    int writeLeadingTag(const QString& date) {
        const QByteArray tag = leadingTagFor(tags, date);
        if (const int err = writeAll(fd, tag.constData(), std::size_t(tag.size())))
            return err;
        dataStart = off_t(tag.size());
        return 0;
    }

    SpeechError error(const char* action, int err) const {
        return SpeechError(
            SpeechError::kFile,
            QStringLiteral("Cannot %1 %2: %3").arg(QLatin1String(action), path, systemReason(err)));
    }

    void openTemporary() {
        const QFileInfo target(targetPath);
        fd = ::open(QFile::encodeName(target.absolutePath()).constData(),
                    O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            kind = Kind::Unnamed;
            return;
        }
        // File systems without unnamed files say so in one of these ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw error("create", errno);
        QByteArray templ = QFile::encodeName(target.absolutePath() + QLatin1String("/.") +
                                             target.fileName() + QLatin1String(".XXXXXX"));
        fd = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0)
            throw error("create", errno);
        kind = Kind::Named;
        tempPath = QFile::decodeName(templ);
    }

    // Opens what the audio goes into until Close: a device or pipe as it is, else a file of
    // the target's folder with the mode the target has or a new file gets. Throws SpeechError.
    void openTarget() {
        const QByteArray encoded = QFile::encodeName(targetPath);
        struct stat st {};
        bool exists = ::stat(encoded.constData(), &st) == 0;
        // A name the file system refuses is told now, not after the whole text has been spoken.
        if (!exists && errno != ENOENT)
            throw error("create", errno);
        if (!exists) {
            const QFileInfo target(targetPath);
            long longest =
                ::pathconf(QFile::encodeName(target.absolutePath()).constData(), _PC_NAME_MAX);
            if (longest > 0 && QFile::encodeName(target.fileName()).size() > longest)
                throw error("create", ENAMETOOLONG);
        }
        mode_t fileMode = creationMode();
        if (exists && S_ISREG(st.st_mode)) {
            // Replacing by rename would get past a read-only file; refuse as writing it would.
            if (::access(encoded.constData(), W_OK) != 0)
                throw error("create", errno);
            fileMode = st.st_mode & 07777;
            char resolved[PATH_MAX];
            if (::realpath(encoded.constData(), resolved))
                targetPath = QFile::decodeName(resolved);
        }
        if (exists && !S_ISREG(st.st_mode)) {
            // A device or pipe is written as it is: there is nothing to replace atomically, and
            // renaming over /dev/full would be wrong.
            // Non-blocking open: a pipe nobody reads fails at once instead of hanging the window.
            fd = ::open(encoded.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                throw error("create", errno);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        } else {
            openTemporary();
            if (::fchmod(fd, fileMode) != 0) {
                const int err = errno;
                discard();
                throw error("create", err);
            }
            flusher = std::make_unique<DiskFlusher>(fd);
        }
    }

    // The unnamed file gets a hidden name beside the target, for the rename over it: linking
    // cannot replace a file. Returns 0 or the errno.
    int nameTemporary() {
        const QFileInfo target(targetPath);
        // Names are drawn at random: a clash with another file is rare, a hundred in a row
        // means something else is wrong.
        constexpr int kNameAttempts = 100;
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const QString name = temporaryName(target);
            const int err = linkUnnamed(fd, name);
            if (err == 0) {
                tempPath = name;
                return 0;
            }
            if (err != EEXIST)
                return err;
        }
        return EEXIST;
    }

    // Releases everything; removes the temporary file. Never throws.
    void discard() noexcept {
        encoder.reset();
        if (sndfile)
            sf_close(sndfile);
        sndfile = nullptr;
        flusher.reset();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!tempPath.isEmpty())
            ::unlink(QFile::encodeName(tempPath).constData());
        tempPath.clear();
        samples.reset();
        open = false;
    }

    // Hands the samples to the codec; false when libsndfile took fewer.
    bool writeSamples(const std::vector<std::int16_t>& data) {
        if (data.empty())
            return true;
        const auto count = sf_count_t(data.size());
        if (encoder) {
            encoder->append(data.data(), data.size());
            return true;
        }
        if (input == SampleInput::Shorts)
            return sf_write_short(sndfile, data.data(), count) == count;
        floatBuffer.resize(data.size());
        for (std::size_t i = 0; i < data.size(); ++i)
            floatBuffer[i] = float(data[i]) / 32768.0f;
        return sf_write_float(sndfile, floatBuffer.data(), count) == count;
    }
    SpeechError writeError() const {
        return ioError || !sndfile ? error("write", ioError ? ioError : EIO)
                       : SpeechError(SpeechError::kFile,
                                     QStringLiteral("Cannot write %1: %2")
                                         .arg(path, QString::fromUtf8(sf_strerror(sndfile))));
    }
};

SpFileStream::SpFileStream() : d(std::make_unique<Impl>()) {}

SpFileStream::~SpFileStream() {
    std::lock_guard lock(d->mutex);
    if (d->open)
        d->discard();
}

void SpFileStream::Open(const QString& path, int mode, bool doEvents) {
    (void)doEvents;
    if (mode != kCreateForWrite)
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("File stream mode %1 is not supported").arg(mode));
    const PcmFormat format = m_format->pcm();
    std::lock_guard lock(d->mutex);
    if (d->open)
        d->discard();
    d->path = path;
    d->format = format;
    d->ioError = 0;
    d->bytes = 0;
    d->failure.reset();
    d->targetPath = path;
    d->kind = Impl::Kind::Direct;
    d->tempPath.clear();
    d->dataStart = 0;
    const SoundFileLayout layout = soundFileLayout(d->type, format);
    // Made before anything is created, so that failing here leaves nothing to clean up.
    std::unique_ptr<FileSampleConverter> samples;
    if (layout.input != SampleInput::RawBytes)
        samples = std::make_unique<FileSampleConverter>(format, layout.fileRate);

    d->openTarget();

    const QString date = QDate::currentDate().toString(Qt::ISODate);
    const bool leadingTag = d->type == SoundFileType::Mp3;
    if (leadingTag) {
        if (const int err = d->writeLeadingTag(date)) {
            d->discard();
            throw d->error("create", err);
        }
    }
    std::optional<SpeechError> encoderFailure;
    try {
        if ((d->encoder = d->makeEncoder(layout, date)))
            d->encoder->start();
    } catch (const SpeechError& failure) {
        encoderFailure = failure;
    }
    if (encoderFailure) {
        const int err = d->ioError;
        d->discard();
        if (err)
            throw d->error("create", err);
        throw SpeechError(SpeechError::kFile, QStringLiteral("Cannot create %1: %2")
                                                  .arg(path, encoderFailure->description()));
    }
    if (d->encoder) {
        d->samples = std::move(samples);
        d->input = layout.input;
        d->open = true;
        return;
    }
    SF_INFO info{};
    info.samplerate = layout.fileRate;
    info.channels = format.channels;
    info.format = layout.sfFormat;
    SF_VIRTUAL_IO io{&Impl::vioLength, &Impl::vioSeek, &Impl::vioRead, &Impl::vioWrite,
                     &Impl::vioTell};
    d->sndfile = sf_open_virtual(&io, SFM_WRITE, &info, d.get());
    const int stringsError = d->sndfile && !leadingTag ? setLibsndfileStrings(d->sndfile, d->tags, date) : 0;
    if (!d->sndfile || d->ioError || stringsError) {
        const QString reason = d->ioError ? systemReason(d->ioError)
                               : stringsError
                                   ? QString::fromUtf8(sf_error_number(stringsError))
                                   : QString::fromUtf8(sf_strerror(nullptr));
        d->discard();
        throw SpeechError(SpeechError::kFile,
                          QStringLiteral("Cannot create %1: %2").arg(path, reason));
    }
    d->samples = std::move(samples);
    d->input = layout.input;
    d->open = true;
}

void SpFileStream::setFileType(SoundFileType type) {
    std::lock_guard lock(d->mutex);
    d->type = type;
}

void SpFileStream::setTags(const SoundFileTags& tags) {
    std::lock_guard lock(d->mutex);
    d->tags = tags;
}

SoundFileType SpFileStream::fileType() const {
    std::lock_guard lock(d->mutex);
    return d->type;
}

void SpFileStream::writeBytes(const std::uint8_t* data, std::size_t bytes) {
    std::lock_guard lock(d->mutex);
    if (d->failure)
        throw *d->failure;
    if (!d->open)
        throw SpeechError(SpeechError::kFile, QStringLiteral("The file stream is not open"));
    if (bytes == 0)
        return;
    bool complete = false;
    if (d->samples) {
        d->samples->convert(data, bytes, d->sampleBuffer);
        try {
            complete = d->writeSamples(d->sampleBuffer);
        } catch (const SpeechError& failure) {
            d->failure = failure;
            throw;
        }
    } else {
        complete = sf_write_raw(d->sndfile, data, sf_count_t(bytes)) == sf_count_t(bytes);
    }
    if (d->ioError || !complete) {
        d->failure = d->writeError();
        throw *d->failure;
    }
    d->bytes += std::int64_t(bytes);
}

void SpFileStream::Close() {
    std::lock_guard lock(d->mutex);
    if (!d->open)
        return;
    if (d->failure) {
        const SpeechError failure = *d->failure;
        d->discard();
        throw failure;
    }
    int err = 0;
    try {
        if (d->samples) {
            d->samples->finish(d->sampleBuffer);
            if (!d->writeSamples(d->sampleBuffer) || d->ioError)
                throw d->writeError();
        }
        if (d->encoder) {
            err = d->writePatches(d->encoder->finish());
            d->encoder.reset();
        }
    } catch (const SpeechError&) {
        d->discard();
        throw;
    }
    // sf_close writes the final chunk sizes into the header (and a codec's last pages).
    if (d->sndfile && sf_close(d->sndfile) != 0 && !err)
        err = EIO;
    d->sndfile = nullptr;
    if (d->ioError)
        err = d->ioError;
    if (d->flusher) {
        const int flushError = d->flusher->finish();
        d->flusher.reset();
        if (!err)
            err = flushError;
    }
    const bool direct = d->kind == Impl::Kind::Direct;
    if (!err && !direct && ::fsync(d->fd) != 0)
        err = errno;
    if (!err && d->kind == Impl::Kind::Unnamed)
        err = d->nameTemporary();
    if (::close(d->fd) != 0 && !err && !direct)
        err = errno;
    d->fd = -1;
    if (!err && !direct &&
        ::rename(QFile::encodeName(d->tempPath).constData(),
                 QFile::encodeName(d->targetPath).constData()) != 0)
        err = errno;
    if (err) {
        d->discard();
        throw d->error("write", err);
    }
    if (!direct)
        syncFolderOf(d->targetPath); // the rename itself survives a crash only then
    d->tempPath.clear();
    d->samples.reset();
    d->open = false;
}

void SpFileStream::flushSoon() {
    std::lock_guard lock(d->mutex);
    if (d->open && d->flusher && !d->failure)
        d->flusher->flushSoon();
}

bool SpFileStream::isOpen() const {
    std::lock_guard lock(d->mutex);
    return d->open;
}

QString SpFileStream::path() const {
    std::lock_guard lock(d->mutex);
    return d->path;
}

PcmFormat SpFileStream::openedFormat() const {
    std::lock_guard lock(d->mutex);
    return d->format;
}

std::int64_t SpFileStream::bytesWritten() const {
    std::lock_guard lock(d->mutex);
    return d->bytes;
}

} // namespace talvira
