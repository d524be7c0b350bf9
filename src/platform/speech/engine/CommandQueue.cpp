/*
 * Carries commands from the window thread to the engine thread and their answers back. A submitted
 * command is queued, taken out in a batch by take() and marked done by answer(), which wakes
 * waitAnswered(). Streams follow a second path: they stay in the open list from streamTaken()
 * until closed or purged, and waitForStream() and waitUntilDone() test that list. One mutex guards
 * all of it.
 */
#include "platform/speech/engine/CommandQueue.h"

#include <algorithm>
#include <chrono>

namespace talvira {

void CommandQueue::submit(Command command) {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
        // Called with the mutex held, so setInterrupt() cannot replace it and let the output be
        // destroyed in mid-call. The interrupter must therefore not call back into this queue.
        if (m_interrupt)
            m_interrupt();
    }
    m_wake.notify_all();
}

void CommandQueue::waitAnswered(const EngineCommand& command) {
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [&] { return command.done; });
}

void CommandQueue::streamTaken(int streamNum, bool purge) {
    std::lock_guard lock(m_mutex);
    // Every stream taken so far is dropped by the purge, whenever the engine gets to it.
    if (purge)
        m_openStreams.clear();
    // Added after the clear, so the stream that came with the purge stays open itself.
    m_openStreams.push_back(streamNum);
}

void CommandQueue::streamsPurged() {
    std::lock_guard lock(m_mutex);
    m_openStreams.clear();
}

void CommandQueue::waitForStream(int streamNum) {
    std::unique_lock lock(m_mutex);
    // A number not in the list counts as ended, so a stream already closed returns at once.
    m_progress.wait(lock, [&] {
        return std::find(m_openStreams.begin(), m_openStreams.end(), streamNum) ==
               m_openStreams.end();
    });
}

bool CommandQueue::waitUntilDone(int msTimeout) {
    std::unique_lock lock(m_mutex);
    auto done = [&] { return m_openStreams.empty(); };
    if (msTimeout < 0) {
        m_progress.wait(lock, done);
        return true;
    }
    return m_progress.wait_for(lock, std::chrono::milliseconds(msTimeout), done);
}

void CommandQueue::quit() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        if (m_interrupt)
            m_interrupt();
    }
    m_wake.notify_all();
}

bool CommandQueue::take(std::deque<Command>& commands) {
    std::lock_guard lock(m_mutex);
    if (m_quit)
        return false;
    // The deque passed in must be empty: whatever it held would land in the queue and be taken
    // next time.
    commands.swap(m_commands);
    return true;
}

void CommandQueue::waitForWork(int ms) {
    std::unique_lock lock(m_mutex);
    auto ready = [&] { return !m_commands.empty() || m_quit; };
    if (ms < 0)
        m_wake.wait(lock, ready);
    else
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

bool CommandQueue::workWaiting() const {
    std::lock_guard lock(m_mutex);
    return !m_commands.empty() || m_quit;
}

void CommandQueue::answer(EngineCommand& command) {
    {
        std::lock_guard lock(m_mutex);
        command.done = true;
    }
    m_progress.notify_all();
}

void CommandQueue::streamClosed(int streamNum) {
    {
        std::lock_guard lock(m_mutex);
        // A number that a purge has already removed is not found, and the list stays as it is.
        m_openStreams.erase(std::remove(m_openStreams.begin(), m_openStreams.end(), streamNum),
                            m_openStreams.end());
    }
    m_progress.notify_all();
}

void CommandQueue::closeAllStreams() {
    {
        std::lock_guard lock(m_mutex);
        m_openStreams.clear();
    }
    m_progress.notify_all();
}

void CommandQueue::setInterrupt(std::function<void()> interrupt) {
    std::lock_guard lock(m_mutex);
    m_interrupt = std::move(interrupt);
}

void CommandQueue::setWorkerPid(qint64 pid) {
    std::lock_guard lock(m_mutex);
    m_workerPid = pid;
}

qint64 CommandQueue::workerPid() const {
    std::lock_guard lock(m_mutex);
    return m_workerPid;
}

} // namespace talvira
