// The engine thread's loop on a thread of its own, as the voice runs it, with a scripted worker
// and outputs with a manual clock: the order of streams, purge, pause, a missing device, a hung
// worker, and a file closed once its streams are done. The save's pieces from several scripted
// workers at once come last.

#include "platform/speech/engine/CommandLoop.h"
#include "ManualClockOutput.h"
#include "PostedEvents.h"
#include "ScriptedWorker.h"
#include "platform/speech/engine/CommandQueue.h"
#include "platform/speech/workers/ParallelParts.h"
#include "platform/speech/workers/WorkerHang.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace talvira::test {
namespace {

using E = EngineEvent;
using namespace std::chrono_literals;

class CommandLoopTest : public testing::Test {
protected:
    CommandLoopTest() {
        voices.push_back(std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, "test/one",
                                                         "Scripted One"));
        engine = std::thread([this] {
            CommandLoop loop(
                queue, script->makeWorker(), voices, posted.poster(),
                [this](const OutputSpec& spec) -> std::unique_ptr<AudioOutput> {
                    if (failOpen)
                        throw SpeechError(SpeechError::kDevice,
                                          QStringLiteral("No audio output device is available"));
                    return std::make_unique<ManualClockOutput>(
                        manual,
                        spec.kind == OutputSpec::Kind::File ? ManualClockOutput::Kind::File
                                                            : ManualClockOutput::Kind::Device,
                        spec.format);
                },
                script->starter());
            loop.run();
        });
    }
    ~CommandLoopTest() override {
        queue.quit();
        engine.join();
        setWorkerHangTimeout(0ms);
    }

    // Submits a Speak as the voice does; returns its error.
    std::string speak(const QString& text, int streamNum, bool purge = false,
                      OutputSpec::Kind kind = OutputSpec::Kind::Device) {
        SpeakRequest request;
        request.streamNum = streamNum;
        request.text = text;
        request.prepared = preparePlainText(text);
        request.voiceToken = voices[0];
        request.voiceId = "test/one";
        request.output.format = PcmFormat{22050, 16, 1};
        request.output.kind = kind;
        auto command =
            std::make_shared<EngineCommand>(EngineCommand::Speak{std::move(request), purge});
        queue.streamTaken(streamNum, purge);
        queue.submit(command);
        queue.waitAnswered(*command);
        return command->error;
    }
    template <class Kind> void send(Kind what) {
        auto command = std::make_shared<EngineCommand>(std::move(what));
        queue.submit(command);
        queue.waitAnswered(*command);
    }
    // Plays the device's audio as it comes until the stream has raised the event.
    template <class Kind> bool playUntil(int streamNum) {
        for (int i = 0; i < 2000; ++i) {
            manual->playAll();
            if (posted.waitFor<Kind>(streamNum, 1, 5))
                return true;
        }
        return false;
    }
    bool playUntilEnded(int streamNum) { return playUntil<E::EndStream>(streamNum); }

    std::shared_ptr<WorkerScript> script = std::make_shared<WorkerScript>();
    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
    std::vector<SpObjectTokenPtr> voices;
    PostedEvents posted;
    CommandQueue queue;
    std::atomic<bool> failOpen{false};
    std::thread engine;
};

TEST_F(CommandLoopTest, StreamsAreSpokenOneAfterAnotherEachFromStartToEnd) {
    ASSERT_EQ(speak(QStringLiteral("first stream"), 1), "");
    ASSERT_EQ(speak(QStringLiteral("second"), 2), "");
    EXPECT_TRUE(playUntilEnded(1));
    EXPECT_TRUE(playUntilEnded(2));
    EXPECT_TRUE(queue.waitUntilDone(5000));
    const auto events = posted.all();
    std::vector<int> order;
    for (const EngineEvent& e : events)
        if (e.is<E::StartStream>() || e.is<E::EndStream>())
            order.push_back(e.is<E::StartStream>() ? e.streamNum : -e.streamNum);
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2}));
    EXPECT_EQ(posted.count<E::Word>(1), 2);
    EXPECT_EQ(posted.count<E::Word>(2), 1);
    EXPECT_EQ(manual->opened(), 1) << "the device stays open between streams";
}

