#pragma once

#include "platform/speech/engine/SpeakRequest.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace talvira {

// One request from the window to the engine thread, answered in place: what is asked, and
// the answer that the engine fills in.
struct EngineCommand {
    // A stream to queue, after dropping every stream taken so far when purge is set.
    struct Speak {
        SpeakRequest request;
        bool purge = false;
    };
    struct Pause {};
    struct Resume {};
    // Sentences to move from the one being heard (negative: back); answered in skipped.
    struct Skip {
        int sentences = 0;
    };
    struct SetRate {
        int rate = 0; // -10..10
    };
    struct SetVolume {
        int volume = 100; // 0..100
    };
    // The output for the following streams changed: an idle file output is released.
    struct OutputChanged {};
    // The voice for the following streams: its engine's worker starts if it has not yet.
    struct VoiceChosen {
        std::string voiceId;
    };
    using Payload =
        std::variant<Speak, Pause, Resume, Skip, SetRate, SetVolume, OutputChanged, VoiceChosen>;

    // Made in place: a variant moved from a temporary trips GCC's uninitialised-use warning
    // in sanitizer builds.
    template <class Kind>
    explicit EngineCommand(Kind what) : payload(std::in_place_type<Kind>, std::move(what)) {}

    Payload payload;
    // Answered under the queue's mutex.
    bool done = false;
    std::string error; // Speak: why its output could not be opened
    int skipped = 0;   // Skip: the sentences actually skipped

    template <class Kind> bool is() const { return std::holds_alternative<Kind>(payload); }
};

// The mailbox between the window thread and the engine thread: the commands not yet taken, the
// streams taken but not ended, the interrupter of the live output and the worker's process id.
// Any thread; everything under one mutex. The window thread submits and waits, the engine thread
// takes, answers and reports streams as they end.
class CommandQueue {
public:
    using Command = std::shared_ptr<EngineCommand>;

    // Window thread.
    void submit(Command command);
    void waitAnswered(const EngineCommand& command);
    // The stream becomes open (after a purge, in place of every stream taken so far).
    void streamTaken(int streamNum, bool purge);
    // Every stream taken so far is dropped, whenever the engine gets to the purge.
    void streamsPurged();
    void waitForStream(int streamNum);
    bool waitUntilDone(int msTimeout);
    // Ends the engine thread's loop and wakes a blocked write.
    void quit();

    // Engine thread.
    // The commands submitted so far; false once quit() was called.
    bool take(std::deque<Command>& commands);
    // Waits until a command comes or quit() is called (-1: without a limit).
    void waitForWork(int ms);
    // Whether a command waits or quit() was called, without taking anything.
    bool workWaiting() const;
    void answer(EngineCommand& command);
    void streamClosed(int streamNum);
    void closeAllStreams();
    // What wakes a blocked write on the live output (none: nullptr).
    void setInterrupt(std::function<void()> interrupt);

    // Any thread.
    void setWorkerPid(qint64 pid);
    qint64 workerPid() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // the engine thread's: work came
    std::condition_variable m_progress; // the window's: an answer or a stream's end
    std::deque<Command> m_commands;
    std::vector<int> m_openStreams;
    std::function<void()> m_interrupt;
    bool m_quit = false;
    qint64 m_workerPid = 0;
};

} // namespace talvira
