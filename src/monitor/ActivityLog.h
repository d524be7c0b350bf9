#pragma once

#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QCheckBox;

namespace talvira {

// The activity log: the running record of commands, their errors and (while the event
// switch is checked) the engine's events, shown in logBox. The log's own text uses
// CR LF line ends and its size rule counts that text; the widget stores paragraphs with its
// own separator, so the true text is mirrored here and the widget is edited in step with it.
// Window thread only.
class ActivityLog {
public:
    ActivityLog(QPlainTextEdit* logBox, QCheckBox* showEventsCheckBox);

    // Writes label + detail + CR LF at the end, first removing the oldest 10240 characters
    // when the log holds more than 64000.
    void AppendLogLine(const QString& label, const QString& detail);
    // Writes "  Event: " and the fields joined with ", ", only while showEventsCheckBox is checked.
    void LogVoiceEvent(const QStringList& fields);
    // Whether event lines are written now: a save delivers hundreds of thousands of events, and
    // their fields need not be put into words for a log that drops them.
    bool showsEvents() const;
    // Empties the log (Reset).
    void Clear();
    // The log's text with CR LF line ends, as the size rule counts it.
    QString text() const;

    static constexpr int kThreshold = 64000;
    static constexpr int kCut = 10240;

private:
    void removeOldest();

    QPlainTextEdit* m_box;
    QCheckBox* m_showEvents;
    QString m_text;
};

} // namespace talvira
