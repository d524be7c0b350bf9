// The engine thread's small parts on their own: the scheduler that holds events until their
// audio plays, the clock that releases them by an output's play clock, and the mailbox between
// the window and the engine thread. An output with a manual clock stands in for the device.

#include "ManualClockOutput.h"
#include "PostedEvents.h"
#include "platform/speech/engine/CommandQueue.h"
#include "platform/speech/engine/EventClock.h"
#include "platform/speech/engine/EventScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace talvira::test {
namespace {

using E = EngineEvent;

EngineEvent at(std::int64_t pos, EngineEvent::Payload payload, int stream = 1) {
    return EngineEvent{stream, pos, std::move(payload)};
}

TEST(EventScheduler, HandsOutWhatHasStartedPlayingInPositionThenArrivalOrder) {
    EventScheduler scheduler;
    scheduler.add(200, at(200, E::Word{5, 3}));
    scheduler.add(0, at(0, E::StartStream{}));
    scheduler.add(200, at(200, E::Phoneme{}));
    scheduler.add(100, at(100, E::Word{0, 4}));
    scheduler.add(300, at(300, E::EndStream{}));

    EXPECT_TRUE(scheduler.takeDue(0).empty()) << "nothing has played yet";
    auto due = scheduler.takeDue(201);
    ASSERT_EQ(due.size(), 4u);
    EXPECT_TRUE(due[0].event.is<E::StartStream>());
    EXPECT_EQ(due[1].position, 100);
    EXPECT_TRUE(due[2].event.is<E::Word>()) << "same position: the one added first";
    EXPECT_TRUE(due[3].event.is<E::Phoneme>());
    EXPECT_EQ(scheduler.size(), 1u);
    EXPECT_EQ(scheduler.takeAll().size(), 1u);
    EXPECT_TRUE(scheduler.empty());
}

// What is dropped when unheard audio is thrown away (a purge, a skip, a rate change): the
// events of that audio, but not the StartStream and VoiceChange that the next audio of the
// stream still needs, in their order.
TEST(EventScheduler, DropsUnplayedEventsButKeepsTheStreamStartAndVoiceChange) {
    EventScheduler scheduler;
    auto voice = std::make_shared<SpObjectToken>(SpObjectToken::Kind::Voice, "v", "V");
    scheduler.add(0, at(0, E::StartStream{}));
    scheduler.add(0, at(0, E::VoiceChange{voice}));
    scheduler.add(0, at(0, E::Word{0, 3}));
    scheduler.add(50, at(50, E::Sentence{0, 9}));
    scheduler.add(50, at(50, E::Bookmark{"1", 1}));
    scheduler.add(80, at(80, E::AudioLevel{40}));
    scheduler.add(90, at(90, E::EnginePrivate{}));
    scheduler.dropUnplayed();
    auto left = scheduler.takeAll();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left[0].event.is<E::StartStream>());
    ASSERT_TRUE(left[1].event.is<E::VoiceChange>());
    EXPECT_EQ(std::get<E::VoiceChange>(left[1].event.payload).token, voice);
}

class EventClockTest : public testing::Test {
protected:
    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
    PostedEvents posted;
};

TEST_F(EventClockTest, ADeviceReleasesEachEventWhenItsFrameHasPlayed) {
    ManualClockOutput device(manual, ManualClockOutput::Kind::Device);
    EventClock clock(posted.poster());
    clock.watch(&device);
    const std::vector<std::uint8_t> audio(1000);
    device.write(audio.data(), audio.size());
    clock.schedule(0, at(0, E::StartStream{}));
    clock.schedule(400, at(400, E::Word{4, 2}), 7);
    clock.schedule(800, at(800, E::Word{8, 2}), 9);

    clock.releaseDue();
    EXPECT_TRUE(posted.all().empty()) << "released before anything played";
    manual->play(401);
    // The clock's own thread releases what played, without the engine thread's help.
    ASSERT_TRUE(posted.waitFor<E::Word>(-1, 1));
    EXPECT_EQ(posted.count<E::StartStream>(), 1);
    EXPECT_EQ(posted.count<E::Word>(), 1);
    EXPECT_EQ(clock.heardTextIndex(), 7) << "the word heard names its place in the text";

    // An event that another may still precede waits even when played.
    clock.setReleaseLimit(800);
    manual->playAll();
    clock.releaseDue();
    EXPECT_EQ(posted.count<E::Word>(), 1);
    clock.setReleaseLimit(std::numeric_limits<std::int64_t>::max());
    clock.releaseDue();
    EXPECT_EQ(posted.count<E::Word>(), 2);
    EXPECT_EQ(clock.heardTextIndex(), 9);
    clock.watch(nullptr);
}

