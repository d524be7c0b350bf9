#include "platform/speech/text/Markup.h"

#include "platform/speech/text/PreparedTextBuilder.h"
#include "platform/speech/text/XmlCheck.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

// espeak-ng reports positions as code point indices of its input (markup and entities
// included), the caller wants UTF-16 offsets into what it passed: the text is built with the
// way back (PreparedTextBuilder).

namespace talvira {

namespace {

using markup::codePointAt;

int toInt(QStringView s, int fallback) {
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

enum class Role { PassThrough, Rename, Drop, Volume, Rate, Pitch, Silence, Bookmark, Sub, Audio };

struct ElementRule {
    const char* name;
    Role role;
    const char* ssmlName;
};

// What espeak-ng understands passes through; the classic state tags become SSML; anything
// else loses its tags and keeps its text.
constexpr ElementRule kRules[] = {
    {"voice", Role::PassThrough, nullptr},
    {"prosody", Role::PassThrough, nullptr},
    {"break", Role::PassThrough, nullptr},
    {"mark", Role::Bookmark, nullptr},
    {"say-as", Role::PassThrough, nullptr},
    {"audio", Role::Audio, nullptr},
    {"s", Role::PassThrough, nullptr},
    {"p", Role::PassThrough, nullptr},
    {"sentence", Role::PassThrough, nullptr},
    {"paragraph", Role::PassThrough, nullptr},
    {"emphasis", Role::PassThrough, nullptr},
    {"sub", Role::Sub, nullptr},
    {"emph", Role::Rename, "emphasis"},
    {"volume", Role::Volume, nullptr},
    {"rate", Role::Rate, nullptr},
    {"pitch", Role::Pitch, nullptr},
    {"silence", Role::Silence, nullptr},
    {"bookmark", Role::Bookmark, nullptr},
};

const ElementRule* ruleFor(QStringView name) {
    for (const auto& r : kRules)
        if (name == QLatin1String(r.name))
            return &r;
    return nullptr;
}

QString prosodyTag(const MarkupState& s) {
    // Rate steps of the classic scale: 10 is three times as fast, -10 a third.
    constexpr double kRateAtTopStep = 3.0;
    constexpr double kTopStep = 10.0;
    // A pitch step of the classic scale moves the pitch by this much, in percent.
    constexpr int kPitchPercentPerStep = 5;
    const int ratePercent =
        static_cast<int>(std::lround(100.0 * std::pow(kRateAtTopStep, s.rate / kTopStep)));
    return QStringLiteral("<prosody volume=\"%1\" rate=\"%2%\" pitch=\"%3%4%\">")
        .arg(s.volume)
        .arg(ratePercent)
        .arg(s.pitch < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(std::abs(s.pitch) * kPitchPercentPerStep);
}

// Walks the parsed document and writes the SSML the engines are given.
class XmlNormaliser {
public:
    XmlNormaliser(const QString& source, const MarkupState& start)
        : m_source(source), m_state(start) {}

    PreparedText run();

private:
    struct Level {
        QString closeTag;         // what ends this element in the output ("" when dropped)
        bool prosodyOpen = false; // a prosody of ours is open inside it
        MarkupState effective;    // the state its content is spoken with so far
        bool classic = false;     // a classic state tag
        MarkupState before;       // the state to restore when a classic tag had content
        bool hadContent = false;
        bool replaced = false; // its content is not spoken (a <sub> spoken as its alias)
        bool audio = false;    // an <audio>
        bool sound = false;    // an outermost one: its end closes the sound's stretch
    };

    int sourceOffset(qint64 parserOffset) const {
        const qint64 o = parserOffset - markup::kWrapOpen.size();
        return static_cast<int>(std::clamp<qint64>(o, 0, m_source.size()));
    }
    void walk();
    void openRoot();
    void tagOpened(QXmlStreamReader& r, int source);
    void syncProsody(int source);
    void startElement(QXmlStreamReader& r, int source);
    // A classic state tag (<volume>, <rate>, <pitch>) sets the state its content is spoken in.
    void setClassicState(Role role, const QXmlStreamAttributes& attributes);
    // A start tag as written, its attribute values escaped again.
    void addStartTag(const QString& name, const QXmlStreamAttributes& attributes, int source);
    void endElement(int source);
    void characters(qint64 from, qint64 to, bool cdata);

    const QString& m_source;
    QString m_parsed;
    MarkupState m_state;
    markup::PreparedTextBuilder m_out;
    std::vector<Level> m_levels;
    std::vector<PreparedText::Bookmark> m_marks;
    std::vector<PreparedText::Sound> m_sounds;
    int m_soundDepth = 0; // <audio> elements open
    bool m_soleSpeakRoot = false;
    bool m_started = false; // our wrapper's root is open
};

void XmlNormaliser::syncProsody(int source) {
    Level& level = m_levels.back();
    if (level.effective == m_state)
        return;
    const MarkupState inherited =
        m_levels.size() > 1 ? m_levels[m_levels.size() - 2].effective : MarkupState{};
    if (level.prosodyOpen) {
        m_out.addLiteral(QStringLiteral("</prosody>"), source);
        level.prosodyOpen = false;
        level.effective = inherited;
    }
    if (m_state != level.effective) {
        m_out.addLiteral(prosodyTag(m_state), source);
        level.prosodyOpen = true;
        level.effective = m_state;
    }
}

void XmlNormaliser::addStartTag(const QString& name, const QXmlStreamAttributes& attributes,
                                int source) {
    m_out.addLiteral(QLatin1Char('<') + name, source);
    for (const auto& a : attributes) {
        m_out.addLiteral(QLatin1Char(' ') + a.qualifiedName().toString() + QStringLiteral("=\""),
                         source);
        m_out.addEscaped(a.value().toString(), source);
        m_out.addLiteral(QStringLiteral("\""), source);
    }
    m_out.addLiteral(QStringLiteral(">"), source);
}

void XmlNormaliser::setClassicState(Role role, const QXmlStreamAttributes& attributes) {
    const auto attr = [&attributes](const char* n) { return attributes.value(QLatin1String(n)); };
    if (role == Role::Volume)
        m_state.volume = std::clamp(toInt(attr("level"), m_state.volume), 0, 100);
    else if (role == Role::Rate)
        m_state.rate = std::clamp(toInt(attr("absspeed"), m_state.rate), -10, 10);
    else
        m_state.pitch = std::clamp(toInt(attr("absmiddle"), m_state.pitch), -10, 10);
}

void XmlNormaliser::startElement(QXmlStreamReader& r, int source) {
    if (!m_levels.empty())
        m_levels.back().hadContent = true;
    const QStringView name = r.qualifiedName();
    const auto attr = [&r](const char* n) { return r.attributes().value(QLatin1String(n)); };
    Level level;
    level.effective = m_levels.empty() ? MarkupState{} : m_levels.back().effective;

    if (m_levels.size() == 1 && m_soleSpeakRoot) {
        // The caller's own <speak> root stands in for ours, with its attributes.
        addStartTag(QStringLiteral("speak"), r.attributes(), source);
        level.closeTag = QStringLiteral("</speak>");
        m_levels.push_back(level);
        return;
    }

    if (!m_levels.empty() && m_levels.back().replaced) {
        level.replaced = true;
        m_levels.push_back(level);
        return;
    }
    const ElementRule* rule = ruleFor(name);
    const Role role = rule ? rule->role : Role::Drop;
    switch (role) {
    case Role::PassThrough:
    case Role::Rename: {
        syncProsody(source);
        const QString outName =
            role == Role::Rename ? QString::fromLatin1(rule->ssmlName) : name.toString();
        addStartTag(outName, r.attributes(), source);
        level.closeTag = QStringLiteral("</") + outName + QLatin1Char('>');
        level.effective = m_levels.back().effective;
        break;
    }
    case Role::Volume:
    case Role::Rate:
    case Role::Pitch:
        level.classic = true;
        level.before = m_state;
        setClassicState(role, r.attributes());
        break;
    case Role::Silence:
        syncProsody(source);
        m_out.addLiteral(
            QStringLiteral("<break time=\"%1ms\"/>").arg(std::max(0, toInt(attr("msec"), 0))),
            source);
        break;
    case Role::Bookmark:
        syncProsody(source);
        m_marks.push_back({attr(name == u"mark" ? "name" : "mark").toString(), m_out.size()});
        m_out.addLiteral(QStringLiteral("<mark name=\"%1\"/>").arg(m_marks.size() - 1), source);
        break;
    case Role::Sub:
        // The alias is spoken in the written text's place, each of its characters standing for
        // where that text begins: the engine's words for it then all mean the written word, and
        // both engines speak it alike.
        if (r.attributes().hasAttribute(QLatin1String("alias"))) {
            syncProsody(source);
            m_out.addEscaped(QLatin1Char(' ') + attr("alias").toString() + QLatin1Char(' '),
                             sourceOffset(r.characterOffset()));
            level.replaced = true;
        }
        break;
    case Role::Audio:
        syncProsody(source);
        level.audio = true;
        if (m_soundDepth++ == 0) {
            m_sounds.push_back({attr("src").toString(), m_out.size(), 0});
            m_out.add(U' ', source);
            level.sound = true;
        }
        break;
    case Role::Drop:
        break;
    }
    m_levels.push_back(level);
}

void XmlNormaliser::endElement(int source) {
    Level level = m_levels.back();
    m_levels.pop_back();
    if (level.prosodyOpen)
        m_out.addLiteral(QStringLiteral("</prosody>"), source);
    if (!level.closeTag.isEmpty())
        m_out.addLiteral(level.closeTag, source);
    // A classic tag with content sets the state for that content only; the empty form sets
    // it from here on.
    if (level.classic && level.hadContent)
        m_state = level.before;
    if (level.sound)
        m_sounds.back().to = m_out.size();
    if (level.audio)
        --m_soundDepth;
}

void XmlNormaliser::characters(qint64 from, qint64 to, bool cdata) {
    if (cdata) {
        from += 9; // <![CDATA[
        to -= 3;   // ]]>
    }
    m_levels.back().hadContent = true;
    if (m_levels.back().replaced)
        return;
    if (m_soleSpeakRoot && m_levels.size() == 1)
        return; // blanks around the caller's root
    bool synced = false;
    for (qint64 i = from; i < to;) {
        const int source = sourceOffset(i);
        if (!synced) {
            syncProsody(source);
            synced = true;
        }
        if (!cdata && m_parsed[i] == QLatin1Char('&')) {
            const qint64 semi = m_parsed.indexOf(QLatin1Char(';'), i);
            const QStringView ref = QStringView(m_parsed).mid(i + 1, semi - i - 1);
            char32_t c = U'\uFFFD';
            if (ref == u"amp")
                c = U'&';
            else if (ref == u"lt")
                c = U'<';
            else if (ref == u"gt")
                c = U'>';
            else if (ref == u"quot")
                c = U'"';
            else if (ref == u"apos")
                c = U'\'';
            else if (ref.startsWith(u"#x") || ref.startsWith(u"#X"))
                c = ref.mid(2).toUInt(nullptr, 16);
            else if (ref.startsWith(u"#"))
                c = ref.mid(1).toUInt(nullptr, 10);
            m_out.addEscaped(c == 0 ? U' ' : c, source);
            i = semi + 1;
            continue;
        }
        const qsizetype unchanged = markup::unchangedStretchEnd(m_parsed, i, to, true);
        if (unchanged > i) {
            m_out.addUnchanged(QStringView(m_parsed).sliced(i, unchanged - i), source);
            i = unchanged;
            continue;
        }
        int units = 1;
        m_out.addEscaped(codePointAt(m_parsed, i, units), source);
        i += units;
    }
}

PreparedText XmlNormaliser::run() {
    {
        QString body = m_source;
        markup::blankDeclaration(body);
        markup::rejectControlCharacters(body);
        // A book-length text is held once while it is walked, copied once into it.
        m_parsed.reserve(markup::kWrapOpen.size() + body.size() + markup::kWrapClose.size());
        m_parsed.append(markup::kWrapOpen).append(body).append(markup::kWrapClose);
    }
    m_out.reserve(static_cast<std::size_t>(m_source.size()) + 64);
    const qsizetype bodyStart = markup::kWrapOpen.size();
    const qsizetype bodyEnd = m_parsed.size() - markup::kWrapClose.size();
    if (markup::isCharacterDataAsItStands(
            QStringView(m_parsed).sliced(bodyStart, bodyEnd - bodyStart))) {
        // Most texts a user opens are such text, one run of characters in our wrapper: the
        // parser's two passes over a book-length one held the window for a fifth of a second.
        openRoot();
        characters(bodyStart, bodyEnd, false);
        endElement(static_cast<int>(m_source.size()));
    } else {
        m_soleSpeakRoot = markup::checkWellFormed(m_parsed, m_source);
        walk();
    }
    PreparedText out = m_out.finish(static_cast<int>(m_source.size()), true);
    out.endState = m_state;
    out.bookmarks = std::move(m_marks);
    out.sounds = std::move(m_sounds);
    return out;
}

// The second pass writes the output. The parser's offset after a text token already includes
// the '<' that ended it, so the extent of each token is found in the parsed string itself: text
// runs to the next '<', a tag starts at it.
void XmlNormaliser::walk() {
    QXmlStreamReader r(m_parsed);
    r.setNamespaceProcessing(false);
    qint64 cursor = 0;
    int lastTagSource = 0;
    while (!r.atEnd()) {
        const auto token = r.readNext();
        if (token == QXmlStreamReader::Characters) {
            qint64 from = cursor;
            qint64 to = 0;
            if (r.isCDATA()) {
                from = m_parsed.indexOf(QLatin1String("<![CDATA["), cursor);
                to = m_parsed.indexOf(QLatin1String("]]>"), from) + 3;
            } else {
                to = m_parsed.indexOf(QLatin1Char('<'), cursor);
                if (to < 0)
                    to = m_parsed.size();
            }
            characters(from, to, r.isCDATA());
            cursor = to;
            continue;
        }
        const qint64 end = r.characterOffset();
        int source = lastTagSource;
        if (end > cursor) {
            const qint64 tagStart = m_parsed.indexOf(QLatin1Char('<'), cursor);
            source = sourceOffset(tagStart < 0 ? cursor : tagStart);
            cursor = end;
        }
        lastTagSource = source;
        if (token == QXmlStreamReader::StartElement)
            tagOpened(r, source);
        else if (token == QXmlStreamReader::EndElement)
            endElement(m_levels.size() == 1 ? static_cast<int>(m_source.size()) : source);
    }
}

void XmlNormaliser::openRoot() {
    m_started = true;
    if (!m_soleSpeakRoot)
        m_out.addLiteral(QStringLiteral("<speak>"), 0);
    Level root;
    root.closeTag = m_soleSpeakRoot ? QString() : QStringLiteral("</speak>");
    m_levels.push_back(root);
    if (!m_soleSpeakRoot && m_state != MarkupState{})
        syncProsody(0);
}

void XmlNormaliser::tagOpened(QXmlStreamReader& r, int source) {
    if (!m_started) {
        openRoot(); // our wrapper: the root level
        return;
    }
    startElement(r, source);
    if (m_soleSpeakRoot && m_levels.size() == 2 && m_state != MarkupState{})
        syncProsody(source);
}

} // namespace

PreparedText preparePlainText(const QString& text) {
    markup::PreparedTextBuilder out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype unchanged = markup::unchangedStretchEnd(text, i, text.size(), false);
        if (unchanged > i) {
            out.addUnchanged(QStringView(text).sliced(i, unchanged - i), static_cast<int>(i));
            i = unchanged;
            continue;
        }
        int units = 1;
        out.add(codePointAt(text, i, units), static_cast<int>(i));
        i += units;
    }
    return out.finish(static_cast<int>(text.size()), false);
}

PreparedText prepareXmlText(const QString& text, const MarkupState& startState) {
    return XmlNormaliser(text, startState).run();
}

} // namespace talvira
