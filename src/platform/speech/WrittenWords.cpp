#include "platform/speech/WrittenWords.h"

#include <algorithm>

namespace talvira {

namespace {

// A run of letters longer than this is taken in pieces: espeak-ng names such a run in many
// words, and finding the whole of it for each would take time in the square of its length.
constexpr qsizetype kLongestWord = 4096;

// One code point at i (a surrogate pair counts once); a lone surrogate stands for itself.
char32_t codePointAt(const QString& text, qsizetype i, int& units) {
    const QChar c = text[i];
    units = 1;
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    return c.unicode();
}

// The code point that ends just before i, and its units.
char32_t codePointBefore(const QString& text, qsizetype i, int& units) {
    units = 1;
    if (i >= 2 && text[i - 1].isLowSurrogate() && text[i - 2].isHighSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(text[i - 2], text[i - 1]);
    }
    return text[i - 1].unicode();
}

bool isWordChar(char32_t c) {
    const auto cat = QChar::category(c);
    return QChar::isLetterOrNumber(c) || cat == QChar::Mark_NonSpacing ||
           cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
}

bool isDigit(char32_t c) {
    return QChar::category(c) == QChar::Number_DecimalDigit;
}

bool isLetter(char32_t c) {
    return QChar::isLetter(c);
}

// A sign that espeak-ng names in words of its own (an emoji, a currency sign), as opposed to
// punctuation, which it only pauses at.
bool isSymbol(char32_t c) {
    const auto cat = QChar::category(c);
    return cat == QChar::Symbol_Math || cat == QChar::Symbol_Currency ||
           cat == QChar::Symbol_Modifier || cat == QChar::Symbol_Other;
}

// Whether c between the word characters before and after keeps one written word: "don't",
// "well-known", "1,000", "3.14", "10:30", "e.g".
bool joins(char32_t before, char32_t c, char32_t after) {
    if (!isWordChar(before) || !isWordChar(after))
        return false;
    switch (c) {
    case U'\'':
    case U'\u2019':
    case U'-':
    case U'\u2010':
    case U'\u2011':
        return true;
    case U'.':
        return (isDigit(before) && isDigit(after)) || (isLetter(before) && isLetter(after));
    case U',':
    case U':':
        return isDigit(before) && isDigit(after);
    default:
        return false;
    }
}

bool isSpaceAt(const QString& text, qsizetype i) {
    return text[i].isSpace() || text[i].unicode() == 0;
}

// Whether the code point at i belongs to a word: a word character, or a joiner inside one.
bool insideWord(const QString& text, qsizetype i) {
    int units = 1;
    const char32_t c = codePointAt(text, i, units);
    if (isWordChar(c))
        return true;
    if (i == 0 || i + units >= text.size())
        return false;
    int other = 1;
    return joins(codePointBefore(text, i, other), c, codePointAt(text, i + units, other));
}

qsizetype wordStartBefore(const QString& text, qsizetype i) {
    const qsizetype limit = std::max<qsizetype>(0, i - kLongestWord);
    while (i > limit) {
        int units = 1;
        const char32_t previous = codePointBefore(text, i, units);
        if (isWordChar(previous)) {
            i -= units;
            continue;
        }
        if (i - units > 0 && insideWord(text, i - units)) {
            i -= units;
            continue;
        }
        break;
    }
    return i;
}

// Past blanks, and in XML past tags, from i on.
qsizetype skipBlanks(const QString& text, qsizetype i, bool xml) {
    while (i < text.size()) {
        if (isSpaceAt(text, i)) {
            ++i;
        } else if (xml && text.mid(i, 9) == QLatin1String("<![CDATA[")) {
            i += 9;
        } else if (xml && text[i] == QLatin1Char('<')) {
            const qsizetype end = text.indexOf(QLatin1Char('>'), i);
            i = end < 0 ? text.size() : end + 1;
        } else {
            break;
        }
    }
    return i;
}

} // namespace

int wordLengthAt(const QString& text, int utf16Pos) {
    if (utf16Pos < 0 || utf16Pos >= text.size())
        return 0;
    int units = 1;
    const char32_t first = codePointAt(text, utf16Pos, units);
    if (QChar::isSpace(first) || first == 0 || first == U'<')
        return 0;
    if (first == U'&') {
        // An entity of XML text ("&amp;") is one word; a plain '&' is a sign of its own.
        qsizetype j = utf16Pos + 1;
        while (j < text.size() && j - utf16Pos <= 10 &&
               (text[j].isLetterOrNumber() || text[j] == QLatin1Char('#')))
            ++j;
        if (j < text.size() && j > utf16Pos + 1 && text[j] == QLatin1Char(';'))
            return static_cast<int>(j + 1 - utf16Pos);
        return 1;
    }
    if (!isWordChar(first))
        return units; // a lone sign espeak-ng speaks as a word (an emoji)
    qsizetype i = utf16Pos;
    const qsizetype end = std::min(text.size(), i + kLongestWord);
    bool abbreviation = false; // "e.g": its closing full stop belongs to it
    while (i < end) {
        const char32_t c = codePointAt(text, i, units);
        if (!isWordChar(c)) {
            if (!insideWord(text, i))
                break;
            int before = 1;
            abbreviation |= c == U'.' && isLetter(codePointBefore(text, i, before));
        }
        i += units;
    }
    if (abbreviation && i < text.size() && text[i] == QLatin1Char('.'))
        ++i;
    return static_cast<int>(i - utf16Pos);
}

WordSpan writtenWordAt(const QString& text, int utf16Pos, bool xml) {
    if (utf16Pos < 0 || utf16Pos >= text.size())
        return {utf16Pos, 0};
    const qsizetype at = utf16Pos;
    if (insideWord(text, at)) {
        qsizetype start = wordStartBefore(text, at);
        // The letters of an entity ("&amp;") are no word of their own.
        if (xml && start > 0 && text[start - 1] == QLatin1Char('&'))
            --start;
        return {static_cast<int>(start), wordLengthAt(text, static_cast<int>(start))};
    }
    if (isSpaceAt(text, at) || (xml && text[at] == QLatin1Char('<'))) {
        // The later words of a symbol's name point just past it: they still mean the symbol.
        qsizetype back = at;
        while (back > 0 && isSpaceAt(text, back - 1))
            --back;
        int units = 1;
        if (back > 0 && isSymbol(codePointBefore(text, back, units)))
            return {static_cast<int>(back - units), units};
        // After a full stop espeak-ng may point at the blank or the tag before the next word.
        const qsizetype next = skipBlanks(text, at, xml);
        if (next >= text.size() || isSpaceAt(text, next) || (xml && text[next] == QLatin1Char('<')))
            return {static_cast<int>(next), 0};
        return writtenWordAt(text, static_cast<int>(next), xml);
    }
    return {utf16Pos, wordLengthAt(text, utf16Pos)};
}

} // namespace talvira
