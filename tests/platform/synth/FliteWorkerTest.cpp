/*
 * Runs the worker core with the Flite engine on a thread of the test and checks the answers that
 * come back through real pipes. speak() sends one request and gathers its audio and events into a
 * Spoken; ofType() and positions() then cut the events down to what a test compares. The worker
 * sends its hello unasked, so a test takes that with next() before it calls speak(). Positions are
 * code points counted from 1, and event times are sample offsets from the start of the request's
 * audio.
 */
#include "platform/synth/flite/FliteEngine.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include "InProcessWorker.h"

#include <flite.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace talvira;
using namespace talvira::synthproto;

namespace {

using FliteWorker = test::InProcessWorker<FliteEngine>;
using test::as;

// Flite's header does not declare the register functions of its voices, so the one that the sample
// comparison calls is declared here with C linkage.
extern "C" cst_voice* register_cmu_us_kal16(const char* voxdir);

// Everything one request brought back, in order of arrival. samples is the running length of pcm,
// and sampleRate is that of the latest audio, 0 when none came.
struct Spoken {
    std::vector<Event> events;
    std::int64_t samples = 0;
    std::vector<std::int16_t> pcm;
    int sampleRate = 0;
    // Stays empty when the worker closed its pipe or went silent until next() timed out, so tests
    // assert it before looking inside.
    std::optional<Message> last; // Done or Error
};

// Collects answers until one that is neither audio nor an event arrives. A hello still waiting in
// the pipe would end the loop at once, which is why it has to be read beforehand. Each answer must
// carry this request's id, so late answers to an earlier request show up as failures here.
Spoken speak(FliteWorker& w, std::uint32_t id, const std::string& text, bool ssml = false,
             const std::string& voice = "cmu_us_slt", int wpm = 175, bool punctuation = false) {
    w.send(Speak{.requestId = id,
                 .text = text,
                 .ssml = ssml,
                 .voiceId = voice,
                 .wordsPerMinute = wpm,
                 .punctuation = punctuation});
    Spoken s;
    for (auto a = w.next(); a; a = w.next()) {
        EXPECT_EQ(requestIdOf(*a), id);
        if (const auto* audio = as<Audio>(a)) {
            EXPECT_GE(s.events.empty() ? 0 : s.events.back().sample, 0);
            // Added only after the audio has arrived, so the event check below compares against
            // what was already delivered: after 1600 samples, an event at 1599 fails and one at
            // 1600 passes.
            s.samples += static_cast<std::int64_t>(audio->pcm.size());
            s.pcm.insert(s.pcm.end(), audio->pcm.begin(), audio->pcm.end());
            s.sampleRate = audio->sampleRate;
        } else if (const auto* event = as<Event>(a)) {
            // No event points into audio already sent.
            EXPECT_GE(event->sample, s.samples);
            s.events.push_back(*event);
        } else {
            s.last = a;
            break;
        }
    }
    return s;
}

std::vector<Event> ofType(const Spoken& s, EventType type) {
    std::vector<Event> out;
    for (const Event& m : s.events)
        if (m.type == type)
            out.push_back(m);
    return out;
}

std::vector<std::int32_t> positions(const std::vector<Event>& events) {
    std::vector<std::int32_t> out;
    for (const Event& m : events)
        out.push_back(m.textPosition);
    return out;
}

} // namespace

// No request is sent: the first answer is the hello. The list is compared as a whole, so a voice
// that is added, dropped or reordered fails the test.
TEST(FliteWorker, SaysHelloWithItsFiveVoicesNamingTheEngine) {
    FliteWorker w;
    const auto answer = w.next();
    const auto* hello = as<HelloAnswer>(answer);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->engine, "Flite");
    EXPECT_TRUE(hello->error.empty());
    std::vector<std::string> ids;
    for (const Voice& v : hello->voices) {
        ids.push_back(v.id);
        EXPECT_EQ(v.sampleRate, v.id == "cmu_us_kal" ? 8000 : 16000) << v.id;
        EXPECT_NE(v.name.find("(Flite, English America)"), std::string::npos) << v.name;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"cmu_us_awb", "cmu_us_kal", "cmu_us_kal16",
                                             "cmu_us_rms", "cmu_us_slt"}));
}

