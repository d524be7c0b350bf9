// The rules every engine keeps (SpeechEngine.h), checked on each engine the same way: the
// skeleton, which a new engine is copied from, and the engines built from it. A new engine is
// added to the list of types.

#include "platform/synth/espeak/EspeakEngine.h"
#include "platform/synth/flite/FliteEngine.h"
#include "platform/synth/protocol/SynthProtocol.h"
#include "platform/synth/skeleton/SkeletonEngine.h"

#include "InProcessWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace talvira;
using namespace talvira::synthproto;
using test::as;

namespace {

// Each test gets a fresh fixture and with it a worker of its own, so nothing carries over from one
// test to the next. SetUp() takes the hello off the queue, and speak() then sends a request and
// reads its answers to the end. The tests reach members through this-> because the base class
// depends on the engine type.
template <typename Engine> class EngineContract : public ::testing::Test {
protected:
    // The hello's first voice, and its rate.
    void SetUp() override {
        // The hello has to be the first answer. It is consumed here because speak() expects each
        // answer it reads to carry the id of its own request.
        const auto answer = m_worker.next();
        const auto* hello = as<HelloAnswer>(answer);
        ASSERT_TRUE(hello);
        // A fatal failure in SetUp() keeps the test body from running, so no test works with a
        // hello that reports an error.
        ASSERT_TRUE(hello->error.empty()) << hello->error;
        m_hello = *hello;
    }

    // What one request answered: its events and audio in order, and how it ended.
    struct Spoken {
        std::vector<Event> events;
        std::vector<std::int64_t> audioBefore; // per event: the samples sent before it
        // speak() expects one channel, so values and frames are the same number here.
        std::int64_t samples = 0;
        // One entry for each audio message, so a change of rate halfway through would show.
        std::vector<int> rates;
        bool done = false;
        std::string error;
    };

    // Sends one request and reads until its Done or Error, or until the worker has no more
    // answers, which leaves done false and error empty. A negative cancelAfterSamples means no
    // cancel; 0 cancels as soon as some audio has arrived.
    Spoken speak(Speak request, std::int64_t cancelAfterSamples = -1) {
        m_worker.send(request);
        Spoken s;
        bool cancelSent = false;
        for (auto a = m_worker.next(); a; a = m_worker.next()) {
            EXPECT_EQ(requestIdOf(*a), request.requestId);
            if (const auto* audio = as<Audio>(a)) {
                s.samples += static_cast<std::int64_t>(audio->pcm.size());
                s.rates.push_back(audio->sampleRate);
                EXPECT_EQ(audio->channels, 1);
                // The comparison is strict, so a limit of 0 waits for real audio. cancelSent keeps
                // the audio still under way from triggering a second cancel.
                if (cancelAfterSamples >= 0 && s.samples > cancelAfterSamples && !cancelSent) {
                    m_worker.send(Cancel{.requestId = request.requestId});
                    cancelSent = true;
                }
            } else if (const auto* event = as<Event>(a)) {
                s.events.push_back(*event);
                // Notes how much audio was out when the event came, which later shows whether it
                // arrived ahead of its sound.
                s.audioBefore.push_back(s.samples);
            } else if (const auto* error = as<Error>(a)) {
                s.error = error->text;
                break;
            } else {
                // Whatever is neither audio, event nor error must be Done; another type fails with
                // its number and ends the loop.
                s.done = as<Done>(a) != nullptr;
                EXPECT_TRUE(s.done) << "an answer of type " << int(typeOf(*a));
                break;
            }
        }
        return s;
    }

    Speak request(std::uint32_t id, const std::string& text, bool ssml = false) const {
        // Takes the first voice of the hello, so the list must not be empty.
        return Speak{.requestId = id, .text = text, .ssml = ssml, .voiceId = m_hello.voices[0].id};
    }
    // A voice without a positive rate of its own uses the engine's: with 0 for the voice and 22050
    // in the hello, the result is 22050.
    int voiceRate() const {
        return m_hello.voices[0].sampleRate > 0 ? m_hello.voices[0].sampleRate : m_hello.sampleRate;
    }

    static std::vector<std::int32_t> positionsOf(const Spoken& s, EventType type) {
        std::vector<std::int32_t> out;
        for (const Event& e : s.events)
            if (e.type == type)
                out.push_back(e.textPosition);
        return out;
    }

    test::InProcessWorker<Engine> m_worker;
    HelloAnswer m_hello;
};

using Engines = ::testing::Types<SkeletonEngine, EspeakEngine, FliteEngine>;
// Every TYPED_TEST below is built and run once for each engine in the list.
TYPED_TEST_SUITE(EngineContract, Engines);

} // namespace

TYPED_TEST(EngineContract, TheHelloNamesTheEngineAndVoicesThatCanBeSpokenWith) {
    EXPECT_FALSE(this->m_hello.engine.empty());
    ASSERT_FALSE(this->m_hello.voices.empty());
    for (const Voice& v : this->m_hello.voices) {
        EXPECT_FALSE(v.id.empty());
        EXPECT_FALSE(v.name.empty()) << v.id;
        // The same fallback as in voiceRate(), but checked for every voice, not just the first.
        EXPECT_GT(v.sampleRate > 0 ? v.sampleRate : this->m_hello.sampleRate, 0) << v.id;
    }
}

