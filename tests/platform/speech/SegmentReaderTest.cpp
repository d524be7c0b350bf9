// What one worker request's answers become: audio in the pending buffer, levels, phonemes,
// words and marks at their stream bytes, read without a worker or an output (the events are
// released in order at the end, as a stream's EndStream releases them).

#include "platform/speech/engine/SegmentReader.h"
#include "PostedEvents.h"
#include "ScriptedWorker.h"
#include "platform/speech/engine/EventClock.h"
#include "platform/speech/text/Markup.h"
#include "platform/speech/text/PhoneTables.h"

#include <gtest/gtest.h>

namespace talvira::test {
namespace {

using E = EngineEvent;
constexpr int kRate = WorkerScript::kRate; // converted as it is: one frame, two bytes

class SegmentReaderTest : public testing::Test {
protected:
    SegmentReaderTest() {
        for (const char* id : {"test/one", "test/two"})
            voices.push_back(std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, id,
                                                             QString::fromUtf8(id)));
    }

    // Reads a text (XML when it starts with '<') from its start, at the given volume.
    void read(const QString& caller, int volume = 100) {
        const bool xml = caller.startsWith(u'<');
        text.prepared = xml ? prepareXmlText(caller, {}) : preparePlainText(caller);
        text.text = caller;
        text.sentences = enginetext::sentenceStarts(text.prepared.utf8, xml);
        if (xml)
            text.switches = enginetext::voiceSwitches(text.prepared.utf8);
        reader = std::make_unique<SegmentReader>(SegmentReader::Stream{
            clock, 1, 0, PcmFormat{kRate, 16, 1}, pending, voices, voices[0], volume});
        reader->readText(text, plan);
        SegmentReader::Start start;
        start.requestId = 1;
        start.voiceId = "test/one";
        reader->start(start);
        reader->convertFrom(kRate);
    }
    void audio(int frames, std::int16_t level = 16000) {
        WorkerMessage m = WorkerScript::audio(frames, level);
        reader->onAudio(*m.as<WorkerMessage::Audio>());
    }
    void silence(int frames) {
        WorkerMessage m = WorkerScript::audio(frames, 0);
        reader->onAudio(*m.as<WorkerMessage::Audio>());
    }
    void event(SynthEvent::Type type, std::int64_t sample, int position = 0,
               std::string name = {}) {
        SynthEvent e;
        e.type = type;
        e.sample = sample;
        e.textPosition = position;
        e.name = std::move(name);
        reader->onEvent(e);
    }
    // Every event the reader raised, in stream order.
    std::vector<EngineEvent> released() {
        clock.releaseAllThen(reader->event(0, E::EndStream{}));
        std::vector<EngineEvent> all = posted.all();
        all.pop_back();
        return all;
    }
    template <class Kind> std::vector<std::pair<Kind, qint64>> releasedOf() {
        std::vector<std::pair<Kind, qint64>> out;
        for (const EngineEvent& e : released())
            if (auto* k = std::get_if<Kind>(&e.payload))
                out.emplace_back(*k, e.streamPos);
        return out;
    }

    PostedEvents posted;
    EventClock clock{posted.poster()};
    PendingAudio pending;
    std::vector<SpObjectTokenPtr> voices;
    SpokenText text;
    VoicePlan plan;
    std::unique_ptr<SegmentReader> reader;
};

// Words as (pos, length, stream byte).
std::vector<std::tuple<int, int, qint64>>
wordsOf(const std::vector<std::pair<E::Word, qint64>>& words) {
    std::vector<std::tuple<int, int, qint64>> out;
    for (const auto& [w, at] : words)
        out.emplace_back(w.pos, w.length, at);
    return out;
}

TEST_F(SegmentReaderTest, EachWrittenWordIsRaisedOnceInTextOrderWhereItsSoundStarts) {
    read(QStringLiteral("one two three four"));
    event(SynthEvent::Type::Word, 0, 1);
    audio(1000);
    // The engine passes over "two": it is raised just before "three".
    event(SynthEvent::Type::Word, 1000, 9);
    audio(500);
    // A second engine word inside "three" (as the pieces of "$5.99") raises nothing.
    event(SynthEvent::Type::Word, 1500, 11);
    audio(500);
    reader->onDone(); // "four", never named, stands where the audio ends
    EXPECT_EQ(wordsOf(releasedOf<E::Word>()),
              (std::vector<std::tuple<int, int, qint64>>{
                  {0, 3, 0}, {4, 3, 2000}, {8, 5, 2000}, {14, 4, 4000}}));
    EXPECT_EQ(pending.unwritten(), 4000u);
    EXPECT_TRUE(reader->isDone());
}

// A word the engine passed over at a sentence's end belongs to that sentence: it comes before
// the next Sentence event, as it does where a save's piece ends and the next piece begins.
TEST_F(SegmentReaderTest, AWordPassedOverAtASentencesEndComesBeforeTheNextSentence) {
    read(QStringLiteral("One two. Three four."));
    event(SynthEvent::Type::Sentence, 0, 1);
    event(SynthEvent::Type::Word, 0, 1);
    audio(1000);
    event(SynthEvent::Type::Sentence, 1000, 10);
    event(SynthEvent::Type::Word, 1000, 10);
    audio(500);
    reader->onDone();
    std::vector<std::string> order;
    for (const EngineEvent& e : released()) {
        if (const auto* w = std::get_if<E::Word>(&e.payload))
            order.push_back("word " + std::to_string(w->pos));
        else if (const auto* sentence = std::get_if<E::Sentence>(&e.payload))
            order.push_back("sentence " + std::to_string(sentence->pos));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"sentence 0", "word 0", "word 4", "sentence 9",
                                               "word 9", "word 15"}));
}

