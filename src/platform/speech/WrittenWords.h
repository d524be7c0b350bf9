#pragma once

#include <QString>

namespace talvira {

// The words of the caller's text as typed, which Word events select. espeak-ng speaks one
// written word as several ("25", "3.5", "10:30", an emoji's name) and points them into the middle
// of the word, at a blank before it (after a full stop) or at the blank after a symbol; these
// functions find the written word it means. Pure functions, any thread.

struct WordSpan {
    int start = 0;  // UTF-16 offset in the caller's text
    int length = 0; // 0: no word there
};

// The word's extent in the caller's text, from its start: espeak-ng's lengths are wrong for
// apostrophes, hyphens, numbers and abbreviations.
int wordLengthAt(const QString& text, int utf16Pos);

// The written word that espeak-ng means by a position in the caller's text; xml says whether
// tags and entities in it are markup.
WordSpan writtenWordAt(const QString& text, int utf16Pos, bool xml);

} // namespace talvira
