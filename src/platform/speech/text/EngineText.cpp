#include "platform/speech/text/EngineText.h"

#include <algorithm>
#include <cstdint>

namespace talvira::enginetext {

namespace {

// Walks a UTF-8 text code point by code point, keeping the code point index.
struct Cursor {
    const std::string& s;
    std::size_t byte = 0;
    int index = 0;

    bool atEnd() const { return byte >= s.size(); }
    char32_t peek() const {
        const auto c = static_cast<unsigned char>(s[byte]);
        if (c < 0x80)
            return c;
        int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        char32_t v = c & (0x3F >> n);
        for (int i = 1; i <= n && byte + static_cast<std::size_t>(i) < s.size(); ++i)
            v = (v << 6) |
                (static_cast<unsigned char>(s[byte + static_cast<std::size_t>(i)]) & 0x3F);
        return v;
    }
    void advance() {
        ++byte;
        while (byte < s.size() && (static_cast<unsigned char>(s[byte]) & 0xC0) == 0x80)
            ++byte;
        ++index;
    }
};

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 || c == 0x2028 ||
           c == 0x3000;
}
bool isTerminal(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == 0x2026 || c == 0x3002 || c == 0xFF01 ||
           c == 0xFF1F;
}
// What opens a word before its first letter, as Flite's and Festival's readers strip it.
bool isOpener(char32_t c) {
    return c == U'"' || c == U'(' || c == U'[';
}
bool isCloser(char32_t c) {
    return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == 0x201D || c == 0x2019 ||
           c == 0xBB;
}

// Skips one tag starting at '<', honouring quoted attribute values; returns its text.
std::string readTag(Cursor& c) {
    const std::size_t start = c.byte;
    char32_t quote = 0;
    while (!c.atEnd()) {
        const char32_t ch = c.peek();
        c.advance();
        if (quote) {
            if (ch == quote)
                quote = 0;
        } else if (ch == U'"' || ch == U'\'') {
            quote = ch;
        } else if (ch == U'>' && c.byte - start > 1) {
            break;
        }
    }
    return c.s.substr(start, c.byte - start);
}

std::string tagName(const std::string& tag) {
    std::size_t i = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
    std::size_t j = i;
    while (j < tag.size() && tag[j] != ' ' && tag[j] != '>' && tag[j] != '/' && tag[j] != '\t' &&
           tag[j] != '\n' && tag[j] != '\r')
        ++j;
    return tag.substr(i, j - i);
}

// Where an attribute stands in a tag, from its name to its closing quote (bytes); npos when
// it has none.
std::pair<std::size_t, std::size_t> attributeSpan(const std::string& tag, const std::string& name) {
    for (std::size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
        if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n'))
            continue;
        std::size_t eq = at + name.size();
        while (eq < tag.size() && tag[eq] == ' ')
            ++eq;
        if (eq >= tag.size() || tag[eq] != '=')
            continue;
        std::size_t q = eq + 1;
        while (q < tag.size() && tag[q] == ' ')
            ++q;
        if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\''))
            continue;
        const std::size_t end = tag.find(tag[q], q + 1);
        if (end == std::string::npos)
            break;
        return {at, end + 1};
    }
    return {std::string::npos, std::string::npos};
}

std::string attribute(const std::string& tag, const std::string& name) {
    const auto [from, to] = attributeSpan(tag, name);
    if (from == std::string::npos)
        return {};
    const std::size_t open = tag.find(tag[to - 1], from + name.size());
    return tag.substr(open + 1, to - 1 - open - 1);
}

enum class TagKind { Open, Close, Empty, Other };
TagKind kindOf(const std::string& tag) {
    if (tag.size() < 2 || tag[1] == '?' || tag[1] == '!')
        return TagKind::Other;
    if (tag[1] == '/')
        return TagKind::Close;
    if (tag.size() >= 2 && tag[tag.size() - 2] == '/')
        return TagKind::Empty;
    return TagKind::Open;
}

