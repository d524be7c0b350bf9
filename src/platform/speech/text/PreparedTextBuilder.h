#pragma once

#include "platform/speech/text/PreparedText.h"
#include "platform/synth/protocol/Utf8.h"

#include <QList>
#include <QString>
#include <string>

namespace talvira {

// Builds the text the engine is given, as code points, each with the UTF-16 offset in the
// caller's text that it stands for. Internal to Markup.cpp; any thread, one owner.
namespace markup {

class PreparedTextBuilder {
public:
    void add(char32_t c, int source) {
        synthproto::appendUtf8(m_text, c);
        m_map.push_back(source);
    }
    void addLiteral(const QString& s, int source) {
        for (char32_t c : s.toUcs4())
            add(c, source);
    }
    void addEscaped(char32_t c, int source) {
        switch (c) {
        case U'&':
            addLiteral(QStringLiteral("&amp;"), source);
            break;
        case U'<':
            addLiteral(QStringLiteral("&lt;"), source);
            break;
        case U'>':
            addLiteral(QStringLiteral("&gt;"), source);
            break;
        case U'"':
            addLiteral(QStringLiteral("&quot;"), source);
            break;
        default:
            add(c, source);
        }
    }
    void addEscaped(const QString& s, int source) {
        for (char32_t c : s.toUcs4())
            addEscaped(c, source);
    }
    // A stretch of characters of one UTF-16 unit each that go out as they stand (no surrogate,
    // NUL or character addEscaped would change), the first standing for source.
    void addUnchanged(QStringView stretch, int source) {
        const QByteArray utf8 = stretch.toUtf8();
        m_text.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        m_map.pushConsecutive(source, static_cast<std::size_t>(stretch.size()));
    }
    void reserve(std::size_t bytes) { m_text.reserve(bytes); }
    int size() const { return static_cast<int>(m_map.size()); } // in code points

    // Encoded by hand as it is built: QString::fromUcs4 takes a leading U+FEFF for a
    // byte-order mark and drops it, which would shift every position after it by one.
    PreparedText finish(int end, bool ssml) {
        PreparedText out;
        out.ssml = ssml;
        m_map.push_back(end);
        out.utf16Offset = std::move(m_map);
        m_text.shrink_to_fit();
        out.utf8 = std::move(m_text);
        return out;
    }

private:
    std::string m_text;
    PositionMap m_map;
};

// Where the stretch from i of characters that go out unchanged ends, before to: in markup
// the characters addEscaped changes end it too.
inline qsizetype unchangedStretchEnd(const QString& text, qsizetype i, qsizetype to, bool escaped) {
    const char16_t* const units = reinterpret_cast<const char16_t*>(text.constData());
    for (; i < to; ++i) {
        const char16_t c = units[i];
        if (c == 0 || QChar::isSurrogate(c))
            return i;
        if (escaped && (c == u'&' || c == u'<' || c == u'>' || c == u'"'))
            return i;
    }
    return to;
}

// One code point of text at i (a surrogate pair counts once); lone surrogates and NUL (which
// would end an engine's C string) become characters that keep the count.
inline char32_t codePointAt(const QString& text, qsizetype i, int& units) {
    const QChar c = text[i];
    units = 1;
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    if (c.isSurrogate())
        return U'\uFFFD';
    if (c.unicode() == 0)
        return U' ';
    return c.unicode();
}

} // namespace markup
} // namespace talvira