TEST_F(CommandLoopTest, APurgeEndsTheStreamHeardAndDropsThoseWaiting) {
    script->answerWith([](const WorkerScript::Request& r) {
        auto steps = WorkerScript::speakWords(r);
        steps.insert(steps.end() - 1, WorkerScript::wait(10s)); // still speaking
        return steps;
    });
    ASSERT_EQ(speak(QStringLiteral("a long one"), 1), "");
    ASSERT_EQ(speak(QStringLiteral("waiting"), 2), "");
    ASSERT_TRUE(playUntil<E::Word>(1));
    script->answerWith({});
    ASSERT_EQ(speak(QStringLiteral("instead"), 3, true), "");
    EXPECT_TRUE(playUntilEnded(3));
    EXPECT_EQ(posted.count<E::EndStream>(1), 1) << "the purged stream still ends";
    EXPECT_EQ(posted.count<E::StartStream>(2), 0);
    EXPECT_GE(manual->flushes(), 1) << "its unheard audio is dropped from the device";
    EXPECT_TRUE(queue.waitUntilDone(5000));
}

TEST_F(CommandLoopTest, PauseWhileIdleHoldsTheNextStreamUntilResume) {
    send(EngineCommand::Pause{});
    ASSERT_EQ(speak(QStringLiteral("held"), 1), "");
    EXPECT_TRUE(manual->paused()) << "the device opens corked";
    manual->playAll();
    EXPECT_FALSE(posted.waitFor<E::StartStream>(1, 1, 30));
    send(EngineCommand::Resume{});
    EXPECT_FALSE(manual->paused());
    EXPECT_TRUE(playUntilEnded(1));
}

TEST_F(CommandLoopTest, AMissingDeviceFailsTheSpeakAndClosesItsStream) {
    failOpen = true;
    EXPECT_EQ(speak(QStringLiteral("nobody hears"), 1), "No audio output device is available");
    EXPECT_TRUE(queue.waitUntilDone(0));
    failOpen = false;
    ASSERT_EQ(speak(QStringLiteral("now"), 2), "");
    EXPECT_TRUE(playUntilEnded(2));
}

TEST_F(CommandLoopTest, AHungWorkerIsEndedAndTheNextStreamSpeaksOnANewOne) {
    setWorkerHangTimeout(60ms);
    script->answerWith([](const WorkerScript::Request& r) {
        auto steps = WorkerScript::speakWords(r);
        steps.resize(2);
        steps.push_back(WorkerScript::hang());
        return steps;
    });
    ASSERT_EQ(speak(QStringLiteral("hangs after a word"), 1), "");
    EXPECT_TRUE(playUntilEnded(1));
    EXPECT_EQ(posted.count<E::Failed>(), 1);
    EXPECT_EQ(queue.workerPid(), 0);
    script->answerWith({});
    ASSERT_EQ(speak(QStringLiteral("fine"), 2), "");
    EXPECT_TRUE(playUntilEnded(2));
    EXPECT_EQ(script->workersMade(), 2);
    EXPECT_NE(queue.workerPid(), 0);
}

TEST_F(CommandLoopTest, AFileIsClosedOnceItsStreamsAreDoneAndTheDeviceIsNot) {
    ASSERT_EQ(speak(QStringLiteral("saved"), 1, false, OutputSpec::Kind::File), "");
    ASSERT_TRUE(posted.waitFor<E::EndStream>(1));
    EXPECT_TRUE(queue.waitUntilDone(5000));
    // The loop closes it right after the stream's end, before it waits for work.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (manual->closed() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(manual->closed(), 1);

    ASSERT_EQ(speak(QStringLiteral("heard"), 2), "");
    EXPECT_TRUE(playUntilEnded(2));
    send(EngineCommand::OutputChanged{}); // an idle device stays open
    EXPECT_EQ(manual->opened(), 2);
    EXPECT_EQ(manual->closed(), 1);
}

// The pieces of a save come out in text order whichever worker finishes first, and one
// worker's hang fails the whole text and ends the others.
TEST(ParallelPartsTest, PiecesAreReadInTextOrderAndOneHangFailsThemAll) {
    auto script = std::make_shared<WorkerScript>();
    std::vector<enginetext::Piece> pieces(4);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        pieces[i].text = "piece" + std::to_string(i);
    script->answerWith([](const WorkerScript::Request& r) {
        auto steps = WorkerScript::speakWords(r);
        if (r.text == "piece0")
            steps.insert(steps.begin(), WorkerScript::wait(30ms)); // the first comes last
        return steps;
    });
    {
        ParallelParts parts(pieces, false, SynthSettings{}, 3, script->starter());
        for (std::size_t i = 0; i < parts.count(); ++i) {
            std::string kinds; // Event, Audio, Done
            for (;;) {
                auto message = parts.next(i, 5000);
                ASSERT_TRUE(message);
                kinds += message->is<WorkerMessage::Event>()   ? 'E'
                         : message->is<WorkerMessage::Audio>() ? 'A'
                         : message->is<WorkerMessage::Done>()  ? 'D'
                                                               : '?';
                if (message->is<WorkerMessage::Done>())
                    break;
            }
            EXPECT_EQ(kinds, "EAD") << "piece " << i;
        }
    }
    EXPECT_EQ(script->requests().size(), 4u);

    setWorkerHangTimeout(60ms);
    script->answerWith([](const WorkerScript::Request& r) {
        std::vector<WorkerScript::Step> steps;
        if (r.text == "piece2")
            steps.push_back(WorkerScript::hang());
        return steps;
    });
    ParallelParts parts(pieces, false, SynthSettings{}, 3, script->starter());
    try {
        for (int i = 0; i < 1000; ++i)
            parts.next(0, 10);
        ADD_FAILURE() << "the hang went unnoticed";
    } catch (const SpeechError& err) {
        EXPECT_STREQ(err.what(), "The speech engine stopped responding and was ended");
    }
    setWorkerHangTimeout(0ms);
}