// One worker speaks with three voices in turn, so a rate or position kept from the previous voice
// would show. The ö is two bytes but one code point: \"It's\" stands at 15, where a count of bytes
// would give 16.
TEST(FliteWorker, SpeaksEachVoiceAtItsOwnRateWithWordsWhereTheyStand) {
    FliteWorker w;
    ASSERT_TRUE(w.next());
    const struct {
        const char* voice;
        int rate;
    } kVoices[] = {{"cmu_us_slt", 16000}, {"cmu_us_kal", 8000}, {"cmu_us_awb", 16000}};
    std::uint32_t id = 1;
    for (const auto& v : kVoices) {
        // "Hello, wörld! It's 42 o'clock." in code points, from 1.
        const Spoken s = speak(w, id++, "Hello, w\xC3\xB6rld! It's 42 o'clock.", false, v.voice);
        ASSERT_TRUE(s.last);
        EXPECT_TRUE(as<Done>(s.last)) << v.voice;
        EXPECT_EQ(s.sampleRate, v.rate) << v.voice;
        // More than half a second of sound: over 8000 samples at 16000 Hz, over 4000 at 8000 Hz.
        EXPECT_GT(s.samples, v.rate / 2) << v.voice;
        EXPECT_EQ(positions(ofType(s, EventType::Word)),
                  (std::vector<std::int32_t>{1, 8, 15, 20, 23}))
            << v.voice;
        EXPECT_EQ(positions(ofType(s, EventType::Sentence)), (std::vector<std::int32_t>{1, 15}));
        // back() on an empty vector is undefined, so this check has to be fatal.
        ASSERT_FALSE(s.events.empty());
        EXPECT_EQ(s.events.back().type, EventType::End);
        // The End event points just past the last sample, so its offset equals the length of all
        // the audio sent.
        EXPECT_EQ(s.events.back().sample, s.samples);
    }
}

// The list is bounded by \"_\" on both sides. That each phoneme comes ahead of its audio is
// checked inside speak(); the loop below adds that their offsets never run backwards. Equal
// offsets are allowed.
TEST(FliteWorker, PhonemesComeAsIpaBeforeTheirAudio) {
    FliteWorker w;
    ASSERT_TRUE(w.next());
    const Spoken s = speak(w, 1, "shoe fish");
    std::vector<std::string> names;
    for (const Event& m : ofType(s, EventType::Phoneme))
        names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"_", "ʃ", "u", "f", "ɪ", "ʃ", "_"}));
    std::int64_t last = 0;
    for (const Event& m : ofType(s, EventType::Phoneme)) {
        EXPECT_GE(m.sample, last);
        last = m.sample;
    }
}

TEST(FliteWorker, MarksFallBetweenTheWordsAroundThemAndMarkupIsSpokenAsText) {
    FliteWorker w;
    ASSERT_TRUE(w.next());
    // Positions count the markup's code points, as the window hands it over.
    const std::string text = "<speak>One <mark name=\"0\"/>two <say-as interpret-as=\"x\">"
                             "three</say-as> &amp; four<mark name=\"1\"/></speak>";
    const Spoken s = speak(w, 1, text, true);
    ASSERT_TRUE(s.last);
    EXPECT_TRUE(as<Done>(s.last));
    // \"<speak>\" takes 7 code points, so \"One\" is at 8. The first mark tag fills 12 to 27,
    // which puts \"two\" at 28, and the say-as tag fills 32 to 56, which puts \"three\" at 57.
    EXPECT_EQ(positions(ofType(s, EventType::Word)),
              (std::vector<std::int32_t>{8, 28, 57, 72, 78})); // "&amp;" is said
    const auto marks = ofType(s, EventType::Mark);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].name, "0");
    EXPECT_EQ(marks[1].name, "1");
    const auto words = ofType(s, EventType::Word);
    // The first mark lies after the start of \"One\" and no later than \"two\". The second follows
    // the last word, so it can only be held against the start of \"four\".
    EXPECT_GT(marks[0].sample, words[0].sample);
    EXPECT_LE(marks[0].sample, words[1].sample);
    EXPECT_GE(marks[1].sample, words[4].sample);
}

