#pragma once

#include "cli/Subtitles.h"
#include "platform/speech/base/AudioFormat.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <vector>

class QIODevice;

namespace talvira {

class SpVoice;

// Takes the voice's events for one saved text: writes each as a JSON line (its time in the
// audio, its byte in the stream, its place in the text in code points) and keeps the words and
// sentences the subtitles are made from. Times come from the stream byte positions and the
// format the file was opened in. Window thread only (where the voice emits).
class SpeechTimings {
public:
    // events may be null (no events file); keepSpans keeps words and sentences for subtitles.
    SpeechTimings(const QString& text, PcmFormat format, QIODevice* events, bool keepSpans);
    ~SpeechTimings();
    SpeechTimings(const SpeechTimings&) = delete;
    SpeechTimings& operator=(const SpeechTimings&) = delete;

    void listenTo(SpVoice& voice);
    // Writes out what is still buffered.
    void finish();

    // How far into the text (UTF-16) the words written so far reach.
    qsizetype textReached() const { return m_textReached; }
    qint64 latestByte() const { return m_latestByte; }
    double msAt(qint64 streamByte) const;
    // Each word's time is where its sound starts: its first phoneme that is not silence (its
    // event's time where the voice names no phonemes).
    const std::vector<TimedTextSpan>& words() const { return m_words; }
    const std::vector<TimedTextSpan>& sentences() const { return m_sentences; }
    // The end of the stream's audio (its EndStream), or the latest event's time before it.
    double endMs() const { return msAt(m_endByte >= 0 ? m_endByte : m_latestByte); }

private:
    qint64 codePointAt(qsizetype utf16Position);
    // Starts a line: {"type":…,"time_ms":…,"byte":…,"char":…
    void begin(const char* type, qint64 streamByte, qsizetype utf16Position);
    void field(const char* name, qint64 value);
    void field(const char* name, const QString& value);
    void end();
    void textSpan(const char* type, qint64 streamByte, int position, int length,
                  std::vector<TimedTextSpan>& kept);

    QString m_text;
    PcmFormat m_format;
    QIODevice* m_events;
    bool m_keepSpans;
    QByteArray m_buffer;
    std::vector<TimedTextSpan> m_words;
    std::vector<TimedTextSpan> m_sentences;
    qsizetype m_textReached = 0;
    qsizetype m_lastWordStart = 0;
    bool m_wordAwaitsSound = false;
    qint64 m_latestByte = 0;
    qint64 m_endByte = -1;
    // Code points counted so far: positions move little between events, so counting goes on
    // from the last one, either way.
    qsizetype m_countedUtf16 = 0;
    qint64 m_countedCodePoints = 0;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace talvira
