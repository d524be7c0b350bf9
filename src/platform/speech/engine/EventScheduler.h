#pragma once

#include "platform/speech/engine/EngineEvent.h"

#include <cstdint>
#include <map>
#include <vector>

namespace talvira {

// Holds the events of the audio written so far until the output has played their frame. The
// clock is the output's played byte count, which the caller passes in; positions are absolute
// output bytes. Events at the same position keep the order in which they were added. Not
// thread-safe: the EventClock that owns it uses it from the engine thread and from its own
// thread, always under its mutex.
class EventScheduler {
public:
    struct Entry {
        std::int64_t position = 0;
        EngineEvent event;
        int textIndex = -1; // Word/Sentence: code point index in the prepared text
    };

    void add(std::int64_t position, EngineEvent event, int textIndex = -1);
    // The entries whose frame has started playing (position < played), in order.
    std::vector<Entry> takeDue(std::int64_t played);
    std::vector<Entry> takeAll();
    // Drops the events of audio that will not be heard; a stream's StartStream stays, so the
    // stream still starts when its next audio plays.
    void dropUnplayed();
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }

private:
    std::multimap<std::int64_t, Entry> m_entries;
};

} // namespace talvira
