#pragma once

#include <QString>

namespace talvira {

// The words of the caller's text as the user wrote them, which Word events select: what stands
// between blanks (and, in XML, between tags), less the punctuation that ends a clause and the
// quotes and brackets around it. Engines speak one written word as several ("$5.99", "C++",
// an address, "10:30") and point their positions into the middle of it, at the blank before it
// (after a full stop) or at the blank after a symbol; the scanner finds the written word meant.

struct WordSpan {
    int start = 0;  // UTF-16 offset in the caller's text
    int length = 0; // 0: no word there
};

// Walks the written words of a text in order, from a place outside markup: a stream's words
// are met in text order, so the whole text is read once and nothing is kept per word.
// Not thread-safe; one owner.
class WrittenWordScanner {
public:
    WrittenWordScanner() = default;
    WrittenWordScanner(const QString* text, bool xml) : m_text(text), m_xml(xml) {}

    // Goes on from the written word around utf16Pos (or the next one after it).
    void restartAt(int utf16Pos);
    // The next written word; length 0 when the text has none left. peek() keeps it next.
    WordSpan peek();
    WordSpan next();

private:
    qsizetype skipSeparators(qsizetype i);
    WordSpan wordFrom(qsizetype i, qsizetype& end) const;

    const QString* m_text = nullptr;
    bool m_xml = false;
    qsizetype m_cursor = 0;
    bool m_inCdata = false;
    bool m_peeked = false;
    WordSpan m_next;
    qsizetype m_nextEnd = 0;
    bool m_nextInCdata = false;
};

// Whether an engine's position means the word raised last rather than the one after it: the
// later words of a symbol's name point at the blanks just after it.
bool meansWordBefore(const QString& text, const WordSpan& before, int utf16Pos);

// The written word that holds utf16Pos or follows it, found from the start of the text; for
// tests and single look-ups.
WordSpan writtenWordAt(const QString& text, int utf16Pos, bool xml);

} // namespace talvira
