/*
 * Gathers events from a posting thread so that a test on another can wait for them, count them or
 * copy them. The function from poster() appends under the mutex and then wakes waitFor, and the
 * readers take the same mutex and hand out copies, so posting can go on while a result is
 * examined.
 */
#pragma once

#include "platform/speech/engine/EngineEvent.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace talvira::test {

// The events an engine thread posts towards the window, kept in order. Any thread.
class PostedEvents {
public:
    std::function<void(EngineEvent)> poster() {
        // Holds a bare this, so the PostedEvents must outlive every copy of the function.
        return [this](EngineEvent e) {
            {
                std::lock_guard lock(m_mutex);
                m_events.push_back(std::move(e));
            }
            m_changed.notify_all();
        };
    }
    std::vector<EngineEvent> all() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    template <class Kind> int count(int streamNum = -1) const {
        std::lock_guard lock(m_mutex);
        int n = 0;
        // A negative streamNum matches every stream.
        for (const EngineEvent& e : m_events)
            n += e.is<Kind>() && (streamNum < 0 || e.streamNum == streamNum);
        return n;
    }
    template <class Kind> bool waitFor(int streamNum = -1, int n = 1, int timeoutMs = 10000) {
        std::unique_lock lock(m_mutex);
        // Counts all events kept, so one posted before the call is enough to return at once. Call
        // clear() first to wait for a new one. False means the time ran out.
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            int seen = 0;
            for (const EngineEvent& e : m_events)
                seen += e.is<Kind>() && (streamNum < 0 || e.streamNum == streamNum);
            return seen >= n;
        });
    }
    // The kinds in order, as the variant's indices, for comparing whole sequences.
    std::vector<std::size_t> kinds(int streamNum = -1) const {
        std::lock_guard lock(m_mutex);
        std::vector<std::size_t> out;
        for (const EngineEvent& e : m_events)
            if (streamNum < 0 || e.streamNum == streamNum)
                out.push_back(e.payload.index());
        return out;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<EngineEvent> m_events;
};

template <class Kind> std::size_t kindOf() {
    // Gives the same index that kinds() lists, taken from a default-made Kind.
    return EngineEvent::Payload(Kind{}).index();
}

} // namespace talvira::test