int codePoints(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

namespace {

std::vector<int> findStarts(const std::string& utf8, bool ssml, bool withoutTags) {
    std::vector<int> starts;
    Cursor c{utf8};
    bool wantStart = true;  // the next text character begins a sentence
    bool afterStop = false; // a full stop was seen, a break has to follow
    bool tagBefore = false; // a tag stands between the last sentence's text and the next
    while (!c.atEnd()) {
        const char32_t ch = c.peek();
        if (ssml && ch == U'<') {
            const std::string name = tagName(readTag(c));
            tagBefore = true;
            // A sentence or a paragraph element is a sentence of its own, full stop or none,
            // as every engine speaks it.
            if (afterStop || name == "s" || name == "p" || name == "sentence" ||
                name == "paragraph") {
                wantStart = true;
                afterStop = false;
            }
            continue;
        }
        if (isSpace(ch)) {
            if (afterStop) {
                wantStart = true;
                afterStop = false;
            }
        } else if (wantStart) {
            if (!withoutTags || !tagBefore || starts.empty())
                starts.push_back(c.index);
            wantStart = false;
            afterStop = isTerminal(ch);
            tagBefore = false;
        } else if (isTerminal(ch)) {
            afterStop = true;
            tagBefore = false;
        } else if (!isCloser(ch)) {
            afterStop = false;
            tagBefore = false;
        }
        c.advance();
    }
    if (starts.empty())
        starts.push_back(0);
    return starts;
}

} // namespace

std::vector<int> sentenceStarts(const std::string& utf8, bool ssml) {
    return findStarts(utf8, ssml, false);
}

namespace {

// Whether every engine ends the sentence before the one starting at index of text.
bool everyEngineEndsBefore(const std::u32string& text, std::size_t index) {
    if (index == 0 || index >= text.size())
        return index == 0;
    std::size_t i = index;
    int newlines = 0;
    while (i > 0 && isSpace(text[i - 1]))
        newlines += text[--i] == U'\n';
    while (i > 0 && isCloser(text[i - 1]))
        --i;
    if (i == 0 || !isTerminal(text[i - 1]))
        return false;
    if (text[i - 1] != U'.')
        return true;
    if (newlines >= 2)
        return true;
    // A sentence may open with a quote or a bracket ("License" shall mean ...): the readers of
    // Flite and Festival take it off the word and look at the letter after it, and espeak-ng
    // reads on only before a small letter.
    std::size_t letter = index;
    while (letter + 1 < text.size() && isOpener(text[letter]))
        ++letter;
    const char32_t next = text[letter];
    if (next < U'A' || next > U'Z')
        return false;
    std::size_t wordStart = i - 1;
    while (wordStart > 0 && !isSpace(text[wordStart - 1]) && text[wordStart - 1] != U'>')
        --wordStart;
    std::u32string word = text.substr(wordStart, i - 1 - wordStart);
    while (!word.empty() &&
           (isCloser(word.front()) || word.front() == U'(' || word.front() == U'['))
        word.erase(word.begin());
    const auto capital = [](char32_t c) { return c >= U'A' && c <= U'Z'; };
    // A capitalised word shorter than this before a full stop is taken for a title ("Mr.",
    // "Dr.", "St."), as Flite's reader takes it.
    constexpr std::size_t kAbbreviationLetters = 4;
    const bool abbreviation = word.empty() || word.find(U'.') != std::u32string::npos ||
                              capital(word.back()) ||
                              (word.size() < kAbbreviationLetters && capital(word.front()));
    return !abbreviation;
}

} // namespace

std::vector<int> untaggedSentenceStarts(const std::string& utf8, bool ssml) {
    std::vector<int> starts = findStarts(utf8, ssml, true);
    std::u32string text;
    for (Cursor c{utf8}; !c.atEnd(); c.advance())
        text.push_back(c.peek());
    // The first stays: nothing is cut there.
    const int first = starts.front();
    std::erase_if(starts, [&](int start) {
        return start != first && !everyEngineEndsBefore(text, static_cast<std::size_t>(start));
    });
    for (int& start : starts)
        while (start != first && static_cast<std::size_t>(start) + 1 < text.size() &&
               isOpener(text[static_cast<std::size_t>(start)]))
            ++start;
    return starts;
}

namespace {

// Walks up to code point index `to`, keeping the elements open and the XML declaration.
void walkTo(Cursor& c, bool ssml, int to, std::vector<std::string>& open,
            std::string& declaration) {
    while (!c.atEnd() && c.index < to) {
        if (ssml && c.peek() == U'<') {
            std::string tag = readTag(c);
            switch (kindOf(tag)) {
            case TagKind::Open:
                open.push_back(std::move(tag));
                break;
            case TagKind::Close:
                if (!open.empty())
                    open.pop_back();
                break;
            case TagKind::Other:
                if (tag.rfind("<?xml", 0) == 0)
                    declaration = tag;
                break;
            case TagKind::Empty:
                break;
            }
            continue;
        }
        c.advance();
    }
}

} // namespace

std::string textFrom(const std::string& utf8, bool ssml, int from, int& prefixCodePoints, int to) {
    Cursor c{utf8};
    std::vector<std::string> open;
    std::string declaration;
    walkTo(c, ssml, from, open, declaration);
    std::string prefix = declaration;
    for (const std::string& tag : open)
        prefix += tag;
    prefixCodePoints = codePoints(prefix);
    const std::size_t start = c.byte;
    walkTo(c, ssml, to, open, declaration);
    std::string text = prefix + utf8.substr(start, c.byte - start);
    for (auto tag = open.rbegin(); tag != open.rend(); ++tag)
        text += "</" + tagName(*tag) + ">";
    return text;
}

namespace {

// Where the walk stood at one code point index: the byte there and the elements open.
struct Snapshot {
    std::size_t byte = 0;
    std::vector<std::string> open;
    std::string declaration;
    // The last <voice> element closed: espeak-ng speaks on differently once it has left one.
    std::string closedVoice;
    int closedVoiceAt = 0; // where it was closed
};

// One snapshot for each of the ascending indices, in one pass.
std::vector<Snapshot> snapshotsAt(const std::string& utf8, bool ssml,
                                  const std::vector<int>& indices) {
    std::vector<Snapshot> shots;
    shots.reserve(indices.size());
    Cursor c{utf8};
    Snapshot now;
    for (int index : indices) {
        while (!c.atEnd() && c.index < index) {
            if (ssml && c.peek() == U'<') {
                std::string tag = readTag(c);
                const TagKind kind = kindOf(tag);
                if (kind == TagKind::Open)
                    now.open.push_back(std::move(tag));
                else if (kind == TagKind::Close && !now.open.empty()) {
                    if (tagName(now.open.back()) == "voice") {
                        now.closedVoice = now.open.back();
                        now.closedVoiceAt = c.index;
                    }
                    now.open.pop_back();
                } else if (kind == TagKind::Other && tag.rfind("<?xml", 0) == 0)
                    now.declaration = tag;
                continue;
            }
            c.advance();
        }
        now.byte = c.byte;
        shots.push_back(now);
    }
    return shots;
}

// A letter or digit, which espeak-ng speaks as (part of) a word; typographic marks are not.
bool isSpoken(char32_t c) {
    if (c < 0x80)
        return (c >= U'0' && c <= U'9') || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
    return c >= 0xC0 && !(c >= 0x2000 && c <= 0x206F) && c != 0x3000 && c != 0x3002;
}

// For each of the ascending cuts, the index just past the first word at or after it with a
// letter or digit in it, or the text's end. One pass.
std::vector<int> firstWordEnds(const std::string& utf8, bool ssml, const std::vector<int>& cuts) {
    std::vector<int> ends;
    ends.reserve(cuts.size());
    Cursor c{utf8};
    for (int cut : cuts) {
        while (!c.atEnd() && c.index < cut)
            c.advance();
        bool spoken = false;
        while (!c.atEnd()) {
            const char32_t ch = c.peek();
            const bool tag = ssml && ch == U'<';
            if (spoken && (tag || isSpace(ch)))
                break;
            if (tag) {
                readTag(c);
                continue;
            }
            spoken = spoken || isSpoken(ch);
            c.advance();
        }
        ends.push_back(c.index);
    }
    return ends;
}

} // namespace

std::vector<Piece> cutAt(const std::string& utf8, bool ssml, const std::vector<int>& cuts,
                         const std::vector<int>& sentenceStarts,
                         const std::vector<int>& runStarts) {
    const int length = codePoints(utf8);
    const auto isRunStart = [&](int index) {
        return std::binary_search(runStarts.begin(), runStarts.end(), index);
    };
    // The run start at or before an index (0 for the first run).
    const auto runOf = [&](int index) {
        const auto at = std::upper_bound(runStarts.begin(), runStarts.end(), index);
        return at == runStarts.begin() ? 0 : *(at - 1);
    };
    // Each piece's own start and the end of its text (through the next piece's first word, but
    // never into the next run).
    const std::vector<int> wordEnds = firstWordEnds(utf8, ssml, cuts);
    std::vector<int> indices{0};
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const int cut = cuts[k];
        const auto after = std::upper_bound(sentenceStarts.begin(), sentenceStarts.end(), cut);
        const auto nextRun = std::upper_bound(runStarts.begin(), runStarts.end(), cut - 1);
        int end = std::min(after == sentenceStarts.end() ? length : *after, wordEnds[k]);
        if (nextRun != runStarts.end())
            end = std::min(end, *nextRun);
        indices.push_back(end);
        indices.push_back(cut);
    }
    indices.push_back(length);
    std::vector<int> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<Snapshot> shots = snapshotsAt(utf8, ssml, sorted);
    auto shotAt = [&](int index) -> const Snapshot& {
        return shots[static_cast<std::size_t>(
            std::lower_bound(sorted.begin(), sorted.end(), index) - sorted.begin())];
    };
    std::vector<Piece> pieces;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const int from = indices[2 * k];
        const Snapshot& start = shotAt(from);
        const Snapshot& end = shotAt(indices[2 * k + 1]);
        Piece piece;
        piece.from = from;
        piece.to = k < cuts.size() ? cuts[k] : length;
        piece.opensRun = from == 0 || isRunStart(from);
        std::string prefix = from == 0 ? std::string() : start.declaration;
        if (from > 0) {
            for (const std::string& tag : start.open)
                prefix += tag;
            // Enter and leave that voice once more, so the piece starts as the text went on
            // (within its run: a run is spoken from its start as a text of its own).
            if (!start.closedVoice.empty() && start.closedVoiceAt > runOf(from))
                prefix += start.closedVoice + "</voice>";
        }
        piece.prefixCodePoints = codePoints(prefix);
        piece.text = prefix + utf8.substr(start.byte, end.byte - start.byte);
        for (auto tag = end.open.rbegin(); tag != end.open.rend(); ++tag)
            piece.text += "</" + tagName(*tag) + ">";
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::vector<VoiceSwitch> voiceSwitches(const std::string& ssml) {
    std::vector<VoiceSwitch> switches;
    std::vector<std::string> stack; // the voice of each open <voice> element
    Cursor c{ssml};
    while (!c.atEnd()) {
        if (c.peek() != U'<') {
            c.advance();
            continue;
        }
        const int at = c.index;
        std::string tag = readTag(c);
        if (tagName(tag) != "voice")
            continue;
        const int tagStart = at;
        const TagKind kind = kindOf(tag);
        if (kind == TagKind::Open) {
            VoiceSwitch sw{c.index, attribute(tag, "name"), tagStart, true};
            sw.named = !sw.name.empty();
            if (!sw.named)
                sw.name = stack.empty() ? std::string() : stack.back();
            stack.push_back(sw.name);
            sw.language = attribute(tag, "xml:lang");
            sw.gender = attribute(tag, "gender");
            sw.age = attribute(tag, "age");
            sw.variant = attribute(tag, "variant");
            const auto [from, to] = attributeSpan(tag, "xml:lang");
            if (from != std::string::npos) {
                sw.languageFrom = tagStart + codePoints(tag.substr(0, from));
                sw.languageTo = sw.languageFrom + codePoints(tag.substr(from, to - from));
            }
            switches.push_back(std::move(sw));
        } else if (kind == TagKind::Close && !stack.empty()) {
            stack.pop_back();
            switches.push_back(
                {c.index, stack.empty() ? std::string() : stack.back(), tagStart, false});
        }
    }
    return switches;
}

void blankCodePoints(std::string& utf8, int from, int to) {
    Cursor c{utf8};
    while (!c.atEnd() && c.index < from)
        c.advance();
    const std::size_t start = c.byte;
    int blanks = 0;
    for (; !c.atEnd() && c.index < to; c.advance())
        ++blanks;
    utf8.replace(start, c.byte - start, static_cast<std::size_t>(blanks), ' ');
}

bool speaksBetween(const std::string& ssml, int from, int to) {
    Cursor c{ssml};
    while (!c.atEnd() && c.index < to) {
        if (c.peek() == U'<') {
            const bool inside = c.index >= from;
            const std::string tag = readTag(c);
            const std::string name = tagName(tag);
            if (inside && kindOf(tag) != TagKind::Close &&
                (name == "break" || name == "mark" || name == "audio"))
                return true;
            continue;
        }
        if (c.index >= from && !isSpace(c.peek()))
            return true;
        c.advance();
    }
    return false;
}

} // namespace talvira::enginetext
