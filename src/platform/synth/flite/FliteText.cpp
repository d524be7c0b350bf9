#include "platform/synth/flite/FliteText.h"

#include "platform/synth/core/WorkerText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace talvira::flitetext {

namespace {

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' ||
           c == 0xA0 || c == 0x3000;
}

struct Tag {
    std::u32string name;
    std::vector<std::pair<std::u32string, std::u32string>> attributes;
    bool closing = false;
    bool empty = false;
};

Tag parseTag(const std::u32string& body) {
    Tag tag;
    std::size_t i = 0;
    if (i < body.size() && body[i] == U'/') {
        tag.closing = true;
        ++i;
    }
    if (!body.empty() && body.back() == U'/')
        tag.empty = true;
    const std::size_t end = tag.empty ? body.size() - 1 : body.size();
    while (i < end && !isSpace(body[i]))
        tag.name.push_back(body[i++]);
    while (i < end) {
        while (i < end && isSpace(body[i]))
            ++i;
        std::u32string key;
        while (i < end && body[i] != U'=' && !isSpace(body[i]))
            key.push_back(body[i++]);
        while (i < end && isSpace(body[i]))
            ++i;
        if (i >= end || body[i] != U'=') {
            if (key.empty())
                ++i;
            continue;
        }
        ++i;
        while (i < end && isSpace(body[i]))
            ++i;
        if (i >= end || (body[i] != U'"' && body[i] != U'\''))
            continue;
        const char32_t quote = body[i++];
        std::u32string value;
        while (i < end && body[i] != quote)
            value.push_back(body[i++]);
        ++i;
        tag.attributes.emplace_back(std::move(key), std::move(value));
    }
    return tag;
}

std::string attribute(const Tag& tag, std::u32string_view key) {
    for (const auto& [k, v] : tag.attributes)
        if (k == key)
            return workertext::unescapeXml(workertext::encodeUtf8(v));
    return {};
}

// A number at the start of s (strtod's reading), or fallback when there is none.
double leadingNumber(const std::string& s, double fallback, std::size_t* used = nullptr) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v))
        return fallback;
    if (used)
        *used = static_cast<std::size_t>(end - s.c_str());
    return v;
}

// A prosody attribute's value: a level of the voice's own (a name, an unsigned number or
// percentage) replaces the one in force, a signed change scales it. Unset when absent or
// unreadable: the level in force stays.
struct Level {
    double value = 1.0;
    bool relative = false;
    bool set = false;
};

Level absoluteLevel(double v) {
    return {v, false, true};
}

Level relativeLevel(double factor) {
    return {factor, true, true};
}

Level named(const std::string& s, const char* const (&names)[5], const double (&values)[5]) {
    if (s == "default" || s == "medium")
        return absoluteLevel(1.0);
    for (int i = 0; i < 5; ++i)
        if (s == names[i])
            return absoluteLevel(values[i]);
    return {};
}

// The number at the start of s, whether it carries a sign, and what follows it.
struct Number {
    double value = 0;
    bool signedValue = false;
    std::string unit;
    bool ok = false;
};

