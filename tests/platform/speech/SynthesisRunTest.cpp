// The synthesis run on the test's own thread, against a scripted worker and an output with a
// manual clock: how the worker's answers become audio and events, and what a death, a hang, a
// rate change or a skip does to the stream under way.

#include "ManualClockOutput.h"
#include "PostedEvents.h"
#include "ScriptedWorker.h"
#include "platform/speech/engine/EventClock.h"
#include "platform/speech/engine/SynthesisRun.h"
#include "platform/speech/workers/WorkerHang.h"

#include <gtest/gtest.h>

namespace talvira::test {
namespace {

using E = EngineEvent;
using namespace std::chrono_literals;

class Listener final : public SynthesisRun::Listener {
public:
    void streamEnded(int streamNum) override { ended.push_back(streamNum); }
    void unheardAudioLeft() override { ++unheard; }
    void workerChanged(qint64 pid) override { pids.push_back(pid); }
    std::vector<int> ended;
    int unheard = 0;
    std::vector<qint64> pids;
};

class SynthesisRunTest : public testing::Test {
protected:
    SynthesisRunTest() {
        voices.push_back(std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, "test/one",
                                                         "Scripted One"));
        voices.push_back(std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, "test/two",
                                                         "Scripted Two"));
    }
    ~SynthesisRunTest() override { setWorkerHangTimeout(0ms); }

    SpeakRequest request(const QString& text, int streamNum = 1, int voice = 0) {
        SpeakRequest r;
        r.streamNum = streamNum;
        r.text = text;
        r.prepared = preparePlainText(text);
        r.voiceToken = voices[static_cast<std::size_t>(voice)];
        r.voiceId = r.voiceToken->Id().toStdString();
        return r;
    }
    // Advances until the whole stream is written, or the stream ended.
    void writeAll() {
        for (int i = 0; i < 100000 && run.active() && run.advance(); ++i) {
        }
    }

    std::shared_ptr<WorkerScript> script = std::make_shared<WorkerScript>();
    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
    ManualClockOutput device{manual, ManualClockOutput::Kind::Device};
    std::vector<SpObjectTokenPtr> voices;
    PostedEvents posted;
    EventClock clock{posted.poster()};
    Listener listener;
    SynthesisRun run{script->makeWorker(), voices, clock, listener, script->starter()};
};

TEST_F(SynthesisRunTest, TheWorkersWordsAreHeldUntilTheirAudioPlaysThenTheStreamEnds) {
    clock.watch(&device);
    run.begin(request(QStringLiteral("one two three")), device);
    writeAll();
    ASSERT_TRUE(run.active());
    ASSERT_EQ(script->requests().size(), 1u);
    EXPECT_EQ(script->requests()[0].text, "one two three");
    // 300 ms of 22050 Hz 16-bit mono, written ahead of the device.
    EXPECT_EQ(manual->written(), 3 * WorkerScript::kFramesPerWord * 2);
    clock.releaseDue();
    EXPECT_EQ(posted.count<E::Word>(), 0) << "a word came before its audio was heard";

    manual->play(WorkerScript::kFramesPerWord * 2 + 2); // the first word and the second's start
    clock.releaseDue();
    EXPECT_EQ(posted.count<E::StartStream>(1), 1);
    EXPECT_EQ(posted.count<E::Word>(1), 2);
    manual->playAll();
    run.finish();
    EXPECT_FALSE(run.active());
    EXPECT_EQ(listener.ended, std::vector<int>{1});
    std::vector<int> words;
    for (const EngineEvent& e : posted.all())
        if (auto* w = std::get_if<E::Word>(&e.payload))
            words.push_back(w->pos);
    EXPECT_EQ(words, (std::vector<int>{0, 4, 8}));
    EXPECT_TRUE(posted.all().back().is<E::EndStream>());
    EXPECT_GT(posted.count<E::AudioLevel>(), 0);
    clock.watch(nullptr);
}