TEST_F(EventClockTest, EndingAStreamReleasesWhatIsHeldThenItsEnd) {
    ManualClockOutput device(manual, ManualClockOutput::Kind::Device);
    EventClock clock(posted.poster());
    clock.watch(&device);
    clock.schedule(10, at(10, E::Word{0, 1}));
    clock.post(at(0, E::Failed{"x"}, 0));
    clock.releaseAllThen(at(20, E::EndStream{}));
    EXPECT_EQ(posted.kinds(), (std::vector<std::size_t>{kindOf<E::Failed>(), kindOf<E::Word>(),
                                                        kindOf<E::EndStream>()}));
    clock.watch(nullptr);
}

TEST_F(EventClockTest, AFileReleasesOnlyWhenTheEngineThreadAsks) {
    ManualClockOutput file(manual, ManualClockOutput::Kind::File);
    EventClock clock(posted.poster());
    clock.watch(&file);
    const std::vector<std::uint8_t> audio(100);
    file.write(audio.data(), audio.size());
    clock.schedule(50, at(50, E::Word{0, 1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the clock's thread would poll
    EXPECT_TRUE(posted.all().empty());
    clock.releaseDue();
    EXPECT_EQ(posted.count<E::Word>(), 1);
    clock.watch(nullptr);
}

std::shared_ptr<EngineCommand> command() {
    return std::make_shared<EngineCommand>(EngineCommand::Resume{});
}

TEST(CommandQueue, TracksTheStreamsTakenUntilEachIsClosedAndAPurgeDropsThemAll) {
    CommandQueue queue;
    queue.streamTaken(1, false);
    queue.streamTaken(2, false);
    EXPECT_FALSE(queue.waitUntilDone(0));
    queue.streamClosed(1);
    EXPECT_FALSE(queue.waitUntilDone(0));
    queue.streamTaken(3, true); // a purging Speak: only its own stream is open
    queue.streamClosed(3);
    EXPECT_TRUE(queue.waitUntilDone(0));
    queue.streamTaken(4, false);
    queue.streamsPurged();
    EXPECT_TRUE(queue.waitUntilDone(0));

    queue.streamTaken(5, false);
    std::thread engine([&] { queue.streamClosed(5); });
    queue.waitForStream(5);
    EXPECT_TRUE(queue.waitUntilDone(-1));
    engine.join();
}

TEST(CommandQueue, HandsCommandsOverInOrderInterruptsTheOutputAndStopsOnQuit) {
    CommandQueue queue;
    std::atomic<int> interrupts{0};
    queue.setInterrupt([&] { ++interrupts; });
    auto first = command(), second = command();
    second->payload = EngineCommand::Pause{};
    queue.submit(first);
    queue.submit(second);
    EXPECT_EQ(interrupts, 2) << "a blocked write is woken for every command";
    EXPECT_TRUE(queue.workWaiting());
    queue.waitForWork(-1); // returns at once: work waits

    std::deque<CommandQueue::Command> taken;
    ASSERT_TRUE(queue.take(taken));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], first);
    EXPECT_EQ(taken[1], second);
    EXPECT_FALSE(queue.workWaiting());

    std::thread engine([&] {
        queue.answer(*taken[0]);
    });
    queue.waitAnswered(*first);
    engine.join();
    EXPECT_TRUE(first->done);

    std::thread quitter([&] { queue.quit(); });
    queue.waitForWork(-1); // woken by the quit
    quitter.join();
    EXPECT_EQ(interrupts, 3);
    EXPECT_FALSE(queue.take(taken));
}

} // namespace
} // namespace talvira::test
