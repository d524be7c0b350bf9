// SpVoice speaking to the private PulseAudio server's null sink, heard through its monitor:
// purge, pause and resume, skip, live volume, a worker that dies, no server at all.

#include "SpVoiceTestSupport.h"

#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "WorkerProcesses.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace talvira {
namespace {

using test::VoiceEvent;
using test::VoiceEvents;
using T = VoiceEvent::Type;

// Drives one SpVoice against a sound server and compares two views of the same speech: the events,
// kept in the order they arrive, and the sound the monitor records. A typical test starts a long
// asynchronous stream, waits for a first Word so that speech is known to be under way, disturbs
// it, and then waits for that stream's End. The waits turn the Qt event loop, which lets events
// arrive between polls. An event count taken before a disturbance separates old events from new
// ones. The text below is fixed: five sentences, each starting with "The" and holding one full
// stop, which the position checks depend on.
const QString kSentences = QStringLiteral(
    "The first sentence is about the weather today. The second sentence talks about the "
    "garden. The third sentence describes a long walk. The fourth sentence mentions a river. "
    "The fifth sentence is the last one here.");

class SpVoiceDevice : public ::testing::Test {
protected:
    // The recorder and the voice are fixture members, so the server has to be up before the first
    // fixture is built; this hook runs earlier than that.
    static void SetUpTestSuite() { test::PulseServer::ensure(); }

