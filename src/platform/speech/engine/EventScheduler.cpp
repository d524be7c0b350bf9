/*
 * Keeps events sorted by byte position in a multimap and moves them out from the front as playback
 * advances, or all at once through takeAll().
 */
#include "platform/speech/engine/EventScheduler.h"

namespace talvira {

void EventScheduler::add(std::int64_t position, EngineEvent event, int textIndex) {
    m_entries.emplace(position, Entry{position, std::move(event), textIndex});
}

std::vector<EventScheduler::Entry> EventScheduler::takeDue(std::int64_t played) {
    std::vector<Entry> due;
    // Stops before an entry at played itself: with entries at 0 and 400 and played at 400, only
    // the first is due.
    auto end = m_entries.lower_bound(played);
    for (auto it = m_entries.begin(); it != end; ++it)
        due.push_back(std::move(it->second));
    m_entries.erase(m_entries.begin(), end);
    return due;
}

std::vector<EventScheduler::Entry> EventScheduler::takeAll() {
    std::vector<Entry> all;
    for (auto& [position, entry] : m_entries)
        all.push_back(std::move(entry));
    m_entries.clear();
    return all;
}

void EventScheduler::dropUnplayed() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // A VoiceChange stays as well, still at its old position.
        if (it->second.event.is<EngineEvent::StartStream>() ||
            it->second.event.is<EngineEvent::VoiceChange>())
            ++it;
        else
            it = m_entries.erase(it);
    }
}

} // namespace talvira
