#include "platform/speech/engine/SynthesisRun.h"

#include "platform/speech/engine/EventClock.h"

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
    cutAtSounds();
}

// Each <audio> element whose file is there is a run of its own, in the voice in force there:
// its sound is decoded by the worker (libsndfile parses what it is given) and played between
// the text before and after; its content is that run's text when the worker cannot decode it.
// The content of any other is spoken where it stands, and the log says why once.
void SynthesisRun::cutAtSounds() {
    Stream& st = *m_stream;
    const auto splitAt = [&st](int at) {
        auto it = std::upper_bound(st.runs.begin(), st.runs.end(), at,
                                   [](int i, const Run& r) { return i < r.from; });
        Run& holder = *(it - 1);
        if (holder.from == at)
            return static_cast<std::size_t>(it - 1 - st.runs.begin());
        const Run after{at, holder.voiceId, -1};
        const auto inserted = st.runs.insert(it, after);
        return static_cast<std::size_t>(inserted - st.runs.begin());
    };
    st.soundsNotPlayed.assign(st.prepared.sounds.size(), QString());
    for (std::size_t i = 0; i < st.prepared.sounds.size(); ++i) {
        const PreparedText::Sound& sound = st.prepared.sounds[i];
        QString why;
        if (soundPath(sound, why).isEmpty()) {
            st.soundsNotPlayed[i] = soundNotPlayed(sound, why);
            continue;
        }
        const std::size_t first = splitAt(sound.from);
        const std::size_t end = splitAt(sound.to);
        st.runs[first].sound = static_cast<int>(i);
        // A voice switch inside its content speaks only in the fallback; the sound is one run.
        st.runs.erase(st.runs.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                      st.runs.begin() + static_cast<std::ptrdiff_t>(end));
    }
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
    if (!seg.done || (seg.decoding && !seg.soundRun) || !m_stream->hasText ||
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