// Each case is spoken twice, with and without its marks, and both runs must agree in samples and
// in the other events. It uses KAL16 because that voice repeats itself exactly; a voice excited
// with noise would differ between two runs of the same text.
TEST(FliteWorker, AMarkInsideASentenceLeavesItsSpeechAsItIs) {
    FliteWorker w;
    ASSERT_TRUE(w.next());
    const struct {
        const char* marked;
        const char* plain; // the same text without its marks
        bool punctuation;
        const char* order; // w: a word, #: a mark
    } kCases[] = {
        {"one two <mark name=\"m\"/> three four", "one two  three four", false, "ww#ww"},
        {"one two, <mark name=\"m\"/><mark name=\"n\"/>three four.", "one two, three four.", false,
         "ww##ww"},
        // "comma" is said before the mark.
        {"one two, <mark name=\"m\"/>three four", "one two, three four", true, "www#ww"},
        {"one two three fo<mark name=\"m\"/>ur", "one two three four", false, "wwww#"},
        // Between sentences: after the first one's closing pause.
        {"One two. <mark name=\"m\"/>Three four.", "One two. Three four.", false, "ww#ww"},
    };
    std::uint32_t id = 1;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.marked);
        const Spoken marked = speak(w, id++, c.marked, true, "cmu_us_kal16", 175, c.punctuation);
        // The plain text is also sent as SSML, so the marks are the only difference between the
        // two requests.
        const Spoken plain = speak(w, id++, c.plain, true, "cmu_us_kal16", 175, c.punctuation);
        // Compared as a bool, so a failure prints the two lengths rather than the contents of both
        // vectors.
        EXPECT_TRUE(marked.pcm == plain.pcm) << marked.samples << " against " << plain.samples;
        // Text positions are left out of the comparison because the mark tags shift them.
        std::vector<std::pair<int, std::int64_t>> others, expected; // type, sample
        for (const Event& m : plain.events)
            expected.emplace_back(static_cast<int>(m.type), m.sample);
        std::string order;
        // Each mark lies after the start of the word before it and at or before the next one.
        std::vector<std::int64_t> marks;
        // Below any valid offset, so that a mark at sample 0 ahead of the first word would still
        // pass.
        std::int64_t wordStart = -1;
        for (const Event& m : marked.events) {
            if (m.type == EventType::Mark) {
                order += '#';
                marks.push_back(m.sample);
                EXPECT_GT(m.sample, wordStart);
                continue;
            }
            others.emplace_back(static_cast<int>(m.type), m.sample);
            if (m.type != EventType::Word && m.type != EventType::End)
                continue;
            // A word or the End event closes the group of marks waiting before it. In \"ww##ww\"
            // the third word checks both marks and clears them; in \"wwww#\" the End event does
            // so, adding no letter to the order.
            for (std::int64_t at : marks)
                EXPECT_LE(at, m.sample);
            marks.clear();
            wordStart = m.sample;
            order += m.type == EventType::Word ? "w" : "";
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(others, expected);
    }
}

// \"One.\" starts at 8 behind \"<speak>\". The break tag fills 13 to 32, so \"Two?\" starts at 33,
// and the prosody tag fills 38 to 58, so \"Three\" starts at 59. The sentence position is that of
// its first word, not of the tag before it.
TEST(FliteWorker, ASentenceAfterMarkupStartsASentence) {
    FliteWorker w;
    ASSERT_TRUE(w.next());
    const std::string text = "<speak>One. <break time=\"50ms\"/>Two? <prosody rate=\"slow\">"
                             "Three</prosody> four.</speak>";
    const Spoken s = speak(w, 1, text, true);
    EXPECT_EQ(positions(ofType(s, EventType::Sentence)), (std::vector<std::int32_t>{8, 33, 59}));
}

TEST(FliteWorker, PunctuationIsSpokenAsWordsWhereTheMarksStandWhenAsked) {
    FliteWorker w;
    ASSERT_TRUE(w.next());
    const Spoken plain = speak(w, 1, "Hi, it's (me).");
    EXPECT_EQ(positions(ofType(plain, EventType::Word)), (std::vector<std::int32_t>{1, 5, 11}));
    const Spoken spelled = speak(w, 2, "Hi, it's (me).", false, "cmu_us_slt", 175, true);
    // "comma", "left paren", "right paren" and "period" at their marks; "it's" stays a word.
    EXPECT_EQ(positions(ofType(spelled, EventType::Word)),
              (std::vector<std::int32_t>{1, 3, 5, 10, 10, 11, 13, 13, 14}));
    // Nine spoken words against three must last more than one and a half times as long.
    EXPECT_GT(spelled.samples, plain.samples * 3 / 2);
}

TEST(FliteWorker, RateStretchesTheSpeechStrictlyAcrossTheRange) {
    FliteWorker w;
    ASSERT_TRUE(w.next());
    // The window's map: 430 words per minute at the top, word gaps below 80.
    std::int64_t previous = 0;
    // Ordered from fastest to slowest, since each pass must give strictly more samples than the
    // one before. Two rates that ended up at the same stretch would fail.
    const int kWpm[] = {430, 250, 175, 120, 80};
    for (std::size_t i = 0; i < std::size(kWpm); ++i) {
        const Spoken s =
            speak(w, static_cast<std::uint32_t>(i + 1),
                  "The quick brown fox jumps over the lazy dog.", false, "cmu_us_slt", kWpm[i]);
        EXPECT_GT(s.samples, previous) << kWpm[i];
        previous = s.samples;
    }
}

