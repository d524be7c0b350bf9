#include "platform/speech/text/WrittenWords.h"

#include <algorithm>

namespace talvira {

namespace {

// A token longer than this is taken in pieces, so that a text without blanks is still read
// in bounded steps.
constexpr qsizetype kLongestWord = 4096;

char32_t codePointAt(const QString& text, qsizetype i, int& units) {
    const QChar c = text[i];
    units = 1;
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    return c.unicode();
}

char32_t codePointBefore(const QString& text, qsizetype i, int& units) {
    units = 1;
    if (i >= 2 && text[i - 1].isLowSurrogate() && text[i - 2].isHighSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(text[i - 2], text[i - 1]);
    }
    return text[i - 1].unicode();
}

bool isBlank(QChar c) {
    return c.isSpace() || c.unicode() == 0;
}

// A sign that engines name in words of their own (an emoji, a currency or maths sign).
bool isSymbol(char32_t c) {
    const auto cat = QChar::category(c);
    return cat == QChar::Symbol_Math || cat == QChar::Symbol_Currency ||
           cat == QChar::Symbol_Modifier || cat == QChar::Symbol_Other;
}

// Something an engine speaks: a letter, a digit, a symbol, or one of the signs it reads out.
// A token of nothing else ("-", "...", a lone "." after a tag) is punctuation, never a word.
bool isSpoken(char32_t c) {
    if (QChar::isLetterOrNumber(c) || isSymbol(c))
        return true;
    const auto cat = QChar::category(c);
    if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining ||
        cat == QChar::Mark_Enclosing)
        return true;
    return c == U'&' || c == U'@' || c == U'#' || c == U'%' || c == U'*' || c == U'\u00A7';
}

bool isOpening(char32_t c) {
    const auto cat = QChar::category(c);
    return cat == QChar::Punctuation_Open || cat == QChar::Punctuation_InitialQuote || c == U'"' ||
           c == U'\'' || c == U'\u00BF' || c == U'\u00A1';
}

// Punctuation that ends a clause, and what closes around one: it belongs to no word.
bool isClosing(char32_t c) {
    const auto cat = QChar::category(c);
    return cat == QChar::Punctuation_Close || cat == QChar::Punctuation_FinalQuote ||
           cat == QChar::Punctuation_Dash || c == U'"' || c == U'\'' || c == U'.' || c == U',' ||
           c == U';' || c == U':' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'\u3002' ||
           c == U'\uFF0C' || c == U'\u060C' || c == U'\u061F';
}

} // namespace

qsizetype WrittenWordScanner::skipSeparators(qsizetype i) {
    const QString& text = *m_text;
    while (i < text.size()) {
        if (m_inCdata) {
            const QLatin1String cdataEnd("]]>");
            if (text.mid(i, cdataEnd.size()) == cdataEnd) {
                m_inCdata = false;
                i += cdataEnd.size();
            } else if (isBlank(text[i])) {
                ++i;
            } else {
                break;
            }
        } else if (isBlank(text[i])) {
            ++i;
        } else if (m_xml && text[i] == QLatin1Char('<')) {
            const QLatin1String cdataStart("<![CDATA[");
            if (text.mid(i, cdataStart.size()) == cdataStart) {
                m_inCdata = true;
                i += cdataStart.size();
                continue;
            }
            const QLatin1String close(text.mid(i, 4) == QLatin1String("<!--") ? "-->"
                                      : text.mid(i, 2) == QLatin1String("<?") ? "?>"
                                                                              : ">");
            if (close.size() > 1) {
                const qsizetype end = text.indexOf(close, i);
                i = end < 0 ? text.size() : end + close.size();
                continue;
            }
            // A tag: its attribute values may hold '>'.
            QChar quote;
            for (++i; i < text.size(); ++i) {
                const QChar c = text[i];
                if (!quote.isNull()) {
                    if (c == quote)
                        quote = QChar();
                } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                    quote = c;
                } else if (c == QLatin1Char('>')) {
                    ++i;
                    break;
                }
            }
        } else {
            break;
        }
    }
    return i;
}

