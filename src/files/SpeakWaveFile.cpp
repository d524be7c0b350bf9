/*
 * Plays a sound file by way of the Speak command: the file's path becomes the main text and the
 * is-file-name box is checked before the command runs. The menu handler gets the path from the
 * open dialog and hands it to speakFile, which probes the file before it changes the window.
 * Failures caught on either route end in failed, which logs one line and refreshes the controls.
 * isSoundFile stands apart from this path and touches no window state.
 */
#include "files/SpeakWaveFile.h"

#include "files/SaveFileTypes.h"
#include "monitor/ActivityLog.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/ControlClicks.h"
#include "playback/PlaybackControl.h"

#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvira {

namespace {

const QStringList kSoundExtensions{QStringLiteral("wav"),  QStringLiteral("wave"),
                                   QStringLiteral("flac"), QStringLiteral("ogg"),
                                   QStringLiteral("oga"),  QStringLiteral("opus"),
                                   QStringLiteral("mp3")};

void checkReadable(const QString& path) {
    // Without O_NONBLOCK, opening a pipe that has no writer would hang the window thread.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // errno is saved at once, since the calls below may overwrite it.
    int error = fd < 0 ? errno : 0;
    struct stat st {};
    // A directory opens read-only without an error, so it has to be turned down by its type.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        error = EISDIR;
    if (fd >= 0)
        ::close(fd);
    if (error)
        throw SpeechError(SpeechError::kFile,
                          QStringLiteral("Cannot open %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

SpeakWaveFile::SpeakWaveFile(CommonDialog& fileDialog, QPlainTextEdit* mainTextBox,
                             QCheckBox* isFileNameCheckBox, PlaybackControl& playback,
                             ActivityLog& log)
    : m_dialog(fileDialog), m_mainTextBox(mainTextBox), m_isFileNameCheckBox(isFileNameCheckBox),
      m_playback(playback), m_log(log) {}

void SpeakWaveFile::menuFileSpeakWave_Click() {
    m_dialog.setCancelError(true);
    try {
        m_dialog.setFlags(CommonDialog::kPathMustExist | CommonDialog::kFileMustExist);
        m_dialog.setDialogTitle(QStringLiteral("Wave файлни гапириш"));
        m_dialog.setFilter(SaveFileTypes::playFilter());
        m_dialog.setFilterIndex(2);
        m_dialog.ShowOpen();
    } catch (const DialogCancelled&) {
        // Cancelling is no failure: nothing is logged and the text box keeps its text.
        m_playback.UpdateControlState(false, m_playback.isPaused());
        return;
    } catch (const std::exception& e) {
        failed(e);
        return;
    }
    speakFile(m_dialog.FileName());
}

void SpeakWaveFile::speakFile(const QString& path) {
    try {
        // Told here once, rather than as whatever the voice makes of a name it cannot read.
        checkReadable(path);
        m_log.AppendLogLine(QStringLiteral("Speak .wav file"), QString());
        m_mainTextBox->setPlainText(path);
        // Its Click handler runs nested and sets the is-file-name bit.
        ControlClicks::setCheckValue(m_isFileNameCheckBox, 1);
        // Traps and logs its own failures.
        m_playback.SpeakBtn_Click();
    } catch (const std::exception& e) {
        failed(e);
    }
}

void SpeakWaveFile::failed(const std::exception& e) {
    m_log.AppendLogLine(QStringLiteral("Wave ни гапиришда хато: "), QString::fromUtf8(e.what()));
    m_playback.UpdateControlState(false, m_playback.isPaused());
}

bool SpeakWaveFile::isSoundFile(const QString& path) {
    // Only what follows the last dot counts, in lower case to match the list: "a.b.MP3" gives
    // "mp3".
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Unbuffered and never blocking on a pipe: only the first bytes are wanted.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kSoundExtensions.contains(suffix);
    unsigned char head[12] = {};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::read(fd, head, sizeof head) : 0;
    ::close(fd);
    // A directory, pipe or device was never read, so its name decides.
    if (!regular)
        return kSoundExtensions.contains(suffix);
    // An empty or tiny file is no sound file, even when named .wav; past this point head[0] to
    // head[3] hold real bytes.
    if (got < 4)
        return false;
    // The length test keeps unread zero bytes out of the comparison: with 10 bytes read, "WAVE" at
    // 8 needs 12 and fails.
    const auto starts = [&](const char* magic, std::size_t at = 0) {
        const std::size_t n = std::strlen(magic);
        return std::size_t(got) >= at + n && std::memcmp(head + at, magic, n) == 0;
    };
    // RIFF also wraps other content, such as AVI video, so the form type at byte 8 must match too.
    if ((starts("RIFF") || starts("RF64")) && starts("WAVE", 8))
        return true;
    if (starts("fLaC") || starts("OggS") || starts("ID3"))
        return true;
    // A bare MPEG stream has only a frame's sync bits, which other bytes have too.
    return suffix == QLatin1String("mp3") && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

} // namespace talvira
