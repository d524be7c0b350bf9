#include "platform/synth/flite/FliteText.h"

#include "platform/synth/core/WorkerText.h"

#include <algorithm>
#include <string_view>

// What a piece's text says: its blanks, its punctuation spelled out, the scripts an English
// voice cannot read.

namespace talvira::flitetext {

// Besides the ASCII spaces, the no-break space (U+00A0) and the ideographic space (U+3000) count,
// so they part attributes, end sentences and are trimmed like a blank.
bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' ||
           c == 0xA0 || c == 0x3000;
}

// In "Hi, Bo" the comma becomes " comma, ", eight characters that all carry position 3, so a word
// event on "comma" points at the mark itself.
Piece spellPunctuation(const Piece& piece) {
    if (piece.kind != Piece::Kind::Text)
        return piece;
    static const struct {
        char32_t mark;
        std::u32string_view name;
        bool keep; // still a pause or a sentence end for Flite
    } kMarks[] = {
        {U'.', U"period", true},      {U',', U"comma", true},        {U'!', U"exclamation", true},
        {U'?', U"question", true},    {U';', U"semicolon", true},    {U':', U"colon", true},
        {U'-', U"dash", false},       {U'\'', U"apostrophe", false}, {U'"', U"quote", false},
        {U'(', U"left paren", false}, {U')', U"right paren", false}, {U'&', U"ampersand", false},
        {U'/', U"slash", false},      {U'*', U"star", false},        {U'@', U"at", false},
        {U'#', U"hash", false},       {U'%', U"percent", false},     {U'+', U"plus", false},
        {U'=', U"equals", false},     {U'<', U"less than", false},   {U'>', U"greater than", false},
    };
    // The copy brings the prosody along; text, positions and marks are then rebuilt together,
    // because spelling shifts the offsets.
    Piece out = piece;
    out.text.clear();
    out.position.clear();
    out.marks.clear();
    auto mark = piece.marks.begin();
    // Moves marks at or before i to their offset in the new text. It goes forward only, so it
    // relies on the piece's marks being in order, and it runs before character i is written so
    // that a mark stays ahead of the spelled word.
    const auto marksUpTo = [&](std::size_t i) {
        for (; mark != piece.marks.end() && mark->at <= i; ++mark)
            out.marks.push_back({out.text.size(), mark->name});
    };
    const auto wordAt = [&](std::size_t i) {
        return i < piece.text.size() && workertext::isWordChar(piece.text[i]);
    };
    for (std::size_t i = 0; i < piece.text.size(); ++i) {
        marksUpTo(i);
        const char32_t c = piece.text[i];
        const auto* spell = std::find_if(std::begin(kMarks), std::end(kMarks),
                                         [&](const auto& m) { return m.mark == c; });
        // The neighbours are looked up in the original text, not in the spelled one. The first and
        // last characters lack one, so they are never inside a word.
        const bool inWord = i > 0 && wordAt(i - 1) && wordAt(i + 1);
        if (spell == std::end(kMarks) || inWord) {
            out.text.push_back(c);
            out.position.push_back(piece.position[i]);
            continue;
        }
        std::u32string spelled = U" " + std::u32string(spell->name);
        if (spell->keep)
            spelled.push_back(c);
        spelled.push_back(U' ');
        out.text += spelled;
        out.position.insert(out.position.end(), spelled.size(), piece.position[i]);
    }
    // Marks after the last character have no turn in the loop and are placed here.
    marksUpTo(std::u32string::npos);
    return out;
}

std::vector<std::string> unreadableScripts(const std::u32string& text) {
    static const struct {
        char32_t first, last;
        const char* script;
    } kScripts[] = {
        {0x0370, 0x03FF, "Greek"},      {0x1F00, 0x1FFF, "Greek"},    {0x0400, 0x052F, "Cyrillic"},
        {0x1C80, 0x1C8F, "Cyrillic"},   {0x2DE0, 0x2DFF, "Cyrillic"}, {0xA640, 0xA69F, "Cyrillic"},
        {0x0530, 0x058F, "Armenian"},   {0x0590, 0x05FF, "Hebrew"},   {0x0600, 0x06FF, "Arabic"},
        {0x0750, 0x077F, "Arabic"},     {0x08A0, 0x08FF, "Arabic"},   {0xFB50, 0xFDFF, "Arabic"},
        {0xFE70, 0xFEFF, "Arabic"},     {0x0900, 0x097F, "Devanagari"}, {0x0980, 0x0DFF, "Indic"},
        {0x0E00, 0x0E7F, "Thai"},       {0x10A0, 0x10FF, "Georgian"}, {0x1100, 0x11FF, "Korean"},
        {0x3130, 0x318F, "Korean"},     {0xAC00, 0xD7AF, "Korean"},   {0x3040, 0x30FF, "Japanese"},
        {0x3400, 0x4DBF, "Chinese"},    {0x4E00, 0x9FFF, "Chinese"},  {0xF900, 0xFAFF, "Chinese"},
        {0x20000, 0x2FFFF, "Chinese"},
    };
    std::vector<std::string> out;
    for (const char32_t c : text) {
        if (c < 0x0370)
            continue; // ASCII and the Latin letters, which Flite reads or spells
        for (const auto& s : kScripts) {
            if (c < s.first || c > s.last)
                continue;
            if (std::find(out.begin(), out.end(), s.script) == out.end())
                out.emplace_back(s.script);
            break;
        }
    }
    return out;
}

} // namespace talvira::flitetext