// The word of the token at i, which is no separator; end is where the token ends. The span's
// length is 0 when the token is punctuation only.
WordSpan WrittenWordScanner::wordFrom(qsizetype i, qsizetype& end) const {
    const QString& text = *m_text;
    const qsizetype limit = std::min(text.size(), i + kLongestWord);
    end = i;
    while (end < limit && !isBlank(text[end])) {
        if (m_inCdata ? text.mid(end, 3) == QLatin1String("]]>")
                      : m_xml && text[end] == QLatin1Char('<'))
            break;
        ++end;
    }
    qsizetype first = i;
    qsizetype last = end; // one past
    while (first < last) {
        int units = 1;
        if (!isOpening(codePointAt(text, first, units)))
            break;
        first += units;
    }
    while (last > first) {
        int units = 1;
        const char32_t c = codePointBefore(text, last, units);
        if (!isClosing(c))
            break;
        // An entity reference keeps its closing ';'.
        if (c == U';' && m_xml) {
            qsizetype k = last - 1;
            while (k > first && (text[k - 1].isLetterOrNumber() || text[k - 1] == QLatin1Char('#')))
                --k;
            if (k > first && k < last - 1 && text[k - 1] == QLatin1Char('&'))
                break;
        }
        // An abbreviation keeps its closing full stop: "e.g.", "U.S.A.".
        if (c == U'.' && last - first >= 4 && QChar::isLetter(text[last - 2].unicode()) &&
            text[last - 3] == QLatin1Char('.'))
            break;
        last -= units;
    }
    bool spoken = false;
    for (qsizetype k = first; k < last && !spoken;) {
        int units = 1;
        spoken = isSpoken(codePointAt(text, k, units));
        k += units;
    }
    if (!spoken)
        return {static_cast<int>(first), 0};
    return {static_cast<int>(first), static_cast<int>(last - first)};
}

void WrittenWordScanner::restartAt(int utf16Pos) {
    const QString& text = *m_text;
    qsizetype i = std::clamp<qsizetype>(utf16Pos, 0, text.size());
    // Back to the start of the token: a restart may fall inside one ("$5.99" spoken as "$" and
    // "5.99"). In XML a tag's '>' ends the way back.
    const qsizetype limit = std::max<qsizetype>(0, i - kLongestWord);
    while (i > limit && !isBlank(text[i - 1]) && !(m_xml && text[i - 1] == QLatin1Char('>')))
        --i;
    m_cursor = i;
    m_inCdata = false;
    m_peeked = false;
}

WordSpan WrittenWordScanner::peek() {
    if (m_peeked)
        return m_next;
    m_peeked = true;
    m_nextInCdata = m_inCdata;
    if (!m_text) {
        m_next = {};
        return m_next;
    }
    const bool inCdata = m_inCdata;
    qsizetype i = m_cursor;
    for (;;) {
        i = skipSeparators(i);
        if (i >= m_text->size()) {
            m_next = {static_cast<int>(m_text->size()), 0};
            m_nextEnd = i;
            break;
        }
        qsizetype end = i;
        const WordSpan word = wordFrom(i, end);
        i = end;
        if (word.length > 0) {
            m_next = word;
            m_nextEnd = end;
            break;
        }
    }
    // The scan's CDATA state belongs to where it stopped; keep it with the word peeked.
    m_nextInCdata = m_inCdata;
    m_inCdata = inCdata;
    return m_next;
}

WordSpan WrittenWordScanner::next() {
    const WordSpan word = peek();
    m_peeked = false;
    m_cursor = m_nextEnd;
    m_inCdata = m_nextInCdata;
    return word;
}

bool meansWordBefore(const QString& text, const WordSpan& before, int utf16Pos) {
    const int end = before.start + before.length;
    if (before.length == 0 || utf16Pos < end || utf16Pos > text.size())
        return false;
    for (int i = end; i < utf16Pos; ++i)
        if (!isBlank(text[i]))
            return false;
    int units = 1;
    return isSymbol(codePointBefore(text, end, units));
}

WordSpan writtenWordAt(const QString& text, int utf16Pos, bool xml) {
    WrittenWordScanner words(&text, xml);
    WordSpan last;
    for (;;) {
        const WordSpan word = words.peek();
        if (word.length == 0)
            return meansWordBefore(text, last, utf16Pos) ? last : WordSpan{utf16Pos, 0};
        if (utf16Pos < word.start)
            return meansWordBefore(text, last, utf16Pos) ? last : word;
        if (utf16Pos < word.start + word.length)
            return word;
        last = words.next();
    }
}

} // namespace talvira
