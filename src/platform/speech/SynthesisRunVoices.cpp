#include "platform/speech/SynthesisRun.h"

#include "platform/speech/EventClock.h"

#include <algorithm>

// A text whose markup switches to a voice of another engine (or of another rate) is spoken in
// runs, one request each, by the worker of each run's voice, one after the other into the same
// stream. Each run is a document of its own: the elements open at its start are opened again.

namespace talvira {

using synthesis::Run;
using synthesis::Stream;

// An unknown voice (and the empty id) is spoken by the first engine, as the workers route it.
std::string SynthesisRun::engineOf(const std::string& voiceId) const {
    if (!m_worker)
        return std::string();
    const std::vector<VoiceInfo>& voices = m_worker->voices();
    const auto it = std::find_if(voices.begin(), voices.end(),
                                 [&](const VoiceInfo& v) { return v.id == voiceId; });
    if (it != voices.end())
        return it->engine;
    return voices.empty() ? std::string() : voices.front().engine;
}

bool SynthesisRun::sameKind(const std::string& a, const std::string& b) const {
    if (a == b || !m_worker)
        return true;
    return engineOf(a) == engineOf(b) && m_worker->sampleRate(a) == m_worker->sampleRate(b);
}

void SynthesisRun::findRuns() {
    Stream& st = *m_stream;
    st.runs = {Run{0, st.request.voiceId}};
    std::vector<std::string> open; // the voice in force inside each open <voice>
    for (const enginetext::VoiceSwitch& sw : st.switches) {
        const std::string outer = open.empty() ? st.request.voiceId : open.back();
        std::string id = outer;
        if (sw.opens) {
            // A name no token has: the engine of the voice around it makes of it what it can.
            if (const SpObjectTokenPtr token = voiceNamed(sw.name))
                id = token->Id().toStdString();
            open.push_back(id);
        } else {
            if (!open.empty())
                open.pop_back();
            id = open.empty() ? st.request.voiceId : open.back();
        }
        if (sameKind(id, st.runs.back().voiceId))
            continue;
        // A start tag belongs to the run it opens, an end tag to the run it closes.
        const int at = sw.opens ? sw.tagStart : sw.index;
        if (enginetext::speaksBetween(st.prepared.utf8, st.runs.back().from, at)) {
            st.runs.push_back(Run{at, id});
            continue;
        }
        // Nothing is spoken since the last cut (blanks between two voices): that run takes the
        // new voice, and joins the one before when it is of its kind.
        st.runs.back().voiceId = id;
        if (st.runs.size() > 1 && sameKind(id, st.runs[st.runs.size() - 2].voiceId))
            st.runs.pop_back();
    }
    // A run with nothing left to say (the end tags closing a text) would only start its
    // engine's worker for silence.
    while (st.runs.size() > 1 && !enginetext::speaksBetween(st.prepared.utf8, st.runs.back().from,
                                                            std::numeric_limits<int>::max()))
        st.runs.pop_back();
}

const Run& SynthesisRun::runAt(int index) const {
    const std::vector<Run>& runs = m_stream->runs;
    const auto after = std::upper_bound(runs.begin(), runs.end(), index,
                                        [](int i, const Run& r) { return i < r.from; });
    return after == runs.begin() ? runs.front() : *(after - 1);
}

int SynthesisRun::runEnd(int index) const {
    const std::vector<Run>& runs = m_stream->runs;
    const auto after = std::upper_bound(runs.begin(), runs.end(), index,
                                        [](int i, const Run& r) { return i < r.from; });
    return after == runs.end() ? std::numeric_limits<int>::max() : after->from;
}

// The run under way has all its audio: the next one starts at once, behind what waits to be
// written, while what is heard is still the run before.
bool SynthesisRun::startNextRun() {
    const synthesis::Segment& seg = m_stream->segment;
    if (!seg.done || seg.decoding || !m_stream->hasText ||
        seg.endIndex == std::numeric_limits<int>::max())
        return false;
    startSegment(seg.endIndex, false, false);
    return true;
}

// After a restart (a skip back or forth), the voice of the place it restarts at is the one
// heard, even when the switch to it was passed over: the last switch before it is taken again
// at the first word.
void SynthesisRun::voiceInForceAt(int index) {
    Stream& st = *m_stream;
    std::size_t next = 0;
    while (next < st.switches.size() && st.switches[next].index <= index)
        ++next;
    if (next > 0) {
        st.nextSwitch = next - 1;
        return;
    }
    st.nextSwitch = 0;
    const SpObjectTokenPtr own = st.request.voiceToken;
    if (own && own != st.voice) {
        st.voice = own;
        schedule(streamBytes(), EngineEvent::VoiceChange{own});
    }
}

} // namespace talvira
