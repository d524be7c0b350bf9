#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

class QWidget;

namespace talvira {

// Raised by ShowOpen/ShowSave when the user cancels and CancelError is on.
class DialogCancelled : public std::runtime_error {
public:
    static constexpr int kNumber = 32755;
    DialogCancelled() : std::runtime_error("Cancel was selected.") {}
    int number() const noexcept { return kNumber; }
};

// Everything the asking part needs to put one question to the user.
struct FileDialogRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    int flags = 0;
    QString title;
    QStringList nameFilters; // Qt name filters, "desc (pat1 pat2)"
    int filterIndex = 1;     // from 1; 0 or out of range: the first filter
    QString initDir;         // empty: wherever the dialog itself starts
    QString fileName;        // the last chosen name, offered again
    // Save only: a name typed without an extension gets the chosen filter's.
    bool addFilterExtension = false;
};

struct FileDialogAnswer {
    QString path;
    int filterIndex = 0; // the filter in use when the user chose (from 1); 0: unknown
};

// The part of the file dialog that asks the user. Tests replace it with scripted answers.
// Window thread only.
class FileDialogAsker {
public:
    virtual ~FileDialogAsker() = default;
    // Shows the question modally; nothing when the user cancels.
    virtual std::optional<FileDialogAnswer> ask(const FileDialogRequest& request) = 0;
};

// Qt's widget-based QFileDialog (never the desktop portal, so every flag behaves the same on
// every desktop). Window thread only.
class QtFileDialogAsker final : public FileDialogAsker {
public:
    explicit QtFileDialogAsker(QWidget* parent = nullptr) : m_parent(parent) {}
    std::optional<FileDialogAnswer> ask(const FileDialogRequest& request) override;

    // Why a chosen path breaks the request's flags (2048 folder must exist, 4096 file must
    // exist, 32768 no read-only file or folder); empty when it is acceptable.
    static QString refusalFor(const FileDialogRequest& request, const QString& path);
    // Why the file system would refuse a new file of this name (longer than its folder
    // takes); empty when it is acceptable or the file exists.
    static QString nameRefusalFor(const QString& path);

private:
    QWidget* m_parent;
};

// The window's one file dialog, shared by the file commands. Every property keeps its value
// between uses; a command sets only what it needs. Window thread only.
class CommonDialog {
public:
    static constexpr int kOverwritePrompt = 2;
    static constexpr int kPathMustExist = 2048;
    static constexpr int kFileMustExist = 4096;
    static constexpr int kNoReadOnlyReturn = 32768;

    // The asker is not owned; it must outlive the dialog.
    explicit CommonDialog(FileDialogAsker& asker);

    bool CancelError() const { return m_cancelError; }
    void setCancelError(bool on) { m_cancelError = on; }
    int Flags() const { return m_flags; }
    void setFlags(int flags) { m_flags = flags; }
    QString DialogTitle() const { return m_title; }
    void setDialogTitle(const QString& title) { m_title = title; }
    // "desc|pattern|desc|pattern", patterns within one filter separated by ';'.
    QString Filter() const { return m_filter; }
    void setFilter(const QString& filter) { m_filter = filter; }
    int FilterIndex() const { return m_filterIndex; }
    void setFilterIndex(int index) { m_filterIndex = index; }
    QString InitDir() const { return m_initDir; }
    void setInitDir(const QString& dir) { m_initDir = dir; }
    QString FileName() const { return m_fileName; }
    void setFileName(const QString& name) { m_fileName = name; }
    // When saving, a name typed without an extension gets the extension of the filter chosen
    // with it ("*.flac" gives ".flac"); a filter without one ("*.*") adds nothing.
    bool AddsFilterExtension() const { return m_addFilterExtension; }
    void setAddsFilterExtension(bool on) { m_addFilterExtension = on; }

    // Ask for a file to open / a name to save under. On a choice FileName (and FilterIndex)
    // hold it; on cancel nothing changes and, with CancelError on, DialogCancelled is thrown.
    void ShowOpen();
    void ShowSave();

    // "desc|pat;pat|..." to Qt name filters "desc (pat pat)". A description that already ends
    // with its patterns in parentheses is not given them a second time.
    static QStringList nameFiltersFrom(const QString& filter);
    FileDialogRequest request(FileDialogRequest::Mode mode) const;
    // "FLAC (*.flac)" gives "flac"; a filter whose first pattern is not "*.ext": empty.
    static QString filterExtension(const QString& nameFilter);
    // The path with ".extension" appended when its file name has no dot (as Qt's dialog
    // decides whether a name has a suffix).
    static QString withExtension(const QString& path, const QString& extension);

private:
    void show(FileDialogRequest::Mode mode);

    FileDialogAsker& m_asker;
    bool m_cancelError = false;
    int m_flags = 0;
    QString m_title;
    QString m_filter;
    int m_filterIndex = 0;
    QString m_initDir;
    QString m_fileName;
    bool m_addFilterExtension = false;
};

} // namespace talvira
