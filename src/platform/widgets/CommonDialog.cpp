#include "platform/widgets/CommonDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>

#include <climits>
#include <unistd.h>

namespace talvira {

namespace {

// Qt's dialog refuses a new name longer than its folder takes by staying open without a
// word; this one says why first. Qt also counts characters where the file system counts the
// bytes of the name.
class NameCheckingFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (fileMode() == AnyFile && !chosen.isEmpty()) {
            const QString refusal = QtFileDialogAsker::nameRefusalFor(chosen.first());
            if (!refusal.isEmpty()) {
                QMessageBox::warning(this, windowTitle(), refusal);
                return;
            }
        }
        QFileDialog::accept();
    }
};

} // namespace

CommonDialog::CommonDialog(FileDialogAsker& asker) : m_asker(asker) {}

void CommonDialog::ShowOpen() {
    show(FileDialogRequest::Mode::Open);
}
void CommonDialog::ShowSave() {
    show(FileDialogRequest::Mode::Save);
}

void CommonDialog::show(FileDialogRequest::Mode mode) {
    const std::optional<FileDialogAnswer> answer = m_asker.ask(request(mode));
    // On cancel the stored name and filter index stay as they were, whether or not the exception
    // is thrown.
    if (!answer) {
        if (m_cancelError)
            throw DialogCancelled();
        return;
    }
    m_fileName = answer->path;
    // An answer of 0 means the chosen filter was not in the list, so the earlier index stays.
    if (answer->filterIndex > 0)
        m_filterIndex = answer->filterIndex;
    if (mode == FileDialogRequest::Mode::Save && m_addFilterExtension) {
        // Qt's dialog has added it already; an asker that has not is brought into line.
        const QStringList filters = nameFiltersFrom(m_filter);
        // Filter 1 is list entry 0. For an index outside the list, value() gives an empty string,
        // which yields no extension and leaves the name alone.
        m_fileName = withExtension(m_fileName, filterExtension(filters.value(m_filterIndex - 1)));
    }
}

