/*
 * Turns what a voice signals while it speaks into JSON lines and, when asked to keep them, into
 * timed lists of words and sentences. listenTo connects the signals to begin, field and end, which
 * build one object at a time in a shared buffer and write it out in large blocks. Times come from
 * byte positions in the sound. finish has to follow the last signal, since the destructor only
 * disconnects and writes nothing.
 */
#include "cli/SpeechTimings.h"

#include "platform/speech/text/PhoneTables.h"
#include "platform/speech/voice/SpVoice.h"

#include <QIODevice>
#include <algorithm>

namespace talvira {
namespace {
// Tested only after a whole object, so the buffer may run past this size, and each write stops at
// the end of a line.
constexpr qsizetype kWriteAtBytes = 64 * 1024;
} // namespace

SpeechTimings::SpeechTimings(const QString& text, PcmFormat format, QIODevice* events,
                             bool keepSpans)
    : m_text(text), m_format(format), m_events(events), m_keepSpans(keepSpans) {}

// The lambdas hold this, so a voice that outlives the object must no longer call them.
SpeechTimings::~SpeechTimings() {
    for (const QMetaObject::Connection& c : m_connections)
        QObject::disconnect(c);
}

// Divides in whole numbers first, so a byte inside a frame counts as the frame's start. With 2
// bytes a frame and a rate of 22050, bytes 44100 and 44101 both give 1000 ms.
double SpeechTimings::msAt(qint64 streamByte) const {
    const double frame = double(streamByte / m_format.bytesPerFrame());
    return frame * 1000.0 / m_format.rate;
}

// Counts on from where the previous call stopped, forwards or back, so nearby positions cost
// little; the two counters must move together. In a text of a letter, a surrogate pair and a
// letter, position 3 gives 2. Going back to 1 takes off 0 for the low half and 1 for the high,
// which gives 1.
qint64 SpeechTimings::codePointAt(qsizetype utf16Position) {
    utf16Position = std::clamp<qsizetype>(utf16Position, 0, m_text.size());
    // The low half of a pair is the same code point as its high half.
    const auto startsCodePoint = [this](qsizetype i) {
        return !(m_text.at(i).isLowSurrogate() && i > 0 && m_text.at(i - 1).isHighSurrogate());
    };
    for (; m_countedUtf16 < utf16Position; ++m_countedUtf16)
        m_countedCodePoints += startsCodePoint(m_countedUtf16);
    for (; m_countedUtf16 > utf16Position; --m_countedUtf16)
        m_countedCodePoints -= startsCodePoint(m_countedUtf16 - 1);
    return m_countedCodePoints;
}

// Opens an object that end must close, with the fields in between. The latest byte is noted even
// without an events file. type goes out unescaped, so it must be a plain literal.
void SpeechTimings::begin(const char* type, qint64 streamByte, qsizetype utf16Position) {
    m_latestByte = std::max(m_latestByte, streamByte);
    if (!m_events)
        return;
    m_buffer += "{\"type\":\"";
    m_buffer += type;
    m_buffer += "\",\"time_ms\":";
    m_buffer += QByteArray::number(msAt(streamByte), 'f', 3);
    field("byte", streamByte);
    field("char", codePointAt(utf16Position));
}

void SpeechTimings::field(const char* name, qint64 value) {
    if (!m_events)
        return;
    m_buffer += ",\"";
    m_buffer += name;
    m_buffer += "\":";
    m_buffer += QByteArray::number(value);
}

void SpeechTimings::field(const char* name, const QString& value) {
    if (!m_events)
        return;
    m_buffer += ",\"";
    m_buffer += name;
    m_buffer += "\":\"";
    for (const char c : value.toUtf8()) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would pass for
        // control characters; as unsigned they are 128 or more and go out unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            m_buffer += '\\';
            m_buffer += c;
        } else if (byte < 0x20) {
            m_buffer += QByteArrayLiteral("\\u00") + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            m_buffer += c;
        }
    }
    m_buffer += '"';
}

void SpeechTimings::end() {
    if (!m_events)
        return;
    m_buffer += "}\n";
    if (m_buffer.size() >= kWriteAtBytes) {
        m_events->write(m_buffer);
        m_buffer.clear();
    }
}

// Writes what end left below its threshold; clearing the buffer keeps a second call from writing
// it again.
void SpeechTimings::finish() {
    if (m_events && !m_buffer.isEmpty())
        m_events->write(m_buffer);
    m_buffer.clear();
}

