#include "OpenTextFile.h"

namespace talvira {

OpenTextFile::OpenTextFile(CommonDialog& ComDlg, QPlainTextEdit* MainTxtBox, ActivityLog& log)
    : m_dialog(ComDlg), m_MainTxtBox(MainTxtBox), m_log(log) {}

void OpenTextFile::menuFileOpenText_Click() {}

QString OpenTextFile::GetDirectory() { return {}; }

} // namespace talvira
