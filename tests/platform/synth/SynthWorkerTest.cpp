/*
 * Drives a speech worker built on EspeakEngine as its client would: a test starts the worker,
 * sends it request messages and pulls the answers one by one with next(). The worker greets
 * unasked, so that first answer has to be taken before those of a request can be read. Answers to
 * a successful Speak or Decode run up to Done, and an empty next() means that no more will come.
 */
#include "platform/synth/espeak/EspeakEngine.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include "InProcessWorker.h"
#include "TempDir.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <tuple>
#include <vector>

using namespace talvira;
using namespace talvira::synthproto;

namespace {

using InProcessWorker = test::InProcessWorker<EspeakEngine>;
using test::as;

// What a request spoke: its events (type, position, phoneme) and its length in samples.
struct Spoken {
    std::vector<std::tuple<EventType, std::int32_t, std::string>> events;
    std::size_t samples = 0;
};

// Reads through Done, so the next request on the same worker starts with none of these answers
// waiting. End events are left out, and an Error is passed over, so a failed request shows up as
// missing events and samples.
Spoken speak(InProcessWorker& w, std::uint32_t id, const std::string& text) {
    w.send(Speak{.requestId = id, .text = text, .ssml = true});
    Spoken spoken;
    for (auto a = w.next(); a && !as<Done>(a); a = w.next()) {
        if (const auto* audio = as<Audio>(a))
            spoken.samples += audio->pcm.size();
        else if (const auto* e = as<Event>(a); e && e->type != EventType::End)
            spoken.events.emplace_back(e->type, e->textPosition, e->name);
    }
    return spoken;
}

} // namespace

TEST(SynthWorker, SaysHelloOnItsOwnAndAgainWhenAsked) {
    InProcessWorker w;
    const auto firstAnswer = w.next();
    const auto* first = as<HelloAnswer>(firstAnswer);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->error.empty());
    EXPECT_EQ(first->sampleRate, 22050);
    w.send(Hello{});
    const auto againAnswer = w.next();
    const auto* again = as<HelloAnswer>(againAnswer);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->voices, first->voices);
    w.send(Quit{});
    // Quit gets no answer of its own: the stream just ends, and the exit code is read after that.
    EXPECT_FALSE(w.next());
    EXPECT_EQ(w.exitCode(), 0);
}

TEST(SynthWorker, EndsWhenItsRequestPipeClosesOrACorruptFrameArrives) {
    {
        InProcessWorker w;
        ASSERT_TRUE(w.next());
        w.closeRequests();
        EXPECT_FALSE(w.next());
    }
    {
        InProcessWorker w;
        ASSERT_TRUE(w.next());
        // The length is given by hand: four 0xFF bytes and the eight characters of " garbage" make
        // 12.
        w.sendBytes(std::string("\xFF\xFF\xFF\xFF garbage", 12));
        EXPECT_FALSE(w.next());
    }
}

TEST(SynthWorker, AnUnknownVoiceIsAnErrorForThatRequestOnly) {
    InProcessWorker w;
    ASSERT_TRUE(w.next());
    Speak speak{.requestId = 1, .text = "Hello", .voiceId = "no/such-voice"};
    w.send(speak);
    const auto answer = w.next();
    ASSERT_TRUE(as<Error>(answer));
    EXPECT_EQ(as<Error>(answer)->text, "The voice no/such-voice cannot be loaded");

    // The same worker goes on to a voice it can load. A Done sent after the Error would end the
    // loop below before any audio, so this also checks that the Error is the whole answer.
    speak.requestId = 2;
    speak.voiceId = "trk/uz";
    w.send(speak);
    bool audio = false;
    for (auto m = w.next(); m && !as<Done>(m); m = w.next())
        audio = audio || as<Audio>(m);
    EXPECT_TRUE(audio);
}

TEST(SynthWorker, DecodingA51FileSendsItsCentreToBothSidesInTheirWeightedMean) {
    test::TempDir dir;
    const QString path = dir.filePath("centre.wav");
    constexpr int kFrames = 800;
    std::vector<double> samples(kFrames * 6, 0.0);
    for (int f = 0; f < kFrames; ++f)
        samples[f * 6 + 2] = f % 2 ? 0.5 : -0.5; // front centre, WAVE order
    test::writeWav(path, 8000, 6, SF_FORMAT_PCM_16, samples);
    InProcessWorker w;
    ASSERT_TRUE(w.next());
    w.send(Decode{.requestId = 3, .path = path.toStdString()});
    std::vector<std::int16_t> pcm;
    for (auto m = w.next(); m && !as<Done>(m); m = w.next()) {
        const auto* audio = as<Audio>(m);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->channels, 2);
        EXPECT_EQ(audio->sampleRate, 8000);
        pcm.insert(pcm.end(), audio->pcm.begin(), audio->pcm.end());
    }
    ASSERT_EQ(pcm.size(), std::size_t(kFrames * 2));
    // Each side: the front at 1, the centre and the surround at -3 dB, over their sum.
    const double centreWeight = 0.7071 / (1 + 2 * 0.7071);
    // The weight is 0.7071 / 2.4142 = 0.2929, so a centre of 0.5 comes out near 0.5 * 0.2929 *
    // 32768 = 4799 on both sides. The sign alternates by frame, hence abs(); the 2 leaves room for
    // rounding.
    for (std::size_t i = 0; i < pcm.size(); ++i)
        ASSERT_NEAR(std::abs(pcm[i]), 0.5 * centreWeight * 32768, 2) << "sample " << i;
}

// A worker keeps its voice loaded from one text to the next, but markup that switched the voice
// or the language must not colour the next text: it speaks as a fresh worker would.
TEST(SynthWorker, MarkupOfTheLastTextLeavesTheNextAsAFreshWorkerSpeaksIt) {
    const std::string next =
        "The quick brown fox, 42 times; jumps! <mark name=\"m\"/> Over the dog?";
    InProcessWorker fresh;
    ASSERT_TRUE(fresh.next());
    const Spoken expected = speak(fresh, 1, next);
    // Without events here, the comparisons below could pass on two empty lists.
    ASSERT_FALSE(expected.events.empty());
    for (const char* last :
         {"<voice name=\"de\">Guten Tag.</voice> Back.", "<s xml:lang=\"fr\">Bonjour.</s> Back.",
          "<voice gender=\"female\" age=\"80\" variant=\"2\">Unclosed",
          "<prosody rate=\"x-fast\" pitch=\"x-low\">Unclosed fast", "Plain."}) {
        SCOPED_TRACE(last);
        InProcessWorker w;
        ASSERT_TRUE(w.next());
        speak(w, 1, last);
        const Spoken got = speak(w, 2, next);
        EXPECT_EQ(got.events, expected.events);
        // Events must match exactly, but the length may differ by 1%: 500 samples in 50000.
        EXPECT_NEAR(double(got.samples), double(expected.samples), 0.01 * expected.samples);
    }
}
