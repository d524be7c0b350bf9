// The client of several engines' workers: which engine each request goes to, and what becomes
// of one engine's worker that dies or is not started yet while another speaks. Each engine is a
// scripted worker.

#include "ScriptedWorker.h"
#include "platform/speech/workers/EngineWorkers.h"

#include <gtest/gtest.h>

namespace talvira::test {
namespace {

class EngineWorkersTest : public testing::Test {
protected:
    EngineWorkersTest() {
        first->setVoices({{"a/one", "A One", "en", "engine-a", 22050}});
        second->setVoices({{"b/one", "B One", "en", "engine-b", 16000},
                           {"b/two", "B Two", "en", "engine-b", 16000}});
    }
    // Both engines started, or the second one left for its first use.
    std::unique_ptr<EngineWorkers> make(bool secondStarted = true) {
        std::vector<std::unique_ptr<WorkerClient>> workers;
        workers.push_back(first->makeWorker());
        workers.push_back(secondStarted ? second->makeWorker() : nullptr);
        std::vector<std::vector<VoiceInfo>> listed(2);
        if (!secondStarted)
            listed[1] = {{"b/one", "B One", "en", "engine-b", 16000}};
        return std::make_unique<EngineWorkers>(
            std::move(workers), std::vector<const WorkerClient::Program*>{&programA, &programB},
            std::move(listed), [this](const WorkerClient::Program& program) {
                starts.push_back(program.name);
                if (failStarts)
                    throw SpeechError(QStringLiteral("engine-b cannot start"));
                return (&program == &programA ? first : second)->makeWorker();
            });
    }
    static SynthSettings voice(const char* id) {
        SynthSettings s;
        s.voiceId = id;
        return s;
    }
    // Reads what comes until the request's Done.
    static void readUntilDone(WorkerClient& w, std::uint32_t id) {
        for (int i = 0; i < 100; ++i) {
            auto m = w.next(1000);
            ASSERT_TRUE(m);
            if (m->is<WorkerMessage::Done>() && m->requestId == id)
                return;
        }
        FAIL() << "no Done for request " << id;
    }

    std::shared_ptr<WorkerScript> first = std::make_shared<WorkerScript>();
    std::shared_ptr<WorkerScript> second = std::make_shared<WorkerScript>();
    WorkerClient::Program programA{"program-a", "PROGRAM_A", "engine-a"};
    WorkerClient::Program programB{"program-b", "PROGRAM_B", "engine-b"};
    std::vector<std::string> starts;
    bool failStarts = false;
};

TEST_F(EngineWorkersTest, EachRequestGoesToTheEngineOfItsVoiceAndTheRestToTheFirst) {
    auto workers = make();
    EXPECT_EQ(workers->voices().size(), 3u);
    EXPECT_EQ(workers->sampleRate("b/two"), 16000);
    EXPECT_EQ(workers->sampleRate("a/one"), 22050);
    struct Case {
        const char* voice;
        bool toSecond;
    } cases[] = {{"b/two", true}, {"a/one", false}, {"", false}, {"nobody", false}};
    std::uint32_t id = 1;
    for (const Case& c : cases) {
        workers->speakText(id, "hello there", false, voice(c.voice));
        readUntilDone(*workers, id);
        const auto& requests = (c.toSecond ? second : first)->requests();
        ASSERT_FALSE(requests.empty()) << c.voice;
        EXPECT_EQ(requests.back().id, id) << c.voice;
        ++id;
    }
    workers->decodeFile(id, "/tmp/sound.wav");
    readUntilDone(*workers, id);
    EXPECT_TRUE(first->requests().back().decoding) << "files are decoded by the first engine";
    EXPECT_EQ(second->requests().size(), 1u);
    EXPECT_TRUE(starts.empty());
}

// A cancel goes to the engine that has the request, also after another engine took the next
// one, and what that engine still sends comes out for the caller to drop.
TEST_F(EngineWorkersTest, ACancelReachesTheEngineOfItsRequestAndItsTailComesOut) {
    auto workers = make();
    second->answerWith([](const WorkerScript::Request& r) {
        auto steps = WorkerScript::speakWords(r);
        steps.insert(steps.begin(), WorkerScript::wait(std::chrono::milliseconds(50)));
        return steps;
    });
    workers->speakText(1, "slow words", false, voice("b/one"));
    workers->speakText(2, "fast", false, voice("a/one"));
    workers->cancel(1);
    EXPECT_EQ(second->cancels(), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(first->cancels().empty());
    bool tailSeen = false;
    for (int i = 0; i < 100; ++i) {
        auto m = workers->next(200);
        ASSERT_TRUE(m);
        tailSeen = tailSeen || m->requestId == 1;
        if (m->is<WorkerMessage::Done>() && m->requestId == 2)
            break;
    }
    EXPECT_TRUE(tailSeen) << "the cancelled request's Done came out";
}

TEST_F(EngineWorkersTest, AWorkerThatDiesWhileAnotherSpeaksIsStartedAgainAtItsNextRequest) {
    auto workers = make();
    // The second engine's worker dies just after its request is done.
    second->answerWith([](const WorkerScript::Request& r) {
        auto steps = WorkerScript::speakWords(r);
        steps.push_back(WorkerScript::die("engine-b crashed"));
        return steps;
    });
    workers->speakText(1, "one", false, voice("b/one"));
    readUntilDone(*workers, 1);
    const pid_t secondPid = workers->pid();
    // The first engine speaks on: the other's death is not its failure.
    workers->speakText(2, "two words", false, voice("a/one"));
    for (int i = 0; i < 100; ++i) {
        auto m = workers->next(1000);
        ASSERT_TRUE(m);
        ASSERT_FALSE(m->is<WorkerMessage::Died>()) << m->as<WorkerMessage::Died>()->text;
        if (m->is<WorkerMessage::Done>() && m->requestId == 2)
            break;
    }
    EXPECT_TRUE(workers->alive());
    EXPECT_TRUE(starts.empty());
    second->answerWith({});
    workers->speakText(3, "three", false, voice("b/two"));
    readUntilDone(*workers, 3);
    EXPECT_EQ(starts, std::vector<std::string>{"program-b"});
    EXPECT_NE(workers->pid(), secondPid);
    EXPECT_EQ(second->workersMade(), 2);
}

TEST_F(EngineWorkersTest, AnEngineStartedOnFirstUseListsItsVoicesAndStartsWhenChosen) {
    auto workers = make(false);
    ASSERT_EQ(workers->voices().size(), 2u);
    EXPECT_EQ(workers->voices()[1].id, "b/one");
    EXPECT_EQ(workers->sampleRate("b/one"), 16000) << "from the listed voice";
    EXPECT_TRUE(starts.empty());

    // One that cannot start: choosing it says nothing, its first request fails with why.
    failStarts = true;
    workers->prepareVoice("b/one");
    EXPECT_EQ(starts.size(), 1u);
    try {
        workers->speakText(1, "hello", false, voice("b/one"));
        ADD_FAILURE() << "no error";
    } catch (const SpeechError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("engine-b cannot start"));
    }

    failStarts = false;
    workers->prepareVoice("b/one");
    workers->prepareVoice("b/one"); // once started, choosing it again starts nothing
    EXPECT_EQ(starts.size(), 3u);
    workers->speakText(2, "hello", false, voice("b/one"));
    readUntilDone(*workers, 2);
    EXPECT_EQ(second->requests().size(), 1u);
}

} // namespace
} // namespace talvira::test
