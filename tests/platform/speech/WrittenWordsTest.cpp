// The written words that Word events select, and the events both engines raise for them when
// speaking into files: one per written word, over all its characters, at its first sound.

#include "SpVoiceTestSupport.h"
#include "TempDir.h"
#include "WavFiles.h"

#include "platform/speech/text/WrittenWords.h"

#include <gtest/gtest.h>

namespace talvira {
namespace {

using test::VoiceEvent;
using test::VoiceEvents;
using T = VoiceEvent::Type;

// Runs the scanner to its end, which it signals with a span of length zero. The scanner is handed
// a pointer to the text, so the text has to stay alive and unchanged during the loop.
QStringList writtenWords(const QString& text, bool xml) {
    WrittenWordScanner scanner(&text, xml);
    QStringList out;
    for (WordSpan w = scanner.next(); w.length > 0; w = scanner.next())
        out << text.mid(w.start, w.length);
    return out;
}

TEST(WrittenWords, AreWhatStandsBetweenBlanksLessClausePunctuation) {
    // The same character can be part of a word or fall away: the last full stop stays in "e.g."
    // and "U.S.A." but is dropped from the end of the web address, and the comma stays inside
    // "1,000,000" but not after "kg". A dash or an ellipsis standing alone gives no word.
    const struct {
        const char* text;
        bool xml;
        QStringList words;
    } cases[] = {
        {"I have 25 apples and 3.5 kg, e.g. 10:30 mother-in-law's U.S.A. 1,000,000",
         false,
         {"I", "have", "25", "apples", "and", "3.5", "kg", "e.g.", "10:30", "mother-in-law's",
          "U.S.A.", "1,000,000"}},
        {"$5.99 50% C++ email@example.com https://example.org/a?b=c.",
         false,
         {"$5.99", "50%", "C++", "email@example.com", "https://example.org/a?b=c"}},
        {"(\"Quoted,\" she said) - end... \xE2\x80\x94 ok?!",
         false,
         {"Quoted", "she", "said", "end", "ok"}},
        {"a<b & \xF0\x9F\x98\x80\xF0\x9F\x98\x80 end.Next",
         false,
         {"a<b", "&", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "end.Next"}},
        // In XML tags part words, and a lone full stop after one is no word.
        {"<speak><prosody rate=\"slow\">Slow</prosody>. <sub alias=\"a > b\">W3C</sub>is "
         "Tom&amp;Jerry <![CDATA[x<y]]> <!-- no --><?pi no?></speak>",
         true,
         {"Slow", "W3C", "is", "Tom&amp;Jerry", "x<y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(writtenWords(QString::fromUtf8(c.text), c.xml), c.words);
    }
}

TEST(WrittenWords, AnEnginePositionMeansTheWordAroundItOrTheNextButASymbolKeepsItsName) {
    // Positions count from 0 here: in "and $5.99 now" index 6 is the point inside the price. In
    // the euro case index 4 is the blank after the sign, and the sign at index 3 is still the
    // answer, not "now".
    const struct {
        const char* text;
        int pos;
        const char* word; // empty: none
    } cases[] = {
        {"and $5.99 now", 6, "$5.99"},              // "ninety"
        {"One two. three", 8, "three"},             // the blank before a word after a stop
        {"go \xE2\x82\xAC now", 4, "\xE2\x82\xAC"}, // the rest of the sign's name
        {"last word. ", 10, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const WordSpan span = writtenWordAt(text, c.pos, false);
        // When there is no word the span has length zero, mid() returns an empty string, and that
        // equals the empty expectation.
        EXPECT_EQ(text.mid(span.start, span.length), QString::fromUtf8(c.word));
    }
}

class WrittenWordsSpoken : public ::testing::Test {
protected:
    // Matches the whole id or its last part after a slash, so "en" finds ".../en" but not an id
    // that merely ends in those letters. A failed search is recorded as a test failure and gives
    // null.
    SpObjectTokenPtr voiceById(const QString& id) {
        for (const SpObjectTokenPtr& t : voice.GetVoices())
            if (t->Id() == id || t->Id().endsWith(u'/' + id))
                return t;
        ADD_FAILURE() << "no voice " << id.toStdString();
        return nullptr;
    }
    QString speakToFile(const QString& text, int flags, const QString& name) {
        // Events of the previous file are cleared first, so words() and wordAt() see only the
        // latest one. Anything needed from an earlier file must be read before the next call.
        events.events.clear();
        return test::speakToFile(voice, events, dir.filePath(name), text, flags, 22);
    }
    // The stream position of the Word event that selects word, -1 when none does.
    qint64 wordAt(const QString& text, const QString& word) const {
        // In a Word event a is the start of the word in the text and b its length. The first match
        // wins, so a word that occurs twice yields its earlier position.
        for (const auto& e : events.of(T::Word))
            if (text.mid(e.a, e.b) == word)
                return e.streamPos;
        return -1;
    }

    test::TempDir dir;
    // Declared before events, which is built on it: members are created in this order and
    // destroyed in reverse.
    SpVoice voice;
    VoiceEvents events{voice};
};

// One voice for each engine, looked up by voiceById().
const char* const kEngines[] = {"en", "cmu_us_slt"};

TEST_F(WrittenWordsSpoken, EachWrittenWordHasOneWordEventOnEveryEngine) {
    const struct {
        const char* text;
        bool xml;
        QStringList words;
    } cases[] = {
        {"I have 25 apples and 3.5 kg, e.g. 10:30 mother-in-law's U.S.A. 1,000,000 $5.99 50% "
         "C++ email@example.com https://example.org/a?b=c",
         false,
         {"I", "have", "25", "apples", "and", "3.5", "kg", "e.g.", "10:30", "mother-in-law's",
          "U.S.A.", "1,000,000", "$5.99", "50%", "C++", "email@example.com",
          "https://example.org/a?b=c"}},
        // Words the engine says nothing for still have their event.
        {"one - two \xE2\x80\x94 three <> four", false, {"one", "two", "three", "<>", "four"}},
        {"<speak><prosody rate=\"fast\">Quick words</prosody>. Then more.</speak>",
         true,
         {"Quick", "words", "Then", "more"}},
    };
    for (const char* engine : kEngines) {
        voice.setVoice(voiceById(QString::fromLatin1(engine)));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(engine) + ": " + c.text);
            const QString text = QString::fromUtf8(c.text);
            // One of the two flags is always passed, so the "<>" in the plain case is not left to
            // a guess about markup.
            speakToFile(text, SpVoice::kAsync | (c.xml ? SpVoice::kIsXML : SpVoice::kIsNotXML),
                        QStringLiteral("words.wav"));
            // The lists have to be equal, so a word reported twice, left out or cut short fails as
            // well.
            EXPECT_EQ(events.words(text), c.words);
            test::expectStreamPositionOrder(events);
            EXPECT_TRUE(events.failures.isEmpty());
        }
    }
}

TEST_F(WrittenWordsSpoken, ASubstitutedWordIsSpokenAsItsAliasAndHeldWhileItLasts) {
    // The two texts differ only in the alias, so a difference in length comes from how "W3C" is
    // spoken.
    const QString plain = QStringLiteral("<speak>W3C is here.</speak>");
    const QString sub = QStringLiteral(
        "<speak><sub alias=\"World Wide Web Consortium\">W3C</sub> is here.</speak>");
    // Stream positions count bytes: 22050 samples a second of two bytes each make 44100.
    const int bytesPerSecond = 22050 * 2;
    for (const char* engine : kEngines) {
        SCOPED_TRACE(engine);
        voice.setVoice(voiceById(QString::fromLatin1(engine)));
        const auto plainInfo = test::readWavInfo(
            speakToFile(plain, SpVoice::kAsync | SpVoice::kIsXML, QStringLiteral("plain.wav")));
        // Read now, because speaking the second file clears these events.
        const qint64 plainIs = wordAt(plain, QStringLiteral("is"));
        const auto subInfo = test::readWavInfo(
            speakToFile(sub, SpVoice::kAsync | SpVoice::kIsXML, QStringLiteral("sub.wav")));
        EXPECT_EQ(events.words(sub), (QStringList{"W3C", "is", "here"}));
        const qint64 subIs = wordAt(sub, QStringLiteral("is"));
        // The frame counts below mean something only if both files could be read.
        ASSERT_TRUE(plainInfo.ok && subInfo.ok);
        // "World Wide Web Consortium" takes longer than "W 3 C", in the file and before "is".
        const double longer = double(subInfo.frames - plainInfo.frames) / 22050;
        EXPECT_GT(longer, 0.4);
        // The word after the alias must move by as much as the whole file grew. If the file is 0.9
        // seconds longer, "is" has to come between 0.75 and 1.05 seconds later; an event raised
        // too early, while the alias is still being spoken, would fall outside.
        EXPECT_NEAR(double(subIs - plainIs) / bytesPerSecond, longer, 0.15);
        EXPECT_TRUE(events.failures.isEmpty());
    }
}

} // namespace
} // namespace talvira
