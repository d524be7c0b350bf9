#include "platform/speech/text/Markup.h"
#include "platform/speech/text/WrittenWords.h"
#include "platform/speech/workers/WorkerClient.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace talvira;

namespace {

struct Spoken {
    std::vector<QString> words; // the caller's text at each Word event
    std::vector<std::string> marks;
};

// Speaks prepared text through a real worker and reads each Word event back into the
// caller's text the way the voice does.
Spoken speak(WorkerClient& w, const QString& text, const PreparedText& prepared,
             const std::string& voice) {
    static std::uint32_t id = 100;
    ++id;
    SynthSettings s;
    s.voiceId = voice;
    w.speakText(id, prepared.utf8, prepared.ssml, s);
    Spoken out;
    for (;;) {
        auto m = w.next(20000);
        if (!m || m->is<WorkerMessage::Died>() || m->is<WorkerMessage::Error>()) {
            ADD_FAILURE() << "speaking failed: "
                          << (!m                             ? std::string("timeout")
                              : m->is<WorkerMessage::Died>() ? m->as<WorkerMessage::Died>()->text
                                                             : m->as<WorkerMessage::Error>()->text);
            return out;
        }
        if (m->requestId != id)
            continue;
        if (m->is<WorkerMessage::Done>())
            return out;
        const SynthEvent* event = m->as<WorkerMessage::Event>();
        if (!event)
            continue;
        if (event->type == SynthEvent::Type::Mark)
            out.marks.push_back(event->name);
        if (event->type != SynthEvent::Type::Word)
            continue;
        const WordSpan span =
            writtenWordAt(text, prepared.callerOffset(event->textPosition), prepared.ssml);
        const QString word = text.mid(span.start, span.length);
        // espeak-ng also reports words at blanks after some signs and at the end of the text:
        // no text there to select.
        if (!word.isEmpty() && (out.words.empty() || out.words.back() != word))
            out.words.push_back(word);
    }
}

class MarkupThroughWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_worker = WorkerClient::start().release(); }
    static void TearDownTestSuite() {
        delete s_worker;
        s_worker = nullptr;
    }
    static WorkerClient* s_worker;
};
WorkerClient* MarkupThroughWorker::s_worker = nullptr;

struct WordCase {
    const char* text; // UTF-8
    bool xml;
    const char* voice;
    std::vector<const char*> words;
};

} // namespace

TEST_F(MarkupThroughWorker, EveryWordEventSelectsExactlyAWordOfTheCallersText) {
    const WordCase cases[] = {
        {"Hello world", false, "gmw/en", {"Hello", "world"}},
        {"один два три", false, "zle/ru", {"один", "два", "три"}},
        {"one\r\ntwo\r\nthree", false, "gmw/en", {"one", "two", "three"}},
        {"Салом, бу ўзбекча овоз.", false, "trk/uz", {"Салом", "бу", "ўзбекча", "овоз"}},
        // An emoji is spoken as words of its own; the symbol after it is not spoken at all.
        {"go \xF0\x9F\x98\x80 now and \xF0\x9D\x84\x9E then",
         false,
         "gmw/en",
         {"go", "\xF0\x9F\x98\x80", "now", "and", "then"}},
        {"don't stop the well-known men",
         false,
         "gmw/en",
         {"don't", "stop", "the", "well-known", "men"}},
        // Without punctuation on, "<" is not spoken; "&" is ("and").
        {"a < b & c", false, "gmw/en", {"a", "b", "&", "c"}},
        {"<speak>Tom &amp; Jerry <mark name=\"m\"/>ran</speak>",
         true,
         "gmw/en",
         {"Tom", "&amp;", "Jerry", "ran"}},
        // espeak-ng reports the word after a full stop and a tag one character late.
        {"<speak>One. <mark name=\"1\"/>\n  Two. <mark name=\"2\"/> Three.</speak>",
         true,
         "gmw/en",
         {"One", "Two", "Three"}},
        {"Fragment <bookmark mark=\"7\"/>text and <emph>more</emph> here",
         true,
         "gmw/en",
         {"Fragment", "text", "and", "more", "here"}},
        {"<speak>\xF0\x9F\x98\x80 один &lt;два&gt;\r\nтри</speak>",
         true,
         "zle/ru",
         {"\xF0\x9F\x98\x80", "один", "&lt;два&gt;", "три"}},
        {"<?xml version=\"1.0\"?>\n<speak><p>first <![CDATA[second]]> third</p></speak>",
         true,
         "gmw/en",
         {"first", "second", "third"}},
        {"<volume level=\"50\"/>quiet <rate absspeed=\"-5\"/>slow <silence msec=\"300\"/>end",
         true,
         "gmw/en",
         {"quiet", "slow", "end"}},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const PreparedText p = c.xml ? prepareXmlText(text, {}) : preparePlainText(text);
        const Spoken s = speak(*s_worker, text, p, c.voice);
        std::vector<QString> expected;
        for (const char* w : c.words)
            expected.push_back(QString::fromUtf8(w));
        EXPECT_EQ(s.words, expected) << p.utf8;
    }
}

