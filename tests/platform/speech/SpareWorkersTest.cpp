// A save's idle workers kept for the next save: handed out only for the program they run,
// never dead, and ended once idle for long.

#include "ScriptedWorker.h"
#include "platform/speech/workers/SpareWorkers.h"
#include "platform/speech/workers/WorkerHang.h"

#include <gtest/gtest.h>

namespace talvira::test {
namespace {

using namespace std::chrono_literals;

TEST(SpareWorkers, ASpareIsHandedOutOnlyForTheProgramItRunsAndOnlyOnce) {
    auto script = std::make_shared<WorkerScript>();
    const auto& programs = WorkerClient::programs();
    SpareWorkers spares;
    auto worker = script->makeWorker();
    const pid_t pid = worker->pid();
    spares.giveBack(std::move(worker), &programs[1]);
    EXPECT_EQ(spares.take(&programs[0]), nullptr);
    EXPECT_EQ(spares.take(nullptr), nullptr) << "every engine's program is another one";
    auto taken = spares.take(&programs[1]);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->pid(), pid);
    EXPECT_EQ(spares.take(&programs[1]), nullptr);
}

// One that died idle, or still holds answers of a request, would fail or confuse the save it
// served: it is ended, and the next spare is handed out instead.
TEST(SpareWorkers, ASpareThatDiedOrStillAnswersIsEndedAndTheNextHandedOut) {
    auto script = std::make_shared<WorkerScript>();
    SpareWorkers spares;
    auto dead = script->makeWorker();
    dead->terminate();
    auto talking = script->makeWorker();
    talking->speakText(1, "still going", false, {});
    auto idle = script->makeWorker();
    const pid_t idlePid = idle->pid();
    spares.giveBack(std::move(dead), nullptr);
    spares.giveBack(std::move(talking), nullptr);
    spares.giveBack(std::move(idle), nullptr);
    auto taken = spares.take(nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->pid(), idlePid);
    EXPECT_EQ(spares.take(nullptr), nullptr);
}

// A save's worker whose last piece was cut short goes back before that piece's tail is read:
// it is read to its end when the worker is taken, so that the worker is kept and none of the
// tail is taken for the next text's. One whose tail never ends is ended instead.
TEST(SpareWorkers, ASpareGivenBackWithATailIsHandedOutOnceTheTailEnds) {
    auto script = std::make_shared<WorkerScript>();
    SpareWorkers spares;
    auto cutShort = script->makeWorker();
    const pid_t cutShortPid = cutShort->pid();
    cutShort->speakText(7, "one two three four", false, {});
    ASSERT_TRUE(cutShort->next(0)); // the first word's event, before it was cut short
    cutShort->cancel(7);
    spares.giveBack(std::move(cutShort), nullptr, 7u);
    auto taken = spares.take(nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->pid(), cutShortPid);
    EXPECT_FALSE(taken->next(0)) << "the tail was left for the next text";

    setWorkerHangTimeout(std::chrono::milliseconds(50));
    script->answerWith([](const WorkerScript::Request&) {
        return std::vector<WorkerScript::Step>{WorkerScript::hang()};
    });
    auto hung = script->makeWorker();
    hung->speakText(8, "never ends", false, {});
    spares.giveBack(std::move(hung), nullptr, 8u);
    EXPECT_EQ(spares.take(nullptr), nullptr);
    setWorkerHangTimeout(std::chrono::milliseconds(0));
}

TEST(SpareWorkers, SparesIdleForHalfAMinuteAreEndedAndTheNextEndIsTold) {
    auto script = std::make_shared<WorkerScript>();
    SpareWorkers spares;
    EXPECT_EQ(spares.endIdle(), -1) << "none";
    spares.giveBack(script->makeWorker(), nullptr);
    const auto given = SpareWorkers::Clock::now();
    const int left = spares.endIdle(given + 10s);
    EXPECT_GT(left, 19000);
    EXPECT_LE(left, 20001);
    EXPECT_EQ(spares.endIdle(given + 31s), -1);
    EXPECT_EQ(spares.take(nullptr), nullptr);
}

} // namespace
} // namespace talvira::test