// A worker that dies or stops answering mid-stream: one failure, the stream's end, and the next
// stream on a new worker. The hang is noticed after the lowered timeout.
TEST_F(SynthesisRunTest, AWorkerThatDiesOrHangsEndsTheStreamAndTheNextOneGetsANewWorker) {
    setWorkerHangTimeout(60ms);
    clock.watch(&device);
    for (const bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "hangs" : "dies");
        posted.clear();
        const int streamNum = hangs ? 2 : 1;
        const int madeBefore = script->workersMade();
        script->answerWith([&](const WorkerScript::Request& r) {
            auto steps = WorkerScript::speakWords(r);
            steps.resize(2); // the first word and its audio
            steps.push_back(hangs ? WorkerScript::hang() : WorkerScript::die("it broke"));
            return steps;
        });
        run.begin(request(QStringLiteral("never to be finished"), streamNum), device);
        const auto started = std::chrono::steady_clock::now();
        writeAll();
        EXPECT_FALSE(run.active());
        if (hangs) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);
        }
        const auto events = posted.all();
        ASSERT_EQ(posted.count<E::Failed>(), 1);
        for (const EngineEvent& e : events) {
            if (auto* f = std::get_if<E::Failed>(&e.payload)) {
                EXPECT_EQ(f->description,
                          hangs
                              ? QStringLiteral("The speech engine stopped responding and was ended")
                              : QStringLiteral("it broke"));
            }
        }
        EXPECT_TRUE(events.back().is<E::EndStream>());
        EXPECT_EQ(events.back().streamNum, streamNum);
        EXPECT_EQ(listener.pids.back(), 0) << "the dead worker is let go";

        script->answerWith({});
        run.begin(request(QStringLiteral("again"), 9), device);
        writeAll();
        manual->playAll();
        run.finish();
        EXPECT_EQ(script->workersMade(), madeBefore + 1);
        EXPECT_EQ(posted.count<E::Word>(9), 1);
    }
    clock.watch(nullptr);
}

// No worker can take the place of a dead one: the stream fails with the reason, and ends.
TEST_F(SynthesisRunTest, AStreamWhoseWorkerCannotStartFailsWithTheReasonAndEnds) {
    clock.watch(&device);
    Listener ends;
    std::unique_ptr<WorkerClient> dead = script->makeWorker();
    dead->terminate();
    SynthesisRun local{std::move(dead), voices, clock, ends,
                       []() -> std::unique_ptr<WorkerClient> {
                           throw SpeechError("The speech engine cannot start");
                       }};
    local.begin(request(QStringLiteral("no one speaks this"), 4), device);
    EXPECT_FALSE(local.active());
    EXPECT_EQ(ends.ended, std::vector<int>{4});
    ASSERT_EQ(posted.count<E::Failed>(), 1);
    for (const EngineEvent& e : posted.all()) {
        if (auto* f = std::get_if<E::Failed>(&e.payload)) {
            EXPECT_EQ(f->description, QStringLiteral("The speech engine cannot start"));
        }
    }
    EXPECT_TRUE(posted.all().back().is<E::EndStream>());
    clock.watch(nullptr);
}

// A rate change restarts synthesis at the word being heard, dropping the audio and events not
// heard yet, but the new voice's VoiceChange, still unheard, stays.
TEST_F(SynthesisRunTest, ARateChangeRestartsAtTheWordHeardAndKeepsTheVoiceChange) {
    clock.watch(&device);
    run.begin(request(QStringLiteral("alpha beta gamma"), 1, 1), device);
    run.advance(); // the worker's first answers, not yet played
    run.setRate(5);
    ASSERT_EQ(script->requests().size(), 2u);
    EXPECT_EQ(script->requests()[1].text, "alpha beta gamma")
        << "nothing was heard: from the start";
    EXPECT_GT(script->requests()[1].settings.wordsPerMinute,
              script->requests()[0].settings.wordsPerMinute);
    EXPECT_EQ(script->cancels(), std::vector<std::uint32_t>{script->requests()[0].id});
    EXPECT_EQ(manual->flushes(), 1);
    writeAll();
    manual->playAll();
    run.finish();
    EXPECT_EQ(posted.count<E::VoiceChange>(1), 1);
    EXPECT_EQ(posted.count<E::Word>(1), 3) << "each word once, from the restarted request";
    clock.watch(nullptr);
}

// Volume is gain on what is converted from then on: the audio already converted keeps its
// level, the worker's next audio comes out at the new one, and so do its level events.
TEST_F(SynthesisRunTest, AVolumeChangeIsAppliedToTheAudioConvertedAfterIt) {
    clock.watch(&device);
    script->answerWith([](const WorkerScript::Request&) {
        return std::vector<WorkerScript::Step>{
            WorkerScript::send(WorkerScript::audio(2205)), WorkerScript::wait(20ms),
            WorkerScript::send(WorkerScript::audio(2205)), WorkerScript::send(WorkerScript::done())};
    });
    run.begin(request(QStringLiteral("loud then soft")), device);
    while (manual->written() == 0 && run.advance()) {
    }
    run.setVolume(25);
    writeAll();
    manual->playAll();
    run.finish();
    const std::vector<std::uint8_t> bytes = manual->bytes();
    ASSERT_EQ(bytes.size(), 2u * 2205 * 2);
    const auto peak = [&](std::size_t from, std::size_t to) {
        int p = 0;
        for (std::size_t i = from; i + 1 < to; i += 2)
            p = std::max(p, std::abs(int(std::int16_t(bytes[i] | (bytes[i + 1] << 8)))));
        return p;
    };
    EXPECT_NEAR(peak(0, 4410), 16000, 200);
    EXPECT_NEAR(peak(4410, 8820), 4000, 100);
    std::vector<int> levels;
    for (const EngineEvent& e : posted.all())
        if (auto* l = std::get_if<E::AudioLevel>(&e.payload))
            levels.push_back(l->level);
    ASSERT_EQ(levels.size(), 5u); // 50 ms blocks, the last one short
    EXPECT_EQ(levels.front(), 49);
    EXPECT_EQ(levels.back(), 12);
    clock.watch(nullptr);
}