TEST_F(MarkupThroughWorker, MarksReachTheEngineAsTheirIndexWhateverTheirName) {
    // A long name handed on would be spoken for minutes, an empty one never reported.
    const QString longName(200 * 1024, u'n');
    const QString text = QStringLiteral("one <bookmark mark=\"1\"/>two <mark name=\"x&amp;y\"/>"
                                        "three <mark name=\"") +
                         longName + QStringLiteral("\"/>four <mark name=\"\"/>five");
    const PreparedText p = prepareXmlText(text, {});
    EXPECT_LT(p.utf8.size(), 200u);
    std::vector<QString> names;
    for (const auto& mark : p.bookmarks)
        names.push_back(mark.name);
    EXPECT_EQ(names, (std::vector<QString>{"1", "x&y", longName, ""}));
    const Spoken s = speak(*s_worker, text, p, "gmw/en");
    EXPECT_EQ(s.marks, (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(s.words, (std::vector<QString>{"one", "two", "three", "four", "five"}));
}

TEST(Markup, PlainTextKeepsItsCharactersAndMapsCodePointsToUtf16) {
    const QString text = QString::fromUtf8("a<&\xF0\x9F\x98\x80\r\nb");
    const PreparedText p = preparePlainText(text);
    EXPECT_FALSE(p.ssml);
    EXPECT_EQ(p.utf8, "a<&\xF0\x9F\x98\x80\r\nb");
    // a < & emoji(2 units) CR LF b, then the end.
    EXPECT_EQ(p.utf16Offset.toVector(), (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(p.callerOffset(1), 0);
    EXPECT_EQ(p.callerOffset(5), 5);
    EXPECT_EQ(p.callerOffset(7), 7);
    EXPECT_EQ(p.callerOffset(0), 0);   // espeak-ng's odd zero
    EXPECT_EQ(p.callerOffset(999), 8); // past the end: the end

    // A NUL would end espeak-ng's string early: it becomes a blank of the same count.
    const PreparedText withNul = preparePlainText(QString(QChar(u'x')) + QChar(0) + QChar(u'y'));
    EXPECT_EQ(withNul.utf8, "x y");
}

TEST(Markup, GeneratedMarkupMapsToTheTagItCameFrom) {
    const QString text = QStringLiteral("ab <bookmark mark=\"q\"/>c&amp;d");
    const PreparedText p = prepareXmlText(text, {});
    ASSERT_TRUE(p.ssml);
    EXPECT_EQ(p.utf8, "<speak>ab <mark name=\"0\"/>c&amp;d</speak>");
    ASSERT_EQ(p.bookmarks.size(), 1u);
    EXPECT_EQ(p.bookmarks[0].name, QStringLiteral("q"));
    EXPECT_EQ(p.bookmarks[0].index, QString::fromStdString(p.utf8).indexOf(u'<', 1));
    const QString out = QString::fromStdString(p.utf8);
    ASSERT_EQ(p.utf16Offset.size(), static_cast<std::size_t>(out.size()) + 1);
    const auto at = [&](const char* needle) {
        return p.utf16Offset[static_cast<std::size_t>(out.indexOf(QLatin1String(needle)))];
    };
    EXPECT_EQ(p.utf16Offset[0], 0); // our <speak>
    EXPECT_EQ(at("ab"), 0);
    EXPECT_EQ(at("<mark"), 3); // the bookmark tag
    EXPECT_EQ(at("\"/>"), 3);
    EXPECT_EQ(at("c&"), text.indexOf(u'c'));
    EXPECT_EQ(at("&amp;"), text.indexOf(u'&')); // every character of the entity
    EXPECT_EQ(at("mp;d"), text.indexOf(u'&'));
    EXPECT_EQ(at("d</"), text.indexOf(u'd', text.indexOf(u'&')));
    EXPECT_EQ(p.utf16Offset.back(), text.size());
    EXPECT_EQ(at("</speak>"), text.size());
}

TEST(Markup, PositionMapGivesBackWhatWasPushed) {
    const std::vector<std::vector<int>> cases{
        {},
        {7},
        {0, 1, 2, 3, 5, 6, 7, 8},      // a surrogate pair in plain text
        {0, 0, 0, 0, 3, 4, 5, 5, 5},   // tags, text, an entity
        {4, 4, 9, 11, 13, 14, 14, 20}, // runs of one entry between steps
    };
    for (const std::vector<int>& offsets : cases) {
        PositionMap map;
        for (int o : offsets)
            map.push_back(o);
        EXPECT_EQ(map.size(), offsets.size());
        EXPECT_EQ(map.toVector(), offsets);
    }
}

TEST(Markup, ABookLengthTextMapsInAFewRuns) {
    // One entry per character made a 1 MB text cost megabytes of map, with markup or without.
    QString text;
    while (text.size() < 1024 * 1024)
        text += QStringLiteral("Every evening the clock struck nine &amp; the house went quiet. ");
    const QString plainText = QString(text).replace(QStringLiteral("&amp;"), QStringLiteral("+"));
    const PreparedText plain = preparePlainText(plainText);
    EXPECT_EQ(plain.utf16Offset.runCount(), 1u);
    EXPECT_EQ(plain.callerOffset(plainText.size()), plainText.size() - 1);

    const PreparedText xml = prepareXmlText(text, {});
    // An entity and the text after it: a few runs per sentence, not one per character.
    EXPECT_LT(xml.utf16Offset.runCount(), static_cast<std::size_t>(text.size()) / 16);
    const qsizetype second = text.indexOf(QStringLiteral("Every"), 1);
    const auto at = xml.utf8.find("Every", xml.utf8.find("Every") + 1);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(xml.callerOffset(static_cast<int>(at) + 1), second);
}

// Text read as XML that holds no markup at all, as most texts a user opens: what the parser
// made of it, every character escaped where SSML needs it and mapped to where it stands.
TEST(Markup, XmlWithoutMarkupIsTheTextInTheRootMappedCharacterByCharacter) {
    MarkupState quieter;
    quieter.volume = 40;
    const struct {
        const char* name;
        QString text;
        MarkupState state;
        std::string utf8;
        std::vector<int> offsets; // of each code point between the root's tags
    } cases[] = {
        {"quotes and '>'",
         QStringLiteral("a > \"c\" ]]"),
         {},
         "<speak>a &gt; &quot;c&quot; ]]</speak>",
         {0, 1, 2, 2, 2, 2, 3, 4, 4, 4, 4, 4, 4, 5, 6, 6, 6, 6, 6, 6, 7, 8, 9}},
        {"line ends as written",
         QStringLiteral("a\r\nb"),
         {},
         "<speak>a\r\nb</speak>",
         {0, 1, 2, 3}},
        {"a lone surrogate, then a pair",
         QString(u'a') + QChar(0xD800) + QString::fromUtf8("\xF0\x9F\x98\x80"),
         {},
         "<speak>a\xEF\xBF\xBD\xF0\x9F\x98\x80</speak>",
         {0, 1, 2}},
        {"a leading byte-order mark",
         QString(QChar(0xFEFF)) + QStringLiteral(" hi"),
         {},
         "<speak>  hi</speak>",
         {0, 1, 2, 3}},
        {"nothing", QString(), {}, "<speak></speak>", {}},
        {"a state carried in",
         QStringLiteral("soft"),
         quieter,
         "<speak><prosody volume=\"40\" rate=\"100%\" pitch=\"+0%\">soft</prosody></speak>",
         {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PreparedText p = prepareXmlText(c.text, c.state);
        EXPECT_TRUE(p.ssml);
        EXPECT_EQ(p.utf8, c.utf8);
        const std::vector<int> all = p.utf16Offset.toVector();
        // Where the text starts: past the last opening tag (ours are ASCII, a byte a point).
        const std::size_t open = c.utf8.rfind('>', c.utf8.find("</")) + 1;
        ASSERT_GE(all.size(), open + c.offsets.size());
        EXPECT_EQ(std::vector<int>(all.begin() + open, all.begin() + open + c.offsets.size()),
                  c.offsets);
        EXPECT_EQ(all.back(), c.text.size());
    }
    // XML allows "]]>" nowhere in text: still refused, at the same place.
    try {
        prepareXmlText(QStringLiteral("x]]>y"), {});
        ADD_FAILURE() << "accepted";
    } catch (const SpeechError& e) {
        EXPECT_STREQ(e.what(),
                     "XML error at line 1, column 4: Sequence ']]>' not allowed in content.");
    }
}

TEST(Markup, AWholeSpeakDocumentKeepsItsRootAndAttributes) {
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\"?>\n<speak xml:lang=\"en\"> <unknown>hi</unknown> </speak>");
    EXPECT_EQ(prepareXmlText(text, {}).utf8, "<speak xml:lang=\"en\"> hi </speak>");
}

TEST(Markup, IllFormedXmlNamesLineAndColumn) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        // The column is that of the character the parser stopped at, counted in characters.
        {"a<b hello world", "XML error at line 1, column 11: "},
        {"<speak>\n  <p>text</speak>",
         "XML error at line 2, column 17: Opening and ending tag mismatch."},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80 <b></speak>",
         "XML error at line 1, column 14: Opening and ending tag mismatch."},
        {"x <https://fsf.org/> y", "XML error at line 1, column 9: "},
        // A broken reference is shown at its '&'.
        {"<speak>Fish & chips</speak>", "XML error at line 1, column 13: "},
        {"<speak>Fish &amp chips</speak>", "XML error at line 1, column 13: "},
        {"<p>\n\xF0\x9F\x98\x80 \xF0\x9F\x98\x80 & x</p>", "XML error at line 2, column 5: "},
        {"x &foo; y", "XML error at line 1, column 3: Entity 'foo' not declared."},
        {"<!DOCTYPE speak [<!ENTITY x \"y\">]><speak>&x;</speak>",
         "XML error at line 1, column 1: document type declarations are not supported"},
        {"a</talvira-wrap><talvira-wrap>b", "XML error at line 1, column 30: "},
        // An element left open is reported where the caller's text ends, not in our wrapper.
        {"<speak>unclosed <b>tag", "XML error at line 1, column 23: Premature end of document."},
        {"<speak>\r\nline <b>two", "XML error at line 2, column 12: Premature end of document."},
        {"<speak>\xF0\x9F\x98\x80 <b>",
         "XML error at line 1, column 13: Premature end of document."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            prepareXmlText(QString::fromUtf8(c.text), {});
            ADD_FAILURE() << "accepted";
        } catch (const SpeechError& e) {
            EXPECT_EQ(e.number(), SpeechError::kXml);
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST(Markup, ClassicStateTagsBecomeProsodyAndCarryTheirState) {
    const PreparedText p = prepareXmlText(
        QStringLiteral(
            "<volume level=\"40\"/>a <rate absspeed=\"10\"/>b <pitch absmiddle=\"-4\"/>c"),
        {});
    EXPECT_EQ(p.endState, (MarkupState{40, 10, -4}));
    EXPECT_EQ(p.utf8, "<speak><prosody volume=\"40\" rate=\"100%\" pitch=\"+0%\">a </prosody>"
                      "<prosody volume=\"40\" rate=\"300%\" pitch=\"+0%\">b </prosody>"
                      "<prosody volume=\"40\" rate=\"300%\" pitch=\"-20%\">c</prosody></speak>");

    // The persisted state opens the next text; a tag with content sets it for that content only.
    const PreparedText next =
        prepareXmlText(QStringLiteral("d <volume level=\"10\">e</volume> f"), p.endState);
    EXPECT_EQ(next.endState, p.endState);
    EXPECT_EQ(next.utf8, "<speak><prosody volume=\"40\" rate=\"300%\" pitch=\"-20%\">d "
                         "<prosody volume=\"10\" rate=\"300%\" pitch=\"-20%\">e</prosody>"
                         " f</prosody></speak>");

    // Inside an element the state outlives the element; out-of-range values are held to the scale.
    const PreparedText nested = prepareXmlText(
        QStringLiteral("<p>x<volume level=\"500\"/>y</p>z<silence msec=\"250\"/>"), {});
    EXPECT_EQ(nested.endState.volume, 100);
    EXPECT_EQ(nested.utf8, "<speak><p>xy</p>z<break time=\"250ms\"/></speak>");
    const PreparedText quiet =
        prepareXmlText(QStringLiteral("<p>x<volume level=\"5\"/>y</p>z"), {});
    EXPECT_EQ(quiet.endState.volume, 5);
    EXPECT_EQ(quiet.utf8,
              "<speak><p>x<prosody volume=\"5\" rate=\"100%\" pitch=\"+0%\">y</prosody></p>"
              "<prosody volume=\"5\" rate=\"100%\" pitch=\"+0%\">z</prosody></speak>");
}