    // Waits until a Word event arrives after event index from; returns its index or -1.
    int waitForWord(size_t from, int timeoutMs = 10000) {
        // Stays -1 when the time runs out, so callers assert the result before using it as an
        // index.
        int found = -1;
        (void)QTest::qWaitFor(
            [&] {
                // Each poll scans again from the same index, which still means the same event
                // after the vector has grown, where an iterator kept between polls might not.
                for (size_t i = from; i < events.events.size(); ++i)
                    if (events.events[i].type == T::Word) {
                        found = static_cast<int>(i);
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    // The index of the sentence of kSentences that holds position pos.
    static int sentenceAt(int pos) {
        // Counts the full stops before pos, which makes the number zero-based: position 0 gives 0
        // and the first word after the first full stop gives 1. A full stop at pos itself still
        // belongs to its sentence.
        int sentence = 0;
        for (int i = 0; i < pos && i < kSentences.size(); ++i)
            sentence += kSentences.at(i) == u'.' ? 1 : 0;
        return sentence;
    }

    test::MonitorRecorder monitor;
    SpVoice voice;
    // Built from the voice and therefore declared after it, so that it is also destroyed first,
    // while the voice still exists.
    VoiceEvents events{voice};
};

TEST_F(SpVoiceDevice, ListsTheNullSinkAsTheDefaultOutput) {
    const auto outputs = voice.GetAudioOutputs();
    ASSERT_GE(outputs.Count(), 1);
    EXPECT_EQ(outputs.Item(0)->GetDescription(), QStringLiteral("Talvira-Null-Sink"));
    voice.setAudioOutput(outputs.Item(0));
    const int stream = voice.Speak(QStringLiteral("Through the chosen sink."), SpVoice::kAsync);
    EXPECT_TRUE(monitor.waitForSound());
    EXPECT_TRUE(events.waitForEnd(stream));
}

TEST_F(SpVoiceDevice, EventsComeInStreamPositionOrderWithEveryMarkAndWord) {
    // An empty name is still a mark and shows as a bare "#" in the list; "25" is one word, without
    // its full stop.
    const QString text = QStringLiteral("One 25. <mark name=\"b\"/>Three <mark name=\"\"/>four.");
    const int stream = voice.Speak(text, SpVoice::kAsync | SpVoice::kIsXML);
    ASSERT_TRUE(events.waitForEnd(stream));
    EXPECT_EQ(test::wordsAndMarks(events, text),
              QStringList({"One", "25", "#b", "Three", "#", "four"}));
    test::expectStreamPositionOrder(events);
}

TEST_F(SpVoiceDevice, SoundStopsSoonAfterPurgeAndTheStreamEnds) {
    const int stream = voice.Speak(kSentences, SpVoice::kAsync);
    // Without this wait the purge could come before anything was spoken, and the test would pass
    // without stopping a sound.
    ASSERT_GE(waitForWord(0), 0);
    EXPECT_TRUE(monitor.waitForSound());
    voice.Speak(std::nullopt, SpVoice::kPurgeBeforeSpeak);
    // Two seconds is far less than the five sentences take to speak, so this End can only come
    // from the purge.
    EXPECT_TRUE(events.waitForEnd(stream, 2000));
    EXPECT_TRUE(monitor.waitForSilence(200, 2000));
    EXPECT_TRUE(voice.WaitUntilDone(0));
    // Nothing of the purged stream follows its EndStream.
    EXPECT_EQ(events.events.back().type, T::End)
        << int(events.events.back().type) << " of stream " << events.events.back().stream << " at "
        << events.events.back().streamPos;
}

TEST_F(SpVoiceDevice, PurgeWithTextReplacesTheSpeechUnderWay) {
    const int first = voice.Speak(kSentences, SpVoice::kAsync);
    ASSERT_GE(waitForWord(0), 0);
    const int second =
        voice.Speak(QStringLiteral("Replaced."), SpVoice::kAsync | SpVoice::kPurgeBeforeSpeak);
    EXPECT_TRUE(events.waitForEnd(second));
    // The replaced stream must not vanish silently: it gets its own End as well, and has it by the
    // time the second stream is over.
    EXPECT_TRUE(events.ended(first));
    EXPECT_EQ(events.count(T::Start, second), 1);
}

TEST_F(SpVoiceDevice, PauseHoldsSoundAndEventsAndResumeGoesOn) {
    const int stream = voice.Speak(kSentences, SpVoice::kAsync);
    ASSERT_GE(waitForWord(0), 0);
    voice.Pause();
    ASSERT_TRUE(monitor.waitForSilence(200, 2000));
    // Counted only once the monitor is silent, because sound and events already on their way may
    // still arrive after Pause has returned.
    const size_t held = events.events.size();
    // The 400 ms recorded here come after the silence was found, so the window checked next holds
    // nothing from before the pause.
    ASSERT_TRUE(monitor.waitForMoreMs(400));
    EXPECT_FALSE(monitor.soundInLastMs(400));
    EXPECT_EQ(events.events.size(), held);
    const int lastWord = events.of(T::Word).back().a;

    voice.Resume();
    EXPECT_TRUE(monitor.waitForSound());
    const int next = waitForWord(held);
    ASSERT_GE(next, 0);
    EXPECT_GT(events.events[size_t(next)].a, lastWord); // it goes on, it does not start over
    voice.Resume();                                     // without a Pause: harmless
    voice.Speak(std::nullopt, SpVoice::kPurgeBeforeSpeak);
    EXPECT_TRUE(events.waitForEnd(stream));
}

TEST_F(SpVoiceDevice, PauseWhileIdleHoldsTheNextStreamUntilResume) {
    voice.Pause();
    // Must be asynchronous: a synchronous call would wait for a stream that cannot go on before
    // the Resume further down.
    const int stream = voice.Speak(QStringLiteral("Held back."), SpVoice::kAsync);
    ASSERT_TRUE(monitor.waitForMoreMs(400));
    EXPECT_EQ(events.count(T::Start), 0);
    EXPECT_FALSE(monitor.soundInLastMs(400));
    voice.Resume();
    EXPECT_TRUE(events.waitForEnd(stream));
    EXPECT_EQ(events.count(T::Start, stream), 1);
    EXPECT_GT(events.count(T::Word, stream), 0);
}

TEST_F(SpVoiceDevice, SkipMovesBySentencesFromTheOneBeingHeard) {
    const int stream = voice.Speak(kSentences, SpVoice::kAsync);
    ASSERT_GE(waitForWord(0), 0);

    struct Step {
        int count;
        int expectedReturn;
        int expectedSentence; // relative to the one being heard
    };
    // All steps run on one stream, so each starts where the last one landed. Heard in sentence 0,
    // a skip of 2 lands on 2, then -1 lands on 1, and 0 starts sentence 1 again.
    for (const Step step : {Step{2, 2, 2}, Step{-1, -1, -1}, Step{0, 0, 0}}) {
        SCOPED_TRACE(step.count);
        const size_t before = events.events.size();
        // Read before the skip, since the expected landing is relative to the sentence heard at
        // that moment.
        const int current = sentenceAt(events.of(T::Word).back().a);
        EXPECT_EQ(voice.Skip(QStringLiteral("Sentence"), step.count), step.expectedReturn);
        // The first word heard after the skip that is not a leftover of the current sentence.
        int landed = -1;
        (void)QTest::qWaitFor(
            [&] {
                for (size_t i = before; i < events.events.size(); ++i) {
                    const auto& e = events.events[i];
                    if (e.type != T::Word)
                        continue;
                    // A skip of 0 lands in the current sentence, so a change of sentence cannot
                    // reveal it. The capital "The" can, as it occurs only where a sentence starts.
                    if (step.count == 0 ? kSentences.mid(e.a, 3) == QStringLiteral("The")
                                        : sentenceAt(e.a) != current) {
                        landed = sentenceAt(e.a);
                        return true;
                    }
                }
                return false;
            },
            10000);
        EXPECT_EQ(landed, current + step.expectedSentence);
    }
    // Skipping past the end returns the sentences actually passed, the current one included: from
    // sentence 1 that is 5 - 1 = 4, and the stream then ends.
    EXPECT_EQ(voice.Skip(QStringLiteral("Sentence"), 99),
              5 - sentenceAt(events.of(T::Word).back().a));
    EXPECT_TRUE(events.waitForEnd(stream, 3000));
}

TEST_F(SpVoiceDevice, VolumeChangeIsHeardAtOnce) {
    // Spoken twice over to outlast both measuring windows of 1.5 seconds.
    const int stream = voice.Speak(kSentences + u' ' + kSentences, SpVoice::kAsync);
    ASSERT_TRUE(monitor.waitForSound());
    ASSERT_TRUE(monitor.waitForMoreMs(1500));
    const double loud = monitor.rmsLastMs(1500);
    voice.setVolume(20);
    // Lets the sound around the change go by first, so that the window measured next lies wholly
    // after it.
    ASSERT_TRUE(monitor.waitForMoreMs(100));
    ASSERT_TRUE(monitor.waitForMoreMs(1500));
    const double soft = monitor.rmsLastMs(1500);
    EXPECT_GT(loud, 300.0);
    // The two windows hold different words, so the bound is loose. The checks around it make sure
    // that speech was measured before and that the voice was not simply muted.
    EXPECT_LT(soft, loud * 0.5);
    EXPECT_GT(soft, test::MonitorRecorder::kSilenceLevel);
    voice.Speak(std::nullopt, SpVoice::kPurgeBeforeSpeak);
    EXPECT_TRUE(events.waitForEnd(stream));
}

TEST_F(SpVoiceDevice, LiveRateChangeKeepsSpeakingFromTheWordHeard) {
    const int stream = voice.Speak(kSentences, SpVoice::kAsync);
    ASSERT_GE(waitForWord(0), 0);
    const int heard = events.of(T::Word).back().a;
    const size_t before = events.events.size();
    voice.setRate(8);
    const int next = waitForWord(before);
    ASSERT_GE(next, 0);
    // Equal is allowed, because the word under way may be spoken again at the new rate.
    EXPECT_GE(events.events[size_t(next)].a, heard);
    EXPECT_TRUE(events.waitForEnd(stream, 20000));
    EXPECT_TRUE(events.failures.isEmpty());
}

TEST_F(SpVoiceDevice, WorkerKilledMidStreamEndsTheStreamAndTheNextSpeakWorks) {
    const int stream = voice.Speak(kSentences, SpVoice::kAsync);
    ASSERT_GE(waitForWord(0), 0);
    const qint64 pid = voice.workerProcessId();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGABRT);
    EXPECT_TRUE(events.waitForEnd(stream, 10000));
    // Waited for separately, since the failure may be reported after the End. SIGABRT is signal 6
    // on Linux, which the message has to name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.failures.isEmpty(); }, 5000));
    EXPECT_NE(events.failures.front().indexOf(QStringLiteral("signal 6")), -1)
        << events.failures.front().toStdString();

    const int again = voice.Speak(QStringLiteral("Still speaking."), SpVoice::kAsync);
    EXPECT_TRUE(events.waitForEnd(again));
    EXPECT_GT(events.count(T::Word, again), 0);
    EXPECT_NE(voice.workerProcessId(), pid);
}

TEST_F(SpVoiceDevice, HungWorkerIsEndedAndReplaced) {
    const int stream = voice.Speak(kSentences + u' ' + kSentences, SpVoice::kAsync);
    ASSERT_GE(waitForWord(0), 0);
    const qint64 pid = voice.workerProcessId();
    test::stopWorker(static_cast<int>(pid));
    EXPECT_TRUE(events.waitForEnd(stream, 30000));
    // One hang makes one failure; ending the hung process must not be reported as a second one.
    EXPECT_EQ(events.failures.size(), 1);
    const int again = voice.Speak(QStringLiteral("Back again."), SpVoice::kAsync);
    EXPECT_TRUE(events.waitForEnd(again));
    EXPECT_GT(events.count(T::Word, again), 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL); // in case it is still there
}

TEST_F(SpVoiceDevice, LostServerEndsTheStreamAndTheNextSpeakOpensTheDeviceAgain) {
    const int stream = voice.Speak(kSentences, SpVoice::kAsync);
    ASSERT_GE(waitForWord(0), 0);
    test::PulseServer& server = test::PulseServer::ensure();
    server.stop();
    EXPECT_TRUE(events.waitForEnd(stream, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !events.failures.isEmpty(); }, 5000));
    server.start();
    // The fixture's recorder listened to the server that was stopped, so the restarted one needs a
    // recorder of its own.
    test::MonitorRecorder again;
    const int next = voice.Speak(QStringLiteral("Back on the air."), SpVoice::kAsync);
    EXPECT_TRUE(again.waitForSound());
    EXPECT_TRUE(events.waitForEnd(next));
}

TEST(SpVoiceNoServer, HasNoOutputsAndSpeakSaysWhy) {
    // Declared before the voice so that it is in force when the voice is built and until after it
    // is destroyed.
    test::NoPulseServer none;
    SpVoice voice;
    EXPECT_EQ(voice.GetAudioOutputs().Count(), 0);
    try {
        voice.Speak(QStringLiteral("Nobody hears this."), SpVoice::kAsync);
        ADD_FAILURE() << "no error";
    } catch (const SpeechError& err) {
        EXPECT_TRUE(
            err.description().startsWith(QStringLiteral("No audio output device is available")))
            << err.what();
    }
    // A refused Speak leaves nothing queued, so a wait of zero already succeeds.
    EXPECT_TRUE(voice.WaitUntilDone(0));
}

} // namespace
} // namespace talvira
