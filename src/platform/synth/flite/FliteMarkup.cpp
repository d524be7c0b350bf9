#include "platform/synth/flite/FliteText.h"

#include "platform/synth/core/WorkerText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

// The markup taken apart into pieces: its tags and entities read, the prosody in force
// followed, and marks folded into the texts around them.

namespace talvira::flitetext {

namespace {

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
        return n.signedValue ? relativeLevel(1.0 + n.value / 100.0)
                             : absoluteLevel(n.value / 100.0);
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
        return n.signedValue ? relativeLevel(1.0 + n.value / 100.0)
                             : absoluteLevel(n.value / 100.0);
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
        return n.signedValue ? relativeLevel(1.0 + n.value / 100.0)
                             : absoluteLevel(n.value / 100.0);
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

// The longest pause a <break> is taken to ask for.
constexpr double kLongestBreakMs = 60000;

// How long a <break> pauses: its time; without one, its strength, about as long as espeak-ng
// pauses for it (so a text pauses alike in every engine), a bare <break/> a medium pause;
// -1 for strength "none", which asks for no break at all (the text goes on in one utterance).
int breakMilliseconds(const std::string& s, const std::string& strength) {
    if (s.empty()) {
        static const struct {
            std::string_view name;
            int milliseconds;
        } kStrengths[] = {{"none", -1},    {"x-weak", 50},  {"weak", 100},
                          {"medium", 250}, {"strong", 400}, {"x-strong", 700}};
        for (const auto& k : kStrengths)
            if (strength == k.name)
                return k.milliseconds;
        return 250;
    }
    std::size_t used = 0;
    const double v = leadingNumber(s, 0.0, &used);
    const double ms = s.compare(used, 2, "ms") == 0  ? v
                      : s.compare(used, 1, "s") == 0 ? v * 1000
                                                     : v;
    return static_cast<int>(std::clamp(ms, 0.0, kLongestBreakMs));
}

// An entity at text[i] ('&'): its character and length, or length 0 when it is none.
std::pair<char32_t, std::size_t> entityAt(const std::u32string& text, std::size_t i) {
    // Past this from its '&' a ';' ends no entity ("&#x10FFFF;" takes 9): a lone '&' is text.
    constexpr std::size_t kLongestEntity = 12;
    const std::size_t semi = text.find(U';', i);
    if (semi == std::u32string::npos || semi - i > kLongestEntity)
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
    // For each open <say-as>, whether it asks for its letters one by one.
    std::vector<bool> m_spelled;
    bool spelling() const {
        return std::find(m_spelled.begin(), m_spelled.end(), true) != m_spelled.end();
    }
    void append(char32_t c, std::int32_t position);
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
        p.volume =
            applied(volumeLevel(attribute(t, U"volume"), p.volume), p.volume, 0.0, kMaxVolume);
        if (!t.empty)
            m_prosody.push_back(p);
        push(Piece::Kind::Break, {});
    } else if (t.name == U"mark" && !t.closing) {
        push(Piece::Kind::Mark, attribute(t, U"name"));
    } else if (t.name == U"break" && !t.closing) {
        const int ms = breakMilliseconds(attribute(t, U"time"), attribute(t, U"strength"));
        if (ms >= 0)
            push(Piece::Kind::Break, {}, ms);
    } else if (t.name == U"voice" && !t.empty) {
        if (t.closing) {
            if (!m_voices.empty())
                m_voices.pop_back();
        } else {
            // One that chooses by language, gender, age or variant instead of a name was
            // chosen by the window, which names it as the request's voice (the empty name).
            const std::string name = attribute(t, U"name");
            const bool chosen = !attribute(t, U"xml:lang").empty() ||
                                !attribute(t, U"gender").empty() || !attribute(t, U"age").empty() ||
                                !attribute(t, U"variant").empty();
            m_voices.push_back(name.empty() && !chosen && !m_voices.empty() ? m_voices.back()
                                                                            : name);
        }
        push(Piece::Kind::Voice, m_voices.empty() ? std::string() : m_voices.back());
    } else if (t.name == U"s" || t.name == U"p" || t.name == U"sentence" ||
               t.name == U"paragraph") {
        // The text on either side is an utterance of its own, even with no full stop or blank
        // between them ("...emphasis.</s><s>Second").
        push(Piece::Kind::Break, {});
        m_pieces.back().sentenceBoundary = true;
    } else if (t.name == U"say-as" && !t.empty) {
        if (t.closing) {
            if (!m_spelled.empty())
                m_spelled.pop_back();
        } else {
            const std::string as = attribute(t, U"interpret-as");
            m_spelled.push_back(as == "characters" || as == "spell-out" || as == "letters");
        }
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
        if (m_audioDepth == 0)
            append(out, static_cast<std::int32_t>(i + 1));
        i += length;
    }
    // A <break> of no length still parts the texts around it, and so does a mark beside it.
    m_pieces = foldMarks(std::move(m_pieces));
    // Pieces that only separate text carry nothing of their own.
    std::erase_if(m_pieces, [](const Piece& p) {
        return p.kind == Piece::Kind::Break && p.milliseconds == 0 && p.name.empty() &&
               !p.sentenceBoundary;
    });
    return std::move(m_pieces);
}

// A character of the text at its place in the input. Spelled, each letter or digit is a token
// of its own, a letter a capital: the engines read a lone capital by its name ("C A T"), a
// small "a" as the article.
void Splitter::append(char32_t c, std::int32_t position) {
    Piece& p = text();
    const bool alphanumeric =
        (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    if (alphanumeric && spelling()) {
        if (!p.text.empty() && !isSpace(p.text.back())) {
            p.text.push_back(U' ');
            p.position.push_back(position);
        }
        if (c >= U'a' && c <= U'z')
            c = c - U'a' + U'A';
    }
    p.text.push_back(c);
    p.position.push_back(position);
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

} // namespace talvira::flitetext
