#include "monitor/ActivityLog.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

namespace talvira {
namespace {

const QString kEventLabel = QStringLiteral("  Event: ");

// The widget keeps line breaks as paragraph separators: CR LF, a lone CR and a lone LF each
// become one, as QTextCursor::insertText would make them.
QString toWidgetText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch == u'\r' || ch == u'\n') {
            if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out.append(QChar::ParagraphSeparator);
        } else {
            out.append(ch);
        }
    }
    return out;
}

} // namespace

ActivityLog::ActivityLog(QPlainTextEdit* logBox, QCheckBox* showEventsCheckBox)
    : m_box(logBox), m_showEvents(showEventsCheckBox) {
    // The user may scroll, select and copy, but not type. An undo history would keep every
    // line ever written, so there is none.
    m_box->setReadOnly(true);
    m_box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_box->setUndoRedoEnabled(false);
    m_box->clear();
}

void ActivityLog::AppendLogLine(const QString& label, const QString& detail) {
    Q_ASSERT(QThread::currentThread() == m_box->thread());
    if (m_text.size() > kThreshold)
        removeOldest();

    const QString line = label + detail + QStringLiteral("\r\n");
    QTextCursor cursor(m_box->document());
    cursor.movePosition(QTextCursor::End);
    m_text += line;
    cursor.insertText(toWidgetText(line));
    // The caret goes to the end, replacing any selection the user made, and the newest line
    // comes into view.
    m_box->setTextCursor(cursor);
    m_box->ensureCursorVisible();
}

void ActivityLog::removeOldest() {
    // How many widget characters the first kCut characters of the log occupy. A cut between
    // CR and LF leaves the LF: the widget keeps that pair's separator for it.
    qsizetype prefix = kCut;
    if (m_text.at(kCut - 1) == u'\r' && m_text.at(kCut) == u'\n')
        --prefix;
    const qsizetype widgetChars = toWidgetText(m_text.left(prefix)).size();

    QTextCursor cursor(m_box->document());
    cursor.setPosition(0);
    cursor.setPosition(static_cast<int>(widgetChars), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_text.remove(0, kCut);
}

bool ActivityLog::showsEvents() const {
    return m_showEvents->checkState() == Qt::Checked;
}

void ActivityLog::LogVoiceEvent(const QStringList& fields) {
    if (!showsEvents())
        return;
    AppendLogLine(kEventLabel + fields.join(QStringLiteral(", ")), QString());
}

void ActivityLog::Clear() {
    m_text.clear();
    m_box->clear();
}

QString ActivityLog::text() const {
    return m_text;
}

} // namespace talvira