TEST(FliteWorker, UnknownVoiceIsAnErrorAndACancelStopsMidText) {
    FliteWorker w;
    ASSERT_TRUE(w.next());
    // The failed request must not end the worker: the same one takes the long text next.
    const Spoken bad = speak(w, 1, "Hello", false, "no-such-voice");
    ASSERT_TRUE(bad.last);
    ASSERT_TRUE(as<Error>(bad.last));
    EXPECT_EQ(as<Error>(bad.last)->text, "The voice no-such-voice cannot be loaded");

    std::string longText;
    for (int i = 0; i < 200; ++i)
        longText += "This sentence is one of many. ";
    w.send(Speak{.requestId = 2, .text = longText, .voiceId = "cmu_us_slt"});
    std::int64_t samples = 0;
    bool cancelSent = false;
    std::optional<Message> a;
    // A cancelled request still ends with Done, so the loop waits for that and goes on counting
    // audio that was already under way.
    for (a = w.next(); a && !as<Done>(a); a = w.next()) {
        if (const auto* audio = as<Audio>(a))
            samples += static_cast<std::int64_t>(audio->pcm.size());
        // Waiting for the first audio makes sure that the cancel meets a request already being
        // spoken.
        if (!cancelSent && samples > 0) {
            w.send(Cancel{.requestId = 2});
            cancelSent = true;
        }
        // End would mean that the text was spoken to its end, so a cancelled request must not send
        // one.
        EXPECT_FALSE(as<Event>(a) && as<Event>(a)->type == EventType::End);
    }
    // Empty here means that the worker closed its pipe or went silent instead of answering Done.
    ASSERT_TRUE(a);
    // 200 sentences last well over a minute; a few seconds got out before the cancel.
    EXPECT_LT(samples, 16000 * 10);
    // The worker takes new work after a cancel, and the id check in speak() would catch leftovers
    // of request 2.
    const Spoken next = speak(w, 3, "Still here.");
    EXPECT_EQ(ofType(next, EventType::Word).size(), 2u);
}

TEST(FliteWorker, AudioGoesOutAsFliteMadeItSampleForSample) {
    // Flite's own speech of each sentence, made before the worker runs: Flite is not
    // re-entrant. KAL16 says the same text the same way each time; the clustergen voices
    // excite with noise.
    flite_init();
    cst_voice* kal16 = register_cmu_us_kal16(nullptr);
    // The normal rate is Flite's durations unstretched.
    flite_feat_set_float(kal16->features, "duration_stretch", 1.0f);
    std::vector<std::vector<std::int16_t>> own;
    for (const char* sentence : {"Hello there.", "How are you today?"}) {
        cst_utterance* utt = flite_synth_text(sentence, kal16);
        ASSERT_TRUE(utt && utt_wave(utt));
        const cst_wave* wave = utt_wave(utt);
        // Copied before delete_utterance(), which frees the wave together with its utterance.
        own.emplace_back(wave->samples, wave->samples + wave->num_samples);
        delete_utterance(utt);
    }
    FliteWorker w;
    ASSERT_TRUE(w.next());
    w.send(Speak{
        .requestId = 1, .text = "Hello there. How are you today?", .voiceId = "cmu_us_kal16"});
    std::vector<std::int16_t> heard;
    for (auto a = w.next(); a && !as<Done>(a); a = w.next())
        if (const auto* audio = as<Audio>(a))
            heard.insert(heard.end(), audio->pcm.begin(), audio->pcm.end());
    // All of the second sentence; of the first, all but a part of its opening pause.
    ASSERT_GT(heard.size(), own[1].size() + own[0].size() - 16000 / 4);
    // With the check above, this keeps firstPart no longer than the first sentence; otherwise the
    // iterator counted back from its end would fall before its beginning.
    ASSERT_LE(heard.size(), own[1].size() + own[0].size());
    // The second sentence is complete, so whatever else was heard belongs to the first. With
    // sentences of 14000 and 20000 samples and 33000 heard, 13000 remain, and they must equal the
    // last 13000 of the first sentence.
    const std::size_t firstPart = heard.size() - own[1].size();
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(firstPart),
                           own[0].end() - static_cast<std::ptrdiff_t>(firstPart)));
    EXPECT_TRUE(std::equal(heard.begin() + static_cast<std::ptrdiff_t>(firstPart), heard.end(),
                           own[1].begin()));
}