// A piece much longer than those around it would end after them all, the reader waiting for it
// at the end: once the piece being read has its worker, such a piece starts before the pieces
// before it, and at the text's end the longest piece left starts first.
TEST(ParallelPartsTest, LongPiecesStartBeforeThePiecesBeforeThem) {
    const struct {
        const char* name;
        std::vector<int> sizes;
        std::set<std::string> firstTwo;
    } kCases[] = {
        {"a long sentence",
         {300, 300, 300, 300, 300, 300, 1500, 300, 300, 300},
         {"piece0", "piece6"}},
        {"the text's end", {300, 100, 280}, {"piece0", "piece2"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<WorkerScript>();
        std::vector<enginetext::Piece> pieces(c.sizes.size());
        for (std::size_t i = 0, from = 0; i < pieces.size(); from += c.sizes[i++]) {
            pieces[i].text = "piece" + std::to_string(i);
            pieces[i].from = static_cast<int>(from);
            pieces[i].to = pieces[i].from + c.sizes[i];
        }
        // Long enough that both workers have taken a piece before the first is read.
        script->answerWith([](const WorkerScript::Request&) {
            return std::vector<WorkerScript::Step>{WorkerScript::wait(100ms),
                                                   WorkerScript::send(WorkerScript::done())};
        });
        ParallelParts parts(pieces, false, SynthSettings{}, 2, script->starter());
        for (std::size_t i = 0; i < parts.count(); ++i) {
            auto done = parts.next(i, 5000);
            ASSERT_TRUE(done && done->is<WorkerMessage::Done>()) << "piece " << i;
        }
        const auto requests = script->requests();
        ASSERT_EQ(requests.size(), pieces.size());
        EXPECT_EQ((std::set<std::string>{requests[0].text, requests[1].text}), c.firstTwo);
    }
}

// A book's audio does not pile up while the reader falls behind: once the finished pieces
// hold some megabytes, the workers start no piece beyond the next ones, and go on as the
// reader takes them.
TEST(ParallelPartsTest, FinishedAudioWaitingForTheReaderHoldsOffPiecesBeyondTheNextFew) {
    auto script = std::make_shared<WorkerScript>();
    std::vector<enginetext::Piece> pieces(6);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        pieces[i].text = "piece" + std::to_string(i);
    constexpr int kFrames = 3 * 1024 * 1024; // 6 MB each
    script->answerWith([](const WorkerScript::Request&) {
        return std::vector<WorkerScript::Step>{WorkerScript::send(WorkerScript::audio(kFrames)),
                                               WorkerScript::send(WorkerScript::done())};
    });
    ParallelParts parts(pieces, false, SynthSettings{}, 2, script->starter());
    const auto started = [&] { return script->requests().size(); };
    const auto startedWithin = [&](std::size_t n, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (started() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return started() >= n;
    };
    // Two workers run up to two pieces past the one read; a third past it only while less
    // waits than pieces 0 and 1 hold.
    ASSERT_TRUE(startedWithin(3, 5s));
    EXPECT_FALSE(startedWithin(4, 300ms)) << "18 MB waited, yet a fourth piece started";
    for (std::size_t i = 0; i < parts.count(); ++i) {
        auto audio = parts.next(i, 5000);
        ASSERT_TRUE(audio && audio->is<WorkerMessage::Audio>()) << "piece " << i;
        EXPECT_EQ(audio->as<WorkerMessage::Audio>()->pcm.size(), std::size_t(kFrames));
        auto done = parts.next(i, 5000);
        ASSERT_TRUE(done);
        EXPECT_TRUE(done->is<WorkerMessage::Done>()) << "piece " << i;
    }
    EXPECT_EQ(started(), pieces.size());
}

} // namespace
} // namespace talvira::test
