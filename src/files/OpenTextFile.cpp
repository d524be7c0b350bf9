/*
 * Lets the user pick a file, reads its bytes through system calls and puts the decoded text into
 * the main text box. menuFileOpenText_Click only sets up the dialog and passes the chosen name to
 * openFile, which does the loading. Errors on the way are thrown as exceptions and end as a log
 * line in one of these two. The text box is changed only once the whole file is read and decoded,
 * so a failed read leaves the earlier text in place.
 */
#include "files/OpenTextFile.h"

#include "monitor/ActivityLog.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/speech/text/LocaleText.h"
#include "platform/speech/voice/SpObjectTokenCategory.h"
#include "platform/speech/voice/SpVoice.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/TextBox.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvira {

namespace {

// Past this a text box is of no use and the read would only exhaust memory.
constexpr qint64 kMaxTextFileBytes = qint64(256) * 1024 * 1024;

// The error number is a parameter so that callers can also report refusals of their own, such as
// EFBIG, where no system call has failed.
QString describeErrno(const char* what, const QString& path, int error) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(error)));
}

// Closes the descriptor on every way out of the read.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path) : m_path(path) {
        // O_NONBLOCK: a FIFO picked through the all-files filter must not hang the window.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // Throwing from the constructor means the destructor does not run, so close is never
        // called with a negative descriptor.
        if (m_fd < 0)
            throw SpeechError(SpeechError::kFile, describeErrno("Cannot open", path, errno));
    }
    ~ReadOnlyFile() { ::close(m_fd); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // As many bytes as the file is long; a device or pipe has no length and gives none.
    QByteArray readAll() {
        struct stat st {};
        // Asks the open descriptor and not the path, so the checks hold for the very file that is
        // read, even if the name is given to another meanwhile.
        if (::fstat(m_fd, &st) != 0)
            throw SpeechError(SpeechError::kFile, describeErrno("Cannot read", m_path, errno));
        // Opening a directory read-only succeeds, so it has to be turned away here.
        if (S_ISDIR(st.st_mode))
            throw SpeechError(SpeechError::kFile, describeErrno("Cannot read", m_path, EISDIR));
        if (!S_ISREG(st.st_mode))
            return {};
        // Checked before the buffer is allocated; a file of exactly the limit is still read.
        if (st.st_size > kMaxTextFileBytes)
            throw SpeechError(SpeechError::kFile, describeErrno("Cannot read", m_path, EFBIG));
        QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        // One read may return less than asked for, so each goes on where the last one stopped.
        // Bytes added to the file after fstat are not read.
        while (done < bytes.size()) {
            const ssize_t n =
                ::read(m_fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
            // A signal came before any data did: the same read is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw SpeechError(SpeechError::kFile, describeErrno("Cannot read", m_path, errno));
            if (n == 0)
                break; // the file shrank since fstat
            done += n;
        }
        // Cuts off what was never filled, since the buffer started out uninitialized.
        bytes.truncate(done);
        return bytes;
    }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace

OpenTextFile::OpenTextFile(CommonDialog& fileDialog, TextBox* mainTextBox, ActivityLog& log,
                           SpVoice* voice)
    : m_dialog(fileDialog), m_mainTextBox(mainTextBox), m_log(log), m_voice(voice) {}

void OpenTextFile::menuFileOpenText_Click() {
    m_dialog.setCancelError(true);
    try {
        m_dialog.setFlags(CommonDialog::kPathMustExist | CommonDialog::kFileMustExist);
        m_dialog.setDialogTitle(QStringLiteral("Текст файлни очиш"));
        const QString folder = GetDirectory();
        if (!folder.isEmpty())
            m_dialog.setInitDir(folder);
        m_dialog.setFilter(QStringLiteral("Хамма файллар (*.*)|*.*|Матн, XML Файллар "
                                          "(*.txt;*.xml)|*.txt;*.xml"));
        // Filters count from 1, so this preselects the text and XML entry.
        m_dialog.setFilterIndex(2);
        m_dialog.ShowOpen();
    } catch (const DialogCancelled&) {
        return;
    } catch (const std::exception& e) {
        m_log.AppendLogLine(QStringLiteral("Open file: "), QString::fromUtf8(e.what()));
        return;
    }
    openFile(m_dialog.FileName());
}

void OpenTextFile::openFile(const QString& path) {
    try {
        // The temporary reader closes the file at the end of this statement, before the decoding
        // starts.
        const QByteArray bytes = ReadOnlyFile(path).readAll();
        m_mainTextBox->setPlainText(decodeTextFileBytes(bytes));
        // Reached only after a successful load, so a failed one leaves the voice with its earlier
        // folder.
        if (m_voice)
            m_voice->setDocumentFolder(QFileInfo(path).absolutePath());
    } catch (const std::exception& e) {
        m_log.AppendLogLine(QStringLiteral("Open file: "), QString::fromUtf8(e.what()));
    }
}

// Any failure in the lookup yields an empty string, on which the click handler leaves the dialog's
// folder unset. A stored "/opt/sdk" gives "/opt/sdksamples/common".
QString OpenTextFile::GetDirectory() {
    try {
        SpObjectTokenCategory category;
        category.SetId(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Speech"), false);
        // Used exactly as stored: a value without a trailing "/" glues the two together.
        return category.GetDataKey(0)->GetStringValue(QStringLiteral("SDKPath")) +
               QStringLiteral("samples/common");
    } catch (...) {
        return {};
    }
}

} // namespace talvira
