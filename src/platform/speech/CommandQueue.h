#pragma once

#include "platform/speech/VoiceEngine.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talvira {

// One request from the window to the engine thread, answered in place.
struct EngineCommand {
    enum class Kind { Speak, Pause, Resume, Skip, Rate, Volume, OutputChanged };
    Kind kind = Kind::Speak;
    SpeakRequest request;
    bool purge = false;
    int value = 0;
    // Answered under the queue's mutex.
    bool done = false;
    std::string error;
    int result = 0;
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
