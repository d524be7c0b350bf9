#include "platform/synth/flite/FliteText.h"

#include "platform/synth/core/WorkerText.h"

#include <algorithm>
#include <string_view>

// A text piece cut into utterances where the engine's reader of text files would cut it.

namespace talvira::flitetext {

namespace {

using workertext::isCapital;

// Flite's own punctuation around its tokens, for English.
bool isPostPunctuation(char32_t c) {
    return std::u32string_view(U"\"'`.,:;!?(){}[]").find(c) != std::u32string_view::npos;
}

bool isPrePunctuation(char32_t c) {
    return std::u32string_view(U"\"'`({[").find(c) != std::u32string_view::npos;
}

// Whether Flite's reader of text files ends an utterance between the token before (its
// punctuation and its name) and the one after, with these spaces between them: at a blank
// line; after a colon, a question or an exclamation mark; after a full stop where a capital
// follows, unless the word before looks like an abbreviation ("Mr.", "U.S.") and a single
// space parts them. Cutting the text where it does gives its pauses and its phrasing. (Flite
// knows only the capitals A to Z; those of other scripts count too, for Festival's voices.)
bool breaksUtterance(std::u32string_view punctuation, std::u32string_view word,
                     std::u32string_view spaces, char32_t next) {
    if (std::count(spaces.begin(), spaces.end(), U'\n') >= 2)
        return true;
    const auto has = [&](char32_t c) { return punctuation.find(c) != std::u32string_view::npos; };
    if (has(U':') || has(U'?') || has(U'!'))
        return true;
    if (!has(U'.') || !isCapital(next))
        return false;
    if (spaces.size() > 1)
        return true;
    // A capitalised word shorter than this is taken for a title ("Mr.", "Dr.", "St.").
    constexpr std::size_t kAbbreviationLetters = 4;
    const bool abbreviation =
        !word.empty() &&
        (isCapital(word.back()) || (word.size() < kAbbreviationLetters && isCapital(word.front())));
    return !abbreviation;
}

bool isAsciiLetter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// Whether Festival's reader (its end-of-utterance tree) ends an utterance there: at a blank
// line or after a token of dashes; after a colon, a semicolon, a question or an exclamation
// mark; after a full stop with more punctuation ('."', '.)') unless a comma ends it
// ("U.S.S.R.,"); after a full stop where a capital follows a single space, or anything follows
// other spaces, except that a word that looks like an abbreviation ("e.g", "Dr", "etc") needs
// more than a single space. (Its capitals are A to Z; those of other scripts count too, for its
// voices of other languages.)
bool festivalBreaksUtterance(std::u32string_view punctuation, std::u32string_view word,
                             std::u32string_view spaces, char32_t next) {
    if (std::count(spaces.begin(), spaces.end(), U'\n') >= 2)
        return true;
    if (word.size() >= 2 &&
        std::all_of(word.begin(), word.end(), [](char32_t c) { return c == U'-'; }))
        return true;
    if (punctuation.find_first_of(U"?:!;") != std::u32string_view::npos)
        return true;
    if (punctuation.find(U'.') == std::u32string_view::npos)
        return false;
    if (punctuation.size() >= 2)
        return !(punctuation.front() == U'.' && punctuation.back() == U',');
    const bool abbreviation =
        word.find(U'.') != std::u32string_view::npos || word == U"etc" ||
        (!word.empty() && word.size() <= 3 && word.front() >= U'A' && word.front() <= U'Z' &&
         std::all_of(word.begin(), word.end(), isAsciiLetter));
    const bool oneSpace = spaces == U" ";
    if (abbreviation)
        return !oneSpace && isCapital(next);
    return !oneSpace || isCapital(next);
}

} // namespace

std::vector<Utterance> utterances(const std::u32string& text, bool pieceStartsSentence,
                                  Reader reader) {
    // The reader's bound on an utterance, which also keeps the first audio soon.
    const int kMostTokens = reader == Reader::Festival ? 200 : 500;
    std::vector<Utterance> out;
    std::size_t begin = 0;
    bool sentence = pieceStartsSentence;
    int tokens = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // The spaces before the next token, and the token itself.
        const std::size_t spacesAt = i;
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i >= text.size())
            break;
        const std::size_t tokenAt = i;
        while (i < text.size() && !isSpace(text[i]))
            ++i;
        const std::u32string_view token(text.data() + tokenAt, i - tokenAt);
        // The break is decided by this token's first letter, at the spaces before it.
        if (tokens > 0 && spacesAt > begin) {
            const std::u32string_view before(text.data() + begin, spacesAt - begin);
            std::size_t wordEnd = before.size();
            while (wordEnd > 0 && !isSpace(before[wordEnd - 1]) &&
                   isPostPunctuation(before[wordEnd - 1]))
                --wordEnd;
            std::size_t wordStart = wordEnd;
            while (wordStart > 0 && !isSpace(before[wordStart - 1]))
                --wordStart;
            const std::u32string_view punctuation = before.substr(wordEnd);
            std::u32string_view word = before.substr(wordStart, wordEnd - wordStart);
            while (!word.empty() && isPrePunctuation(word.front()))
                word.remove_prefix(1);
            std::size_t first = 0;
            while (first + 1 < token.size() && isPrePunctuation(token[first]))
                ++first;
            const std::u32string_view spaces(text.data() + spacesAt, tokenAt - spacesAt);
            const bool atBreak =
                reader == Reader::Festival
                    ? festivalBreaksUtterance(punctuation, word, spaces, token[first])
                    : breaksUtterance(punctuation, word, spaces, token[first]);
            if (atBreak || tokens >= kMostTokens) {
                out.push_back({begin, spacesAt, sentence});
                begin = spacesAt;
                sentence =
                    atBreak && (punctuation.find_first_of(U".!?") != std::u32string_view::npos ||
                                std::count(spaces.begin(), spaces.end(), U'\n') >= 2);
                tokens = 0;
            }
        }
        ++tokens;
    }
    if (begin < text.size())
        out.push_back({begin, text.size(), sentence});
    // Utterances of spaces alone say nothing.
    std::erase_if(out, [&](const Utterance& u) {
        return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(u.begin),
                           text.begin() + static_cast<std::ptrdiff_t>(u.end), isSpace);
    });
    return out;
}

bool endsSentence(const std::u32string& text, bool before) {
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace);
    if (last == text.rend())
        return before;
    return *last == U'.' || *last == U'!' || *last == U'?';
}

std::pair<std::size_t, std::size_t> spokenPart(const std::u32string& text, const Utterance& u) {
    std::size_t first = u.begin, last = u.end;
    while (first < last && isSpace(text[first]))
        ++first;
    while (last > first && isSpace(text[last - 1]))
        --last;
    return {first, last};
}

std::size_t findToken(const std::u32string& text, const std::u32string& token, std::size_t from) {
    if (token.empty() || from > text.size())
        return std::u32string::npos;
    return text.find(token, from);
}

} // namespace talvira::flitetext