TEST_F(SynthesisRunTest, SkipCountsTheSentencesMovedAndEndsTheStreamPastTheLast) {
    clock.watch(&device);
    run.begin(request(QStringLiteral("First one. Second one. Third one.")), device);
    writeAll();
    EXPECT_EQ(run.skip(1), 1);
    ASSERT_EQ(script->requests().size(), 2u);
    EXPECT_EQ(script->requests()[1].text, "Second one. Third one.");
    // Where synthesis restarted counts as heard: back past the start goes to the first.
    EXPECT_EQ(run.skip(-5), -1);
    EXPECT_EQ(script->requests().back().text, "First one. Second one. Third one.");
    EXPECT_TRUE(run.active());
    EXPECT_EQ(run.skip(7), 3);
    EXPECT_FALSE(run.active());
    EXPECT_EQ(listener.unheard, 1);
    EXPECT_TRUE(posted.all().back().is<E::EndStream>());
    clock.watch(nullptr);
}

TEST_F(SynthesisRunTest, AFileTakesTheAudioAsFastAsItComesAndReleasesEventsAsWritten) {
    ManualClockOutput file(manual, ManualClockOutput::Kind::File);
    clock.watch(&file);
    run.begin(request(QStringLiteral("into a file")), file);
    writeAll();
    clock.releaseDue();
    EXPECT_EQ(posted.count<E::Word>(1), 3);
    run.finish();
    EXPECT_EQ(manual->written(), 3 * WorkerScript::kFramesPerWord * 2);
    clock.watch(nullptr);
}

// The engine's silence before its first sound (exact zeros, or a noise floor far under speech)
// is only a wait on an idle device, so up to 20 ms of it goes there, and the events count from
// after it; a file keeps every frame, and so does a quiet sound a listener hears.
TEST_F(SynthesisRunTest, AnIdleDeviceStartsAtTheFirstSoundAndAFileKeepsTheLeadingSilence) {
    struct Case {
        bool toDevice;
        int silentFrames;
        std::int16_t level;
        int droppedFrames;
    };
    const Case cases[] = {{true, 300, 0, 300}, {true, 1000, 0, 441}, {true, 300, 40, 300},
                          {true, 300, 400, 0}, {false, 300, 0, 0},   {false, 300, 40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.toDevice << ", " << c.silentFrames
                                        << " at " << c.level);
        auto localScript = std::make_shared<WorkerScript>();
        localScript->answerWith([&](const WorkerScript::Request&) {
            std::vector<WorkerScript::Step> steps;
            steps.push_back(WorkerScript::send(WorkerScript::audio(c.silentFrames, c.level)));
            for (int word = 0; word < 2; ++word) {
                steps.push_back(WorkerScript::send(WorkerScript::event(
                    SynthEvent::Type::Word, c.silentFrames + word * WorkerScript::kFramesPerWord,
                    1 + 4 * word, 3)));
                steps.push_back(
                    WorkerScript::send(WorkerScript::audio(WorkerScript::kFramesPerWord)));
            }
            steps.push_back(WorkerScript::send(WorkerScript::done()));
            return steps;
        });
        auto localClock = std::make_shared<ManualClock>();
        ManualClockOutput out(localClock, c.toDevice ? ManualClockOutput::Kind::Device
                                                     : ManualClockOutput::Kind::File);
        PostedEvents events;
        EventClock eventClock{events.poster()};
        Listener ends;
        SynthesisRun local{localScript->makeWorker(), voices, eventClock, ends,
                           localScript->starter()};
        eventClock.watch(&out);
        local.begin(request(QStringLiteral("one two")), out);
        for (int i = 0; i < 100000 && local.active() && local.advance(); ++i)
            localClock->playAll();
        localClock->playAll();
        local.finish();
        eventClock.releaseDue();
        const int kept = c.silentFrames - c.droppedFrames;
        EXPECT_EQ(localClock->written(), (kept + 2 * WorkerScript::kFramesPerWord) * 2);
        std::vector<qint64> words;
        for (const EngineEvent& e : events.all())
            if (e.is<E::Word>())
                words.push_back(e.streamPos);
        EXPECT_EQ(words,
                  (std::vector<qint64>{kept * 2, (kept + WorkerScript::kFramesPerWord) * 2}));
        eventClock.watch(nullptr);
    }
}

} // namespace
} // namespace talvira::test