// "Text (*.txt *.log)" gives "txt". "All (*)" and "Archives (*.tar.gz *.zip)" give nothing: the
// match must start at the bracket, so a first pattern that is not plain is not skipped in favour
// of a later one.
QString CommonDialog::filterExtension(const QString& nameFilter) {
    // The first pattern of the group, when it is "*.ext" with a plain extension.
    static const QRegularExpression firstPattern(
        QStringLiteral(R"re(\(\s*\*\.([^\s()*?\[.]+)[\s)])re"));
    const QRegularExpressionMatch match = firstPattern.match(nameFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString CommonDialog::withExtension(const QString& path, const QString& extension) {
    // Any dot in the file name counts as an extension, so "report.v2" stays as it is. Dots in
    // folders do not count: "/a.b/report" with "txt" becomes "/a.b/report.txt".
    if (extension.isEmpty() || QFileInfo(path).fileName().contains(QLatin1Char('.')))
        return path;
    return path + QLatin1Char('.') + extension;
}

FileDialogRequest CommonDialog::request(FileDialogRequest::Mode mode) const {
    FileDialogRequest r;
    r.mode = mode;
    r.flags = m_flags;
    r.title = m_title;
    r.nameFilters = nameFiltersFrom(m_filter);
    r.filterIndex = m_filterIndex;
    r.initDir = m_initDir;
    r.fileName = m_fileName;
    r.addFilterExtension = mode == FileDialogRequest::Mode::Save && m_addFilterExtension;
    return r;
}

// Turns "Text (*.txt;*.log)|*.txt;*.log|All|*.*" into "Text (*.txt *.log)" and "All (*)". Each
// pair gives exactly one entry, which keeps the filter numbers in step with the source string.
QStringList CommonDialog::nameFiltersFrom(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // A last part without a partner is dropped, and an empty filter string, being a single part,
    // gives an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = p.trimmed();
            if (pattern.isEmpty())
                continue;
            // "*.*" means every file on the system these filters come from; here it would
            // leave out names without a dot.
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        // Descriptions usually show their patterns already, ';'-separated, which Qt would
        // read as one pattern: drop that group and give Qt its own space-separated one.
        static const QRegularExpression trailingGroup(QStringLiteral("\\s*\\([^()]*\\)$"));
        description.remove(trailingGroup);
        // Both values go in through one arg() call, so a "%2" inside a description is not taken
        // for a placeholder.
        result << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return result;
}

// Returns the message to show, or an empty string when the path is acceptable. The folder is
// checked before the file, so a missing folder is named as the cause rather than the file.
QString QtFileDialogAsker::refusalFor(const FileDialogRequest& request, const QString& path) {
    const QFileInfo info(path);
    const QFileInfo folder(info.absolutePath());
    if ((request.flags & (CommonDialog::kPathMustExist | CommonDialog::kFileMustExist)) &&
        !folder.isDir())
        return QStringLiteral("%1\nThe folder does not exist.\nCheck the path and try again.")
            .arg(path);
    // isFile() is also false for a folder, so choosing one is refused here too.
    if ((request.flags & CommonDialog::kFileMustExist) && !info.isFile())
        return QStringLiteral("%1\nFile not found.\nCheck the file name and try again.").arg(path);
    if (request.flags & CommonDialog::kNoReadOnlyReturn) {
        // Mode bits as well as access(): the super-user may write anywhere, yet a file
        // without write bits is still one its owner meant to keep.
        const auto writeBits =
            QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        // A file with mode 0444 is refused even for the super-user, and one with mode 0644 is
        // refused for a user who may not write it. A name that does not exist yet passes, leaving
        // the folder check to decide.
        if (info.exists() && (!info.isWritable() || !(info.permissions() & writeBits)))
            return QStringLiteral("%1\nThis file is read-only.\nTry again with a different "
                                  "file name.")
                .arg(path);
        if (folder.exists() && (!folder.isWritable() || !(folder.permissions() & writeBits)))
            return QStringLiteral("%1\nThe folder is write-protected.\nTry again with a "
                                  "different folder.")
                .arg(path);
    }
    return {};
}

QString QtFileDialogAsker::nameRefusalFor(const QString& path) {
    const QFileInfo info(path);
    if (info.exists() || info.fileName().isEmpty())
        return {};
    long longest = ::pathconf(QFile::encodeName(info.absolutePath()).constData(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    if (QFile::encodeName(info.fileName()).size() <= longest)
        return {};
    // The message shows enough of the name to recognise it: its start and its end.
    constexpr qsizetype kLongestShown = 60, kStartShown = 40, kEndShown = 16;
    QString name = info.fileName();
    if (name.size() > kLongestShown)
        name = name.left(kStartShown) + QStringLiteral("…") + name.right(kEndShown);
    return QStringLiteral("%1\nThe file name is too long.\nTry again with a shorter name.")
        .arg(name);
}

std::optional<FileDialogAnswer> QtFileDialogAsker::ask(const FileDialogRequest& request) {
    NameCheckingFileDialog dialog(m_parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    const bool save = request.mode == FileDialogRequest::Mode::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(!save && (request.flags & CommonDialog::kFileMustExist)
                           ? QFileDialog::ExistingFile
                           : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite,
                     !(request.flags & CommonDialog::kOverwritePrompt));
    if (!request.title.isEmpty())
        dialog.setWindowTitle(request.title);
    if (!request.nameFilters.isEmpty()) {
        dialog.setNameFilters(request.nameFilters);
        const qsizetype index = request.filterIndex - 1;
        const QString selected =
            request.nameFilters.value(index >= 0 && index < request.nameFilters.size() ? index : 0);
        dialog.selectNameFilter(selected);
        if (request.addFilterExtension) {
            // Added before the dialog asks about overwriting, so it asks about the real name.
            dialog.setDefaultSuffix(CommonDialog::filterExtension(selected));
            QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                             [&dialog](const QString& filter) {
                                 dialog.setDefaultSuffix(CommonDialog::filterExtension(filter));
                             });
        }
    }
    if (!request.initDir.isEmpty())
        dialog.setDirectory(request.initDir);
    if (!request.fileName.isEmpty()) {
        const QFileInfo last(request.fileName);
        if (request.initDir.isEmpty() && last.dir().exists())
            dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }

    for (;;) {
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty())
            return std::nullopt;
        const QString path = QDir::cleanPath(chosen.first());
        const QString refusal = refusalFor(request, path);
        if (!refusal.isEmpty()) {
            QMessageBox::warning(&dialog, dialog.windowTitle(), refusal);
            continue;
        }
        FileDialogAnswer answer;
        answer.path = path;
        answer.filterIndex =
            static_cast<int>(request.nameFilters.indexOf(dialog.selectedNameFilter())) + 1;
        return answer;
    }
}

} // namespace talvira