Number number(const std::string& s) {
    Number n;
    std::size_t used = 0;
    n.value = leadingNumber(s, std::nan(""), &used);
    if (std::isnan(n.value))
        return n;
    n.signedValue = s[0] == '+' || s[0] == '-';
    n.unit = s.substr(used);
    n.ok = true;
    return n;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

Level rateLevel(const std::string& value) {
    const std::string s = trimmed(value);
    static const char* const names[] = {"x-slow", "slow", "medium", "fast", "x-fast"};
    static const double values[] = {0.5, 0.75, 1.0, 1.25, 1.6};
    const Number n = number(s);
    if (!n.ok)
        return named(s, names, values);
    if (n.unit == "%")
        return n.signedValue ? relativeLevel(1.0 + n.value / 100.0) : absoluteLevel(n.value / 100.0);
    if (n.unit.empty())
        return n.signedValue ? relativeLevel(1.0 + n.value / 100.0) : absoluteLevel(n.value);
    return {};
}

Level pitchLevel(const std::string& value) {
    const std::string s = trimmed(value);
    static const char* const names[] = {"x-low", "low", "medium", "high", "x-high"};
    static const double values[] = {0.7, 0.85, 1.0, 1.15, 1.3};
    const Number n = number(s);
    if (!n.ok)
        return named(s, names, values);
    if (n.unit == "%")
        return n.signedValue ? relativeLevel(1.0 + n.value / 100.0) : absoluteLevel(n.value / 100.0);
    if (n.unit == "st")
        return relativeLevel(std::pow(2.0, n.value / 12.0));
    return {}; // pitches in Hz are beyond what we map
}

Level volumeLevel(const std::string& value, double current) {
    const std::string s = trimmed(value);
    static const char* const names[] = {"silent", "x-soft", "soft", "loud", "x-loud"};
    static const double values[] = {0.0, 0.25, 0.5, 1.5, 2.0};
    const Number n = number(s);
    if (!n.ok)
        return named(s, names, values);
    if (n.unit == "dB")
        return relativeLevel(std::pow(10.0, n.value / 20.0));
    if (n.unit == "%")
        return n.signedValue ? relativeLevel(1.0 + n.value / 100.0) : absoluteLevel(n.value / 100.0);
    if (n.unit.empty()) // on the scale of 0 to 100, 100 the voice's own level
        return absoluteLevel((n.signedValue ? current * 100.0 + n.value : n.value) / 100.0);
    return {};
}

// What a voice can do: faster or slower than this Flite's phrasing falls apart (and ten
// nested rate changes made it silent), a pitch further out its voice.
constexpr double kMinRate = 0.3, kMaxRate = 3.0;
constexpr double kMinPitch = 0.5, kMaxPitch = 2.0;
constexpr double kMaxVolume = 4.0; // +12 dB

double applied(const Level& level, double current, double low, double high) {
    if (!level.set)
        return current;
    return std::clamp(level.relative ? current * level.value : level.value, low, high);
}

int breakMilliseconds(const std::string& s) {
    std::size_t used = 0;
    const double v = leadingNumber(s, 0.0, &used);
    const double ms = s.compare(used, 2, "ms") == 0  ? v
                      : s.compare(used, 1, "s") == 0 ? v * 1000
                                                     : v;
    return static_cast<int>(std::clamp(ms, 0.0, 60000.0));
}

// An entity at text[i] ('&'): its character and length, or length 0 when it is none.
std::pair<char32_t, std::size_t> entityAt(const std::u32string& text, std::size_t i) {
    const std::size_t semi = text.find(U';', i);
    if (semi == std::u32string::npos || semi - i > 12)
        return {0, 0};
    const std::u32string body = text.substr(i + 1, semi - i - 1);
    static const struct {
        std::u32string_view name;
        char32_t c;
    } kNamed[] = {{U"amp", U'&'}, {U"lt", U'<'}, {U"gt", U'>'}, {U"quot", U'"'}, {U"apos", U'\''}};
    for (const auto& e : kNamed)
        if (body == e.name)
            return {e.c, semi - i + 1};
    if (body.size() >= 2 && body[0] == U'#') {
        const bool hex = body[1] == U'x' || body[1] == U'X';
        const std::string digits = workertext::encodeUtf8(body.substr(hex ? 2 : 1));
        char* end = nullptr;
        const unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        if (!digits.empty() && *end == 0 && v > 0 && v <= 0x10FFFF)
            return {static_cast<char32_t>(v), semi - i + 1};
    }
    return {0, 0};
}

struct Prosody {
    double rate = 1.0, pitch = 1.0, volume = 1.0;
};

std::vector<Piece> foldMarks(std::vector<Piece> pieces);

class Splitter {
public:
    std::vector<Piece> run(const std::u32string& input);

private:
    void tag(const Tag& t);
    Piece& text() {
        if (m_pieces.empty() || m_pieces.back().kind != Piece::Kind::Text) {
            Piece p;
            p.rate = m_prosody.back().rate;
            p.pitch = m_prosody.back().pitch;
            p.volume = m_prosody.back().volume;
            m_pieces.push_back(std::move(p));
        }
        return m_pieces.back();
    }
    void push(Piece::Kind kind, std::string name, int ms = 0) {
        Piece p;
        p.kind = kind;
        p.name = std::move(name);
        p.milliseconds = ms;
        m_pieces.push_back(std::move(p));
    }

    std::vector<Piece> m_pieces;
    std::vector<Prosody> m_prosody{Prosody{}};
    std::vector<std::string> m_voices; // the voice of each open <voice> element
    int m_audioDepth = 0; // inside <audio>: its text is the file's alternative, not spoken
};

void Splitter::tag(const Tag& t) {
    if (t.name == U"prosody") {
        if (t.closing) {
            if (m_prosody.size() > 1)
                m_prosody.pop_back();
            push(Piece::Kind::Break, {}); // the next text is a piece of its own
            return;
        }
        Prosody p = m_prosody.back();
        p.rate = applied(rateLevel(attribute(t, U"rate")), p.rate, kMinRate, kMaxRate);
        p.pitch = applied(pitchLevel(attribute(t, U"pitch")), p.pitch, kMinPitch, kMaxPitch);
        p.volume = applied(volumeLevel(attribute(t, U"volume"), p.volume), p.volume, 0.0,
                           kMaxVolume);
        if (!t.empty)
            m_prosody.push_back(p);
        push(Piece::Kind::Break, {});
    } else if (t.name == U"mark" && !t.closing) {
        push(Piece::Kind::Mark, attribute(t, U"name"));
    } else if (t.name == U"break" && !t.closing) {
        push(Piece::Kind::Break, {}, breakMilliseconds(attribute(t, U"time")));
    } else if (t.name == U"voice" && !t.empty) {
        if (t.closing) {
            if (!m_voices.empty())
                m_voices.pop_back();
        } else {
            const std::string name = attribute(t, U"name");
            m_voices.push_back(name.empty() && !m_voices.empty() ? m_voices.back() : name);
        }
        push(Piece::Kind::Voice, m_voices.empty() ? std::string() : m_voices.back());
    } else if (t.name == U"audio") {
        if (!t.closing)
            push(Piece::Kind::Audio, attribute(t, U"src"));
        if (!t.empty)
            m_audioDepth = std::max(0, m_audioDepth + (t.closing ? -1 : 1));
    }
}

std::vector<Piece> Splitter::run(const std::u32string& input) {
    for (std::size_t i = 0; i < input.size();) {
        const char32_t c = input[i];
        if (c == U'<') {
            std::size_t close = std::u32string::npos;
            if (input.compare(i, 4, U"<!--") == 0) {
                close = input.find(U"-->", i + 4);
                i = close == std::u32string::npos ? input.size() : close + 3;
                continue;
            }
            close = input.find(U'>', i + 1);
            if (close == std::u32string::npos)
                close = input.size();
            const std::u32string body = input.substr(i + 1, close - i - 1);
            if (!body.empty() && body[0] != U'?' && body[0] != U'!')
                tag(parseTag(body));
            i = close + 1;
            continue;
        }
        char32_t out = c;
        std::size_t length = 1;
        if (c == U'&') {
            const auto [entity, used] = entityAt(input, i);
            if (used > 0) {
                out = entity;
                length = used;
            }
        }
        if (m_audioDepth == 0) {
            Piece& p = text();
            p.text.push_back(out);
            p.position.push_back(static_cast<std::int32_t>(i + 1));
        }
        i += length;
    }
    // A <break> of no length still parts the texts around it, and so does a mark beside it.
    m_pieces = foldMarks(std::move(m_pieces));
    // Pieces that only separate text carry nothing of their own.
    std::erase_if(m_pieces, [](const Piece& p) {
        return p.kind == Piece::Kind::Break && p.milliseconds == 0 && p.name.empty();
    });
    return std::move(m_pieces);
}

bool spokenAlike(const Piece& a, const Piece& b) {
    return a.kind == Piece::Kind::Text && b.kind == Piece::Kind::Text && a.rate == b.rate &&
           a.pitch == b.pitch && a.volume == b.volume;
}

// Flite ends every text it is given as a sentence, with a closing pause and a falling voice:
// marks between texts spoken alike go inside the one text, where the engine raises them at
// the word boundary they stand at.
std::vector<Piece> foldMarks(std::vector<Piece> pieces) {
    std::vector<Piece> out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::size_t next = i;
        while (next < pieces.size() && pieces[next].kind == Piece::Kind::Mark)
            ++next;
        if (next == i || out.empty() || next == pieces.size() ||
            !spokenAlike(out.back(), pieces[next])) {
            out.push_back(std::move(pieces[i]));
            continue;
        }
        Piece& into = out.back();
        const std::size_t at = into.text.size();
        for (; i < next; ++i)
            into.marks.push_back({at, std::move(pieces[i].name)});
        Piece& after = pieces[next];
        for (InlineMark& m : after.marks)
            into.marks.push_back({at + m.at, std::move(m.name)});
        into.text += after.text;
        into.position.insert(into.position.end(), after.position.begin(), after.position.end());
    }
    return out;
}

} // namespace