void SpeechTimings::textSpan(const char* type, qint64 streamByte, int position, int length,
                             std::vector<TimedTextSpan>& kept) {
    begin(type, streamByte, position);
    if (m_events) {
        // The event counts code points, the kept span UTF-16 units: a surrogate pair and two
        // letters have length 3 in the one and 4 in the other.
        const qint64 start = codePointAt(position);
        field("length", codePointAt(position + length) - start);
    }
    end();
    if (m_keepSpans)
        kept.push_back({position, length, msAt(streamByte)});
}

// Call it once for a voice, as a second call would write each event twice. The voice is the
// context object, so the lambdas run in its thread. Signals without a text position report the
// start of the last word.
void SpeechTimings::listenTo(SpVoice& voice) {
    m_connections << QObject::connect(&voice, &SpVoice::streamStarted, &voice,
                                      [this](int, qint64 pos) {
                                          begin("StartStream", pos, m_lastWordStart);
                                          end();
                                      });
    m_connections << QObject::connect(&voice, &SpVoice::streamEnded, &voice,
                                      [this](int, qint64 pos) {
                                          m_endByte = pos;
                                          begin("EndStream", pos, m_lastWordStart);
                                          end();
                                      });
    m_connections << QObject::connect(
        &voice, &SpVoice::wordReached, &voice, [this](int, qint64 pos, int at, int length) {
            m_lastWordStart = at;
            // A word signalled out of order cannot move this back.
            m_textReached = std::max<qsizetype>(m_textReached, at + length);
            textSpan("Word", pos, at, length, m_words);
            // Stays false when no spans are kept, since m_words is then empty and has no last word
            // to correct.
            m_wordAwaitsSound = m_keepSpans;
        });
    m_connections << QObject::connect(&voice, &SpVoice::sentenceReached, &voice,
                                      [this](int, qint64 pos, int at, int length) {
                                          textSpan("Sentence", pos, at, length, m_sentences);
                                      });
    m_connections << QObject::connect(
        &voice, &SpVoice::phonemeReached, &voice,
        [this](int, qint64 pos, int duration, short next, int feature, short current) {
            // espeak-ng raises a word a frame or a pause before its first sound.
            if (m_wordAwaitsSound && current != phones::kSilence) {
                // If the word came at 500 ms and its first sound at 540, the kept span moves to
                // 540, while the Word line in the events stays at 500.
                m_words.back().ms = msAt(pos);
                m_wordAwaitsSound = false;
            }
            begin("Phoneme", pos, m_lastWordStart);
            field("phone", current);
            field("next_phone", next);
            field("duration_ms", duration);
            field("feature", feature);
            end();
        });
    m_connections << QObject::connect(
        &voice, &SpVoice::visemeReached, &voice,
        [this](int, qint64 pos, int duration, int next, int feature, int viseme) {
            begin("Viseme", pos, m_lastWordStart);
            field("viseme", viseme);
            field("next_viseme", next);
            field("duration_ms", duration);
            field("feature", feature);
            end();
        });
    m_connections << QObject::connect(&voice, &SpVoice::voiceChanged, &voice,
                                      [this](int, qint64 pos, SpObjectTokenPtr token) {
                                          begin("VoiceChange", pos, m_lastWordStart);
                                          // A null token gives an empty name, so the field is
                                          // there either way.
                                          field("voice", token ? token->GetDescription()
                                                               : QString());
                                          end();
                                      });
    m_connections << QObject::connect(&voice, &SpVoice::bookmarkReached, &voice,
                                      [this](int, qint64 pos, QString name, int id) {
                                          begin("Bookmark", pos, m_lastWordStart);
                                          field("name", name);
                                          field("id", id);
                                          end();
                                      });
    m_connections << QObject::connect(&voice, &SpVoice::audioLevelMeasured, &voice,
                                      [this](int, qint64 pos, int level) {
                                          begin("AudioLevel", pos, m_lastWordStart);
                                          field("level", level);
                                          end();
                                      });
    m_connections << QObject::connect(&voice, &SpVoice::enginePrivateRaised, &voice,
                                      [this](int, int pos, QVariant value) {
                                          begin("EnginePrivate", pos, m_lastWordStart);
                                          field("value", value.toString());
                                          end();
                                      });
}

} // namespace talvira
