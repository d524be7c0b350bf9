#pragma once

#include "platform/speech/engine/EngineEvent.h"
#include "platform/speech/engine/EventScheduler.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace talvira {

class AudioOutput;

// Hands the engine's events to the window when the output has played their frame. A thread of
// its own does so while a device plays, also while the engine thread is blocked handing audio to
// the device; the engine thread schedules events and releases the due ones between its steps.
// Every event goes out through post under the clock's mutex, so the two threads keep one order.
// Thread rule: made, used and destroyed on the engine thread; the clock's own thread runs only
// run(), and the scheduler, the watched output's playedBytes() and the release limit are touched
// only under m_mutex.
class EventClock {
public:
    using PostFunction = std::function<void(EngineEvent)>;

    explicit EventClock(PostFunction post); // starts the clock's thread
    ~EventClock();                          // stops and joins it
    EventClock(const EventClock&) = delete;
    EventClock& operator=(const EventClock&) = delete;

    // The output whose play clock releases events (nullptr: none). An output is only destroyed
    // after it was replaced here.
    void watch(AudioOutput* output);

    // Holds an event until the output has played the frame at byte position. textIndex: for a
    // Word, the code point index of the prepared text that heardTextIndex() then reports.
    void schedule(std::int64_t position, EngineEvent event, int textIndex = -1);
    // Hands an event to the window now, in order with those released.
    void post(EngineEvent event);
    void releaseDue();
    // Releases every event held, then last (a stream's EndStream).
    void releaseAllThen(EngineEvent last);
    // Drops the events of audio that will not be heard (see EventScheduler::dropUnplayed).
    void dropUnplayed();
    // Events at or past this output byte wait even when played: one may still come before them.
    void setReleaseLimit(std::int64_t limit);

    // The text index of the word heard last (any thread).
    int heardTextIndex() const { return m_heard.load(); }
    void setHeardTextIndex(int index) { m_heard.store(index); }

private:
    void run();
    void releaseDueLocked();
    void release(EventScheduler::Entry& entry);
    void assertEngineThread() const;

    PostFunction m_post;
    std::thread::id m_engineThread = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    EventScheduler m_scheduler;
    AudioOutput* m_output = nullptr;
    bool m_paced = false; // a play clock paces m_output (engine thread's copy, read unlocked)
    std::int64_t m_releaseLimit = std::numeric_limits<std::int64_t>::max();
    bool m_quit = false;
    std::atomic<int> m_heard{0};
    std::thread m_thread; // last: it starts once everything above is ready
};

} // namespace talvira