std::vector<Piece> splitMarkup(const std::u32string& input, bool ssml) {
    if (ssml)
        return Splitter().run(input);
    Piece p;
    p.text = input;
    p.position.resize(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        p.position[i] = static_cast<std::int32_t>(i + 1);
    return {std::move(p)};
}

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
    Piece out = piece;
    out.text.clear();
    out.position.clear();
    out.marks.clear();
    auto mark = piece.marks.begin();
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
    marksUpTo(std::u32string::npos);
    return out;
}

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
    const bool abbreviation =
        !word.empty() && (isCapital(word.back()) || (word.size() < 4 && isCapital(word.front())));
    return !abbreviation;
}

} // namespace

std::vector<Utterance> utterances(const std::u32string& text, bool pieceStartsSentence) {
    // Flite's reader's bound on an utterance, which also keeps the first audio soon.
    constexpr int kMostTokens = 500;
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
            const bool atBreak = breaksUtterance(punctuation, word, spaces, token[first]);
            if (atBreak || tokens >= kMostTokens) {
                out.push_back({begin, spacesAt, sentence});
                begin = spacesAt;
                sentence = atBreak && (punctuation.find_first_of(U".!?") !=
                                           std::u32string_view::npos ||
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

std::size_t findToken(const std::u32string& text, const std::u32string& token, std::size_t from) {
    if (token.empty() || from > text.size())
        return std::u32string::npos;
    return text.find(token, from);
}

} // namespace talvira::flitetext
