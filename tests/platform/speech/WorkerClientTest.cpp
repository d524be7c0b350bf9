/*
 * Runs the speech worker as a separate process and checks what WorkerClient hands back for its
 * voices, spoken text, decoded files, cancels, failed starts and deaths. A typical test starts a
 * worker, sends a request under an id it picks, and lets collect() read next() until that id's
 * Done or Error or the worker's death. collect() throws away answers to other ids, so tests with
 * several requests collect them in the order they were sent. The tests of failing starts use
 * ScopedEnv to point the process at other data or another program before start() runs.
 */
#include "platform/speech/workers/WorkerClient.h"

#include "PulseServer.h"
#include "TempDir.h"
#include "WavFiles.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace talvira;

namespace {

// Everything one request produced, up to its Done, Error or the worker's death.
struct Answers {
    std::vector<SynthEvent> events;
    // Counted per channel, so half a second of stereo at 16000 Hz is 8000 frames here but 16000
    // values in pcm.
    std::int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<std::int16_t> pcm;
    bool done = false;
    // Holds the text of an Error or the reason of a death. After a timeout it stays empty while
    // done and died are both false.
    std::string error;
    bool died = false;
};

// The timeout applies to each message, not to the whole request, so a long request may run on as
// long as something keeps arriving. A timeout is recorded as a test failure and whatever was
// gathered so far is returned.
Answers collect(WorkerClient& w, std::uint32_t id, int perMessageTimeoutMs = 20000) {
    Answers a;
    for (;;) {
        auto m = w.next(perMessageTimeoutMs);
        if (!m) {
            ADD_FAILURE() << "no answer in time";
            return a;
        }
        // A death ends the wait for every request, so it is looked for before the filter on the
        // id.
        if (const auto* died = m->as<WorkerMessage::Died>()) {
            a.died = true;
            a.error = died->text;
            return a;
        }
        // Skipped answers are gone, not put back. Collecting request 2 before request 1 would
        // swallow the Done of 1, and a later wait for it would time out.
        if (m->requestId != id)
            continue;
        if (const auto* audio = m->as<WorkerMessage::Audio>()) {
            // pcm holds the values of all channels together, hence the division: 16000 values in
            // two channels make 8000 frames.
            a.frames += static_cast<std::int64_t>(audio->pcm.size()) / audio->channels;
            // Each audio message overwrites the rate and the channel count, so the tests see those
            // of the last one.
            a.sampleRate = audio->sampleRate;
            a.channels = audio->channels;
            a.pcm.insert(a.pcm.end(), audio->pcm.begin(), audio->pcm.end());
        } else if (const auto* event = m->as<WorkerMessage::Event>()) {
            a.events.push_back(*event);
        } else if (m->is<WorkerMessage::Done>()) {
            a.done = true;
            return a;
        } else if (const auto* error = m->as<WorkerMessage::Error>()) {
            a.error = error->text;
            return a;
        }
    }
}

// Keeps the order of arrival, so comparing the result with a list also checks order and
// duplicates. Positions count from 1: "Hello world" gives 1 and 7.
std::vector<int> wordPositions(const Answers& a) {
    std::vector<int> out;
    for (const auto& m : a.events)
        if (m.type == SynthEvent::Type::Word)
            out.push_back(m.textPosition);
    return out;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied before setenv() runs, because that call may invalidate the
        // pointer getenv() returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that did not exist before is removed again rather than left empty, since a
    // program can tell the two apart.
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// The state letter in /proc/<pid>/stat follows the program name, which is in parentheses and may
// itself contain blanks and parentheses. Searching from the end finds the right one: in "12 (a) b)
// Z 1" the last ")" is at index 8 and the "Z" at 10. A file that cannot be read gives an empty
// line, and so false.
bool isZombie(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

TEST(WorkerClient, ListsVoicesWithUzbekAndReportsRate) {
    auto w = WorkerClient::start();
    EXPECT_EQ(w->sampleRate(), 22050);
    ASSERT_GT(w->voices().size(), 50u);
    const auto& v = w->voices();
    auto uz =
        std::find_if(v.begin(), v.end(), [](const VoiceInfo& i) { return i.language == "uz"; });
    ASSERT_NE(uz, v.end());
    EXPECT_FALSE(uz->id.empty());
    EXPECT_EQ(uz->name, "Uzbek");
}

TEST(WorkerClient, SpeaksHelloWorldWithWordEventsInsideItsAudio) {
    auto w = WorkerClient::start();
    SynthSettings s;
    s.voiceId = "gmw/en";
    w->speakText(7, "Hello world", false, s);
    Answers a = collect(*w, 7);
    ASSERT_TRUE(a.done) << a.error;
    EXPECT_EQ(a.sampleRate, 22050);
    EXPECT_EQ(a.channels, 1);
    EXPECT_GT(a.frames, 22050 / 4); // two words take a good part of a second
    EXPECT_EQ(wordPositions(a), (std::vector<int>{1, 7}));

    std::int64_t last = -1;
    bool phoneme = false;
    // Several events may share a sample, so equal values pass; only a step backwards or a place
    // past the end of the audio fails.
    for (const auto& m : a.events) {
        EXPECT_GE(m.sample, last);
        EXPECT_LE(m.sample, a.frames);
        last = m.sample;
        // One phoneme event with a name is enough; others may come without one.
        phoneme = phoneme || (m.type == SynthEvent::Type::Phoneme && !m.name.empty());
    }
    EXPECT_TRUE(phoneme);
    ASSERT_FALSE(a.events.empty());
    EXPECT_EQ(a.events.back().type, SynthEvent::Type::End);
    // The End event has to agree exactly with the number of frames received, which ties the event
    // clock to the audio.
    EXPECT_EQ(a.events.back().sample, a.frames);
    // The second word starts well into the audio, not at its start.
    auto second = std::find_if(a.events.begin(), a.events.end(), [](const SynthEvent& m) {
        return m.type == SynthEvent::Type::Word && m.textPosition == 7;
    });
    ASSERT_NE(second, a.events.end());
    // A tenth of a second, 2205 frames, is the least that "Hello" may take before the second word
    // begins.
    EXPECT_GT(second->sample, 22050 / 10);
}

TEST(WorkerClient, WordsAndSentencesAfterAFullStopAndAMarkStartAtTheirFirstLetter) {
    // espeak-ng itself puts them one character late here.
    auto w = WorkerClient::start();
    const std::string text = "<speak>One. <mark name=\"1\"/> Two.</speak>";
    w->speakText(1, text, true, {});
    Answers a = collect(*w, 1);
    ASSERT_TRUE(a.done) << a.error;
    std::vector<int> sentences;
    for (const auto& m : a.events)
        if (m.type == SynthEvent::Type::Sentence)
            sentences.push_back(m.textPosition);
    // find() counts from 0 and events from 1, hence the added one: "One" is expected at 8 and
    // "Two" at 30, with the markup counted. The text is ASCII, so bytes and characters agree.
    const int one = static_cast<int>(text.find("One")) + 1;
    const int two = static_cast<int>(text.find("Two")) + 1;
    EXPECT_EQ(wordPositions(a), (std::vector<int>{one, two}));
    EXPECT_EQ(sentences, (std::vector<int>{one, two}));
}

TEST(WorkerClient, SsmlMarksAndAudioElementsArriveWithTheirNames) {
    auto w = WorkerClient::start();
    w->speakText(
        1, "<speak>one <mark name=\"m&amp;1\"/>two <audio src=\"clip.wav\">alt</audio></speak>",
        true, {});
    Answers a = collect(*w, 1);
    ASSERT_TRUE(a.done) << a.error;
    // Type and name are kept as pairs in the order of arrival, so the mark must come before the
    // audio element, with its "&amp;" already decoded.
    std::vector<std::pair<SynthEvent::Type, std::string>> named;
    for (const auto& m : a.events)
        if (m.type == SynthEvent::Type::Mark || m.type == SynthEvent::Type::Play)
            named.emplace_back(m.type, m.name);
    EXPECT_EQ(named, (std::vector<std::pair<SynthEvent::Type, std::string>>{
                         {SynthEvent::Type::Mark, "m&1"}, {SynthEvent::Type::Play, "clip.wav"}}));
}

TEST(WorkerClient, CancelStopsALongTextAndDoneFollows) {
    auto w = WorkerClient::start();
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "This is a long sentence that would take a good while to speak. ";
    w->speakText(3, text, false, {});
    // Wait for the first audio, then cancel.
    for (;;) {
        // Events that come before the first audio are read and dropped here, and so is that first
        // audio message; the frames counted below start after it.
        auto m = w->next(20000);
        ASSERT_TRUE(m);
        if (m->is<WorkerMessage::Audio>())
            break;
    }
    w->cancel(3);
    Answers a = collect(*w, 3);
    EXPECT_TRUE(a.done);
    // After the cancel only what was already in the pipes comes out: the worker runs only a
    // little ahead of its reader, and stops at once (the whole text is many minutes long).
    EXPECT_LT(a.frames, 22050 * 10);

    // The worker goes on serving.
    w->speakText(4, "Hello world", false, {});
    Answers b = collect(*w, 4);
    EXPECT_TRUE(b.done);
    EXPECT_EQ(wordPositions(b), (std::vector<int>{1, 7}));
}

TEST(WorkerClient, ALongRequestNeverBlocksWhileTheWorkerWaitsForItsAudioToBeRead) {
    // The worker is held writing audio nobody reads yet while a text far larger than a pipe
    // goes to it: the request must be handed over without waiting on the worker.
    auto w = WorkerClient::start();
    std::string busy;
    for (int i = 0; i < 200; ++i)
        busy += "Keep talking for a while, please. ";
    w->speakText(1, busy, false, {});
    // 4 MiB, against the 64 KiB a Linux pipe holds by default. Nothing calls next() until both
    // requests and both cancels are out, so a write that waited for the worker would hang the test
    // here.
    const std::string huge(4 * 1024 * 1024, 'x');
    w->speakText(2, huge, false, {});
    w->cancel(1);
    w->cancel(2);
    // Both cancelled requests still owe a Done, and they are read in the order they were sent.
    EXPECT_TRUE(collect(*w, 1).done);
    EXPECT_TRUE(collect(*w, 2).done);
}

TEST(WorkerClient, ATextPastTheFrameLimitIsRefusedAndTheWorkerGoesOn) {
    auto w = WorkerClient::start();
    // The refusal is thrown by speakText() itself, so there is no answer to collect for request 1.
    // The request after it shows that the connection is still in step.
    EXPECT_THROW(w->speakText(1, std::string(17 * 1024 * 1024, 'a'), false, {}), SpeechError);
    w->speakText(2, "Hello", false, {});
    EXPECT_TRUE(collect(*w, 2).done);
}

TEST(WorkerClient, CancelOfAQueuedRequestAnswersDoneWithoutAudio) {
    auto w = WorkerClient::start();
    w->speakText(1, "Hello world", false, {});
    // Request 2 waits behind request 1 when it is cancelled; request 1 must still finish normally.
    w->speakText(2, "Hello world", false, {});
    w->cancel(2);
    EXPECT_TRUE(collect(*w, 1).done);
    Answers b = collect(*w, 2);
    EXPECT_TRUE(b.done);
    // The ceiling is two seconds, 44100 frames, so a little audio is tolerated.
    EXPECT_LE(b.frames, 22050 * 2);
}

TEST(WorkerClient, StartFailsWithTheEnginesReasonWhenItsDataIsMissing) {
    test::TempDir empty;
    // Set before start(), because a process gets its environment when it is launched. The variable
    // is restored before the directory goes, as locals are destroyed in reverse order.
    ScopedEnv env("ESPEAK_DATA_PATH", empty.path().toStdString());
    try {
        WorkerClient::start();
        // FAIL() records the failure and returns without throwing, so the catch below does not
        // take it for the expected error.
        FAIL() << "start() succeeded without data";
    } catch (const SpeechError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("The speech engine cannot start: espeak-ng found no data in"),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find(empty.path().toStdString()), std::string::npos) << what;
    }
}

TEST(WorkerClient, StartAdoptsAPrestartedWorkerOnceAndReportsItsFailure) {
    WorkerClient::prestart();
    const auto adopted = WorkerClient::start();
    const auto fresh = WorkerClient::start();
    EXPECT_FALSE(adopted->voices().empty());
    // Different process ids show that the second start() did not get the adopted worker again.
    EXPECT_NE(adopted->pid(), fresh->pid());

    // A prestarted worker that cannot initialise fails the start that adopts it, with why.
    test::TempDir empty;
    ScopedEnv env("ESPEAK_DATA_PATH", empty.path().toStdString());
    // Stands outside the try block: the failure has to surface from start(), not from prestart().
    WorkerClient::prestart();
    try {
        WorkerClient::start();
        FAIL() << "start() succeeded without data";
    } catch (const SpeechError& e) {
        EXPECT_NE(std::string(e.what()).find("espeak-ng found no data in"), std::string::npos)
            << e.what();
    }
}

TEST(WorkerClient, StartsWhileTheSoundServerDoesNotAnswer) {
    // The workers hand their audio back and never play it: none may wait for the sound server.
    test::PulseServer& server = test::PulseServer::ensure();
    server.freeze();
    // Declared outside the try block so that the worker can still be checked once the server is
    // running again.
    std::unique_ptr<WorkerClient> worker;
    try {
        worker = WorkerClient::start();
    } catch (...) {
        // The server must be thawed on this path too, or whatever uses it next would find it
        // frozen.
        server.thaw();
        throw;
    }
    server.thaw();
    EXPECT_FALSE(worker->voices().empty());
}

TEST(WorkerClient, StartFailsWhenTheProgramIsMissing) {
    ScopedEnv env("TALVIRA_SYNTH", "/nonexistent/talvira-synth");
    try {
        WorkerClient::start();
        FAIL();
    } catch (const SpeechError& e) {
        EXPECT_STREQ(e.what(), "The speech engine program cannot be started: "
                               "/nonexistent/talvira-synth: No such file or directory");
    }
}

TEST(WorkerClient, StartFailsWhenTheProgramNeverSaysHelloOrExitsAtOnce) {
    test::TempDir dir;
    // Three ways to fail: silence beyond the timeout, an exit code, and a signal. With exec the
    // sleep replaces the shell, so the process that was started is the one sleeping, not a child
    // of it.
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"#!/bin/sh\nexec sleep 30\n", "The speech engine did not answer within 0.3 seconds"},
        {"#!/bin/sh\nexit 3\n", "The speech engine stopped unexpectedly (exit code 3)"},
        {"#!/bin/sh\nkill -SEGV $$\n", "The speech engine stopped unexpectedly (signal 11)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const QString path = dir.writeFile(QStringLiteral("fake%1").arg(++n), c.script);
        // The kernel needs the execute permission to start the script, and the shell the read
        // permission to read it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        ScopedEnv env("TALVIRA_SYNTH", path.toStdString());
        try {
            // 300 milliseconds, which the first message reports as 0.3 seconds.
            WorkerClient::start(300);
            // ADD_FAILURE() does not return as FAIL() would, so the remaining scripts are still
            // tried.
            ADD_FAILURE() << "started";
        } catch (const SpeechError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(WorkerClient, AWorkerKilledMidRequestIsReportedAsDiedWithItsSignal) {
    for (int sig : {SIGKILL, SIGABRT}) {
        auto w = WorkerClient::start();
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += "A sentence to keep the engine busy for a while. ";
        w->speakText(9, text, false, {});
        // The first answer proves that the request is being worked on, so the signal lands in the
        // middle of it.
        auto first = w->next(20000);
        ASSERT_TRUE(first);
        ::kill(w->pid(), sig);
        // Once it is gone (a zombie, not yet reaped), writing to it must not raise SIGPIPE in
        // the caller: a long request fills no pipe and kills nobody.
        const std::string stat = "/proc/" + std::to_string(w->pid()) + "/stat";
        // Polls once a millisecond for up to 5000 rounds, about five seconds, and leaves as soon
        // as the process is a zombie.
        for (int i = 0; i < 5000 && !isZombie(stat); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        w->speakText(10, std::string(200000, 'a'), false, {});
        w->cancel(10);
        // Answers to request 9 sent before the signal may still come first; collect() reads
        // through them up to the death.
        Answers a = collect(*w, 9);
        EXPECT_TRUE(a.died);
        EXPECT_EQ(a.error,
                  "The speech engine stopped unexpectedly (signal " + std::to_string(sig) + ")");
        EXPECT_FALSE(w->alive());
        // Requests to a dead worker are dropped; next() keeps saying why.
        w->speakText(10, "Hello", false, {});
        auto again = w->next(1000);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->is<WorkerMessage::Died>());
    }
}

TEST(WorkerClient, TerminateKillsAndReapsTheWorker) {
    auto w = WorkerClient::start();
    const pid_t pid = w->pid();
    w->terminate();
    EXPECT_FALSE(w->alive());
    EXPECT_NE(::kill(pid, 0), 0); // reaped: no such process (not even a zombie)
    // With a timeout of 0 the death must be ready to report without any waiting.
    auto m = w->next(0);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->is<WorkerMessage::Died>());
}

TEST(WorkerClient, DestructorEndsTheWorkerWithoutLeavingAZombie) {
    pid_t pid = 0;
    {
        auto w = WorkerClient::start();
        // Copied out because the client no longer exists when the process is looked for.
        pid = w->pid();
        w->speakText(1, "Hello world, this text is still being spoken when we go.", false, {});
    }
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still counts as
    // existing, so a worker that was killed but not reaped would fail here.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(WorkerClient, DecodesAWavFileAtItsOwnRateAndChannels) {
    test::TempDir dir;
    const QString path = dir.filePath("tone.wav");
    test::writeSineWav(path, 16000, 2, 16, 500);
    auto w = WorkerClient::start();
    w->decodeFile(5, path.toStdString());
    Answers a = collect(*w, 5);
    ASSERT_TRUE(a.done) << a.error;
    EXPECT_EQ(a.sampleRate, 16000);
    EXPECT_EQ(a.channels, 2);
    // Half a second at 16000 Hz: 16000 * 500 / 1000 = 8000 frames.
    EXPECT_EQ(a.frames, 8000);
    // Equality sample by sample leaves no room for resampling, mixing or rounding on the way.
    EXPECT_EQ(a.pcm, test::readWavSamples(path));
}

TEST(WorkerClient, DecodeOfATextFileAnswersNotASoundFile) {
    test::TempDir dir;
    const QString path = dir.writeFile("notes.txt", "Hello, this is plain text.\n");
    auto w = WorkerClient::start();
    w->decodeFile(6, path.toStdString());
    Answers a = collect(*w, 6);
    EXPECT_FALSE(a.done);
    // rfind() with position 0 can match only at the very start, so this tests the prefix. The next
    // line wants a reason after it.
    EXPECT_EQ(a.error.rfind("not a sound file: ", 0), 0u) << a.error;
    EXPECT_GT(a.error.size(), std::string("not a sound file: ").size());
    // The worker is still there for the text.
    w->speakText(7, "Hello", false, {});
    EXPECT_TRUE(collect(*w, 7).done);
}
