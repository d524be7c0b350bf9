#include "platform/speech/engine/EventClock.h"

#include "platform/speech/output/AudioOutput.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace talvira {

namespace {
constexpr int kClockPollUs = 1000; // how often the clock's thread reads the device clock
} // namespace

EventClock::EventClock(PostFunction post) : m_post(std::move(post)), m_thread([this] { run(); }) {}

EventClock::~EventClock() {
    assertEngineThread();
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void EventClock::assertEngineThread() const {
    Q_ASSERT(std::this_thread::get_id() == m_engineThread);
}

// While a device plays, releases each event as soon as the device's clock has passed its frame.
// PulseAudio's clock is read under its mainloop lock, so reading it here is safe.
void EventClock::run() {
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_output || !m_output->abilities().pacedByPlayClock || m_scheduler.empty()) {
            m_wake.wait(lock);
            continue;
        }
        try {
            releaseDueLocked();
        } catch (const SpeechError&) {
            // the engine thread meets the same failure and ends the stream
        }
        m_wake.wait_for(lock, std::chrono::microseconds(kClockPollUs));
    }
}

void EventClock::watch(AudioOutput* output) {
    assertEngineThread();
    {
        std::lock_guard lock(m_mutex);
        m_output = output;
    }
    m_paced = output && output->abilities().pacedByPlayClock;
    m_wake.notify_all();
}

void EventClock::schedule(std::int64_t position, EngineEvent event, int textIndex) {
    assertEngineThread();
    {
        std::lock_guard lock(m_mutex);
        m_scheduler.add(position, std::move(event), textIndex);
    }
    // Only a play clock is watched by the thread; into a file, waking it for each of a book's
    // events would cost the engine thread a system call apiece.
    if (m_paced)
        m_wake.notify_all();
}

void EventClock::post(EngineEvent event) {
    assertEngineThread();
    std::lock_guard lock(m_mutex);
    m_post(std::move(event));
}

void EventClock::releaseDue() {
    assertEngineThread();
    std::lock_guard lock(m_mutex);
    if (m_output)
        releaseDueLocked();
}

void EventClock::releaseDueLocked() {
    if (m_scheduler.empty())
        return;
    for (auto& entry : m_scheduler.takeDue(std::min(m_output->playedBytes(), m_releaseLimit)))
        release(entry);
}

void EventClock::releaseAllThen(EngineEvent last) {
    assertEngineThread();
    std::lock_guard lock(m_mutex);
    for (auto& entry : m_scheduler.takeAll())
        release(entry);
    m_post(std::move(last));
}

void EventClock::release(EventScheduler::Entry& entry) {
    if (entry.event.is<EngineEvent::Word>() && entry.textIndex >= 0)
        m_heard.store(entry.textIndex);
    m_post(std::move(entry.event));
}

void EventClock::dropUnplayed() {
    assertEngineThread();
    std::lock_guard lock(m_mutex);
    m_scheduler.dropUnplayed();
}

void EventClock::setReleaseLimit(std::int64_t limit) {
    assertEngineThread();
    std::lock_guard lock(m_mutex);
    m_releaseLimit = limit;
}

} // namespace talvira