TYPED_TEST(EngineContract, EventsComeBeforeTheirAudioAtTheirWordsFirstCodePointsAndEndLast) {
    // Code points from 1, the markup's included: "One" at 8, "two." at 12, "Três" at 17, the
    // mark at 22 to 37, "four." at 38.
    const std::string text = "<speak>One two. Tr\xC3\xAAs <mark name=\"0\"/>four.</speak>";
    const auto s = this->speak(this->request(1, text, true));
    ASSERT_TRUE(s.done) << s.error;
    ASSERT_FALSE(s.events.empty());
    // Code points, not bytes: the "ê" takes two bytes in UTF-8, so a count in bytes would put
    // "four." at 39.
    EXPECT_EQ(this->positionsOf(s, EventType::Word), (std::vector<std::int32_t>{8, 12, 17, 38}));
    // The mark starts no sentence of its own; "four." belongs to the one that begins at 17.
    EXPECT_EQ(this->positionsOf(s, EventType::Sentence), (std::vector<std::int32_t>{8, 17}));
    std::int64_t last = 0;
    // -1 stands for not seen. If the mark never came, the check that it follows the third word
    // would fail.
    std::int64_t markAt = -1, wordBeforeMark = -1, wordAfterMark = -1;
    for (std::size_t i = 0; i < s.events.size(); ++i) {
        const Event& e = s.events[i];
        SCOPED_TRACE(testing::Message() << "event " << i << " of type " << int(e.type));
        // Never into audio already sent, and in the order of their samples.
        EXPECT_GE(e.sample, s.audioBefore[i]);
        EXPECT_GE(e.sample, last);
        last = e.sample;
        if (e.type == EventType::Mark) {
            EXPECT_EQ(e.name, "0");
            markAt = e.sample;
        } else if (e.type == EventType::Word && e.textPosition == 17) {
            wordBeforeMark = e.sample;
        } else if (e.type == EventType::Word && e.textPosition == 38) {
            wordAfterMark = e.sample;
        }
    }
    // The mark must come strictly after the start of the word before it, but may share its sample
    // with the word that follows.
    EXPECT_GT(markAt, wordBeforeMark);
    EXPECT_LE(markAt, wordAfterMark);
    EXPECT_EQ(s.events.back().type, EventType::End);
    // End sits exactly at the last sample sent, so no audio is left uncounted.
    EXPECT_EQ(s.events.back().sample, s.samples);
    EXPECT_EQ(std::count_if(s.events.begin(), s.events.end(),
                            [](const Event& e) { return e.type == EventType::End; }),
              1);
    // All of it at the voice's rate.
    EXPECT_EQ(s.rates, std::vector<int>(s.rates.size(), this->voiceRate()));
    // At least half a second of sound, 11025 samples at 22050 Hz. It also catches a request
    // without audio, which the comparison of rates would let through as two empty lists.
    EXPECT_GT(s.samples, this->voiceRate() / 2);
}

TYPED_TEST(EngineContract, ASlowerRateInWordsPerMinuteAndWordGapsSpeakLonger) {
    const std::string text = "The quick brown fox jumps over the lazy dog.";
    std::int64_t previous = 0;
    // Each row must last longer than the one before. The first three slow down from 430 to 80
    // words per minute; the last keeps 80 and adds a gap of 20 steps of 10 ms, 200 ms, between
    // words.
    const struct {
        int wordsPerMinute, wordGap10ms;
    } kRates[] = {{430, 0}, {175, 0}, {80, 0}, {80, 20}};
    std::uint32_t id = 1;
    for (const auto& r : kRates) {
        Speak request = this->request(id++, text);
        request.wordsPerMinute = r.wordsPerMinute;
        request.wordGap10ms = r.wordGap10ms;
        const auto s = this->speak(request);
        ASSERT_TRUE(s.done) << s.error;
        EXPECT_GT(s.samples, previous) << r.wordsPerMinute << " wpm, gap " << r.wordGap10ms;
        previous = s.samples;
    }
}

TYPED_TEST(EngineContract, ACancelStopsWithoutAnEndAndAnUnknownVoiceFailsOnlyItsRequest) {
    std::string longText;
    for (int i = 0; i < 100; ++i)
        longText += "This sentence is one of many. ";
    // The limit of 0 sends the cancel after the first audio, while most of the hundred sentences
    // are still to come.
    const auto cancelled = this->speak(this->request(1, longText), 0);
    EXPECT_TRUE(cancelled.done);
    // A hundred sentences last well over a minute.
    EXPECT_LT(cancelled.samples, std::int64_t{this->voiceRate()} * 10);
    // Done arrives for finished and cancelled requests alike; the End event is what tells a text
    // spoken to its end from one cut short.
    EXPECT_TRUE(std::none_of(cancelled.events.begin(), cancelled.events.end(),
                             [](const Event& e) { return e.type == EventType::End; }));

    Speak unknown = this->request(2, "Hello");
    unknown.voiceId = "no-such-voice";
    const auto failed = this->speak(unknown);
    EXPECT_FALSE(failed.done);
    EXPECT_NE(failed.error.find("no-such-voice"), std::string::npos) << failed.error;
    // The request has to fail before anything is spoken: no event and no sample may come ahead of
    // the error.
    EXPECT_TRUE(failed.events.empty());
    EXPECT_EQ(failed.samples, 0);

    // Goes to the same worker, so this shows that neither the cancel nor the error stopped it.
    const auto next = this->speak(this->request(3, "Still here."));
    EXPECT_TRUE(next.done) << next.error;
    EXPECT_EQ(this->positionsOf(next, EventType::Word), (std::vector<std::int32_t>{1, 7}));
}
