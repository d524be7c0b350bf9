#include "CommonDialog.h"

namespace talvira {

CommonDialog::CommonDialog(FileDialogAsker& asker) : m_asker(asker) {}

void CommonDialog::ShowOpen() { show(FileDialogRequest::Mode::Open); }
void CommonDialog::ShowSave() { show(FileDialogRequest::Mode::Save); }
void CommonDialog::show(FileDialogRequest::Mode) {}
QStringList CommonDialog::nameFiltersFrom(const QString&) { return {}; }
FileDialogRequest CommonDialog::request(FileDialogRequest::Mode mode) const {
    FileDialogRequest r;
    r.mode = mode;
    return r;
}
std::optional<FileDialogAnswer> QtFileDialogAsker::ask(const FileDialogRequest&) { return {}; }
QString QtFileDialogAsker::refusalFor(const FileDialogRequest&, const QString&) { return {}; }

} // namespace talvira