TEST_F(SegmentReaderTest, LevelsComeEveryFiftyMillisecondsScaledByTheVolume) {
    read(QStringLiteral("tone"), 50);
    audio(2205); // 100 ms: two whole blocks of 1102 frames and one frame left
    reader->onDone();
    const auto levels = releasedOf<E::AudioLevel>();
    ASSERT_EQ(levels.size(), 3u);
    const int half = static_cast<int>(std::lround(16000 * 0.5 * 100 / 32767.0));
    for (const auto& [level, at] : levels)
        EXPECT_EQ(level.level, half);
    EXPECT_EQ(levels[0].second, 0);
    EXPECT_EQ(levels[1].second, 1102 * 2);
    EXPECT_EQ(levels[2].second, 2204 * 2);
}

TEST_F(SegmentReaderTest, APhonemeTakesItsLengthFromTheNextAndTheLastLastsToTheAudiosEnd) {
    read(QStringLiteral("hi"));
    event(SynthEvent::Type::Phoneme, 0, 1, "h");
    EXPECT_TRUE(reader->holdsPhoneme());
    EXPECT_EQ(reader->unsureFromByte(), 0) << "the held phoneme's events can still come";
    event(SynthEvent::Type::Phoneme, 441, 1, "a"); // 20 ms on
    EXPECT_EQ(reader->heldPhonemeByte(), 882);
    audio(2205);
    reader->onDone();
    EXPECT_EQ(reader->unsureFromByte(), std::numeric_limits<std::int64_t>::max());
    const auto phonemes = releasedOf<E::Phoneme>();
    ASSERT_EQ(phonemes.size(), 2u);
    EXPECT_EQ(phonemes[0].first.duration, 20);
    EXPECT_EQ(phonemes[0].first.currentPhoneId, phones::phoneId("h"));
    EXPECT_EQ(phonemes[0].first.nextPhoneId, phones::phoneId("a"));
    EXPECT_EQ(phonemes[1].first.duration, 80);
    EXPECT_EQ(phonemes[1].first.nextPhoneId, phones::kSilence);
    EXPECT_EQ(phonemes[1].second, 882);
    const auto visemes = releasedOf<E::Viseme>();
    ASSERT_EQ(visemes.size(), 2u);
    EXPECT_EQ(visemes[1].first.visemeType, phones::kSilenceViseme);
}

TEST_F(SegmentReaderTest, MarksTheEngineDroppedComeBeforeTheNextAndTheRestWhereTheAudioEnds) {
    read(QStringLiteral("<speak><mark name=\"a\"/>one <mark name=\"b\"/>two <mark name=\"7\"/>"
                        "three<mark name=\"d\"/></speak>"));
    audio(1000);
    event(SynthEvent::Type::Mark, 1000, 0, "1"); // the engine names "b" alone
    audio(1000);
    reader->onDone();
    std::vector<std::tuple<QString, int, qint64>> marks;
    for (const auto& [mark, at] : releasedOf<E::Bookmark>())
        marks.emplace_back(mark.name, mark.id, at);
    EXPECT_EQ(marks, (std::vector<std::tuple<QString, int, qint64>>{
                         {"a", 0, 2000}, {"b", 0, 2000}, {"7", 7, 4000}, {"d", 0, 4000}}));
}

TEST_F(SegmentReaderTest, AnIdleDevicesLeadingSilenceIsDroppedUpToItsLimitAndEventsMoveWithIt) {
    read(QStringLiteral("one"));
    reader->dropLeadingSilence(20, 0); // 441 frames at most
    silence(300);
    EXPECT_EQ(pending.unwritten(), 0u);
    silence(300); // 141 more go, 159 stay: the limit is reached
    event(SynthEvent::Type::Word, 600, 1);
    audio(100);
    silence(50); // silence after sound stays
    reader->onDone();
    EXPECT_EQ(pending.unwritten(), (159u + 100u + 50u) * 2u);
    EXPECT_EQ(wordsOf(releasedOf<E::Word>()),
              (std::vector<std::tuple<int, int, qint64>>{{0, 3, (600 - 441) * 2}}));
}

TEST_F(SegmentReaderTest, ARestartRaisesTheWordsAfterItAgainAndTheOwnVoiceReturns) {
    read(QStringLiteral("<speak>one <voice name=\"two\">two three</voice></speak>"));
    event(SynthEvent::Type::Word, 0, 8); // "one", in the prepared text's code points
    audio(100);
    const auto& switches = text.switches;
    ASSERT_FALSE(switches.empty());
    const int inside = switches.front().index; // "two" starts after the <voice> tag
    event(SynthEvent::Type::Word, 100, inside + 1);
    audio(100);
    // Back to the text's start: the words are raised again, in the stream's own voice.
    reader->restartAt(0, 200);
    SegmentReader::Start again;
    again.requestId = 2;
    again.baseBytes = 200;
    reader->start(again);
    reader->convertFrom(kRate);
    event(SynthEvent::Type::Word, 0, 8);
    audio(100);
    event(SynthEvent::Type::Word, 100, inside + 1);
    audio(100);
    reader->onDone();
    std::vector<std::string> seen;
    for (const EngineEvent& e : released()) {
        if (auto* w = std::get_if<E::Word>(&e.payload))
            seen.push_back(text.text.mid(w->pos, w->length).toStdString());
        else if (auto* v = std::get_if<E::VoiceChange>(&e.payload))
            seen.push_back("voice " + v->token->Id().toStdString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "voice test/two", "two", "voice test/one",
                                              "one", "voice test/two", "two", "three"}));
}

} // namespace
} // namespace talvira::test
