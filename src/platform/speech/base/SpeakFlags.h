#pragma once

#include <QChar>
#include <QString>

namespace talvira {

// The bits of the flags word a Speak call takes, for the engine thread as much as for the
// voice's callers (SpVoice names them again as its own).
namespace speakflags {

inline constexpr int kAsync = 1;
inline constexpr int kPurgeBeforeSpeak = 2;
inline constexpr int kIsFilename = 4;
inline constexpr int kIsXML = 8;
inline constexpr int kIsNotXML = 16;
inline constexpr int kPersistXML = 32;
inline constexpr int kNLPSpeakPunc = 64;

// Whether a text spoken with these flags is markup: XML is set, or neither XML nor not-XML is
// and its first non-blank character is '<'. Any thread.
inline bool readsAsXml(const QString& text, int flags) {
    if (flags & kIsXML)
        return true;
    if (flags & kIsNotXML)
        return false;
    for (QChar c : text) {
        if (!c.isSpace())
            return c == u'<';
    }
    return false;
}

} // namespace speakflags
} // namespace talvira
