#include "platform/speech/engine/VoicePlan.h"

#include "platform/speech/engine/SoundSources.h"

#include <algorithm>
#include <limits>

// A text whose markup switches to a voice of another engine (or of another rate) is spoken in
// runs, one request each, by the worker of each run's voice, one after the other into the same
// stream. Each run is a document of its own: the elements open at its start are opened again.

namespace talvira {

namespace {

// One engine, one rate: a run of one voice goes on in the other.
bool sameKind(const WorkerClient* engines, const std::string& a, const std::string& b) {
    if (a == b || !engines)
        return true;
    return VoicePlan::engineOf(engines, a) == VoicePlan::engineOf(engines, b) &&
           engines->sampleRate(a) == engines->sampleRate(b);
}

} // namespace

SpObjectTokenPtr voiceTokenNamed(const std::vector<SpObjectTokenPtr>& voices,
                                 const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    for (const auto& token : voices) {
        if (token->Id() == wanted || token->Id().endsWith(u'/' + wanted) ||
            token->Id().endsWith(u'_' + wanted) ||
            token->GetDescription().compare(wanted, Qt::CaseInsensitive) == 0)
            return token;
    }
    return nullptr;
}

std::string VoicePlan::engineOf(const WorkerClient* engines, const std::string& voiceId) {
    if (!engines)
        return std::string();
    const std::vector<VoiceInfo>& voices = engines->voices();
    const auto it = std::find_if(voices.begin(), voices.end(),
                                 [&](const VoiceInfo& v) { return v.id == voiceId; });
    if (it != voices.end())
        return it->engine;
    return voices.empty() ? std::string() : voices.front().engine;
}

VoicePlan::VoicePlan(const SpokenText& text, const OwnVoice& own,
                     const std::vector<SpObjectTokenPtr>& voices, const QString& documentFolder,
                     const WorkerClient* engines) {
    const std::string& utf8 = text.prepared.utf8;
    const std::string& voiceId = own.id;
    m_runs = {Run{0, voiceId}};
    std::vector<std::string> open; // the voice in force inside each open <voice>
    for (const enginetext::VoiceSwitch& sw : text.switches) {
        const std::string outer = open.empty() ? voiceId : open.back();
        std::string id = outer;
        if (sw.opens) {
            // A name no token has: the engine of the voice around it makes of it what it can.
            const SpObjectTokenPtr token =
                sw.name.empty() ? own.token : voiceTokenNamed(voices, sw.name);
            if (token)
                id = token->Id().toStdString();
            open.push_back(id);
        } else {
            if (!open.empty())
                open.pop_back();
            id = open.empty() ? voiceId : open.back();
        }
        if (sameKind(engines, id, m_runs.back().voiceId))
            continue;
        // A start tag belongs to the run it opens, an end tag to the run it closes.
        const int at = sw.opens ? sw.tagStart : sw.index;
        if (enginetext::speaksBetween(utf8, m_runs.back().from, at)) {
            m_runs.push_back(Run{at, id});
            continue;
        }
        // Nothing is spoken since the last cut (blanks between two voices): that run takes the
        // new voice, and joins the one before when it is of its kind.
        m_runs.back().voiceId = id;
        if (m_runs.size() > 1 && sameKind(engines, id, m_runs[m_runs.size() - 2].voiceId))
            m_runs.pop_back();
    }
    // A run with nothing left to say (the end tags closing a text) would only start its
    // engine's worker for silence.
    while (m_runs.size() > 1 &&
           !enginetext::speaksBetween(utf8, m_runs.back().from, std::numeric_limits<int>::max()))
        m_runs.pop_back();
    cutAtSounds(text.prepared, documentFolder);
}

// Each <audio> element whose file is there is a run of its own, in the voice in force there:
// its sound is decoded by the worker (libsndfile parses what it is given) and played between
// the text before and after; its content is that run's text when the worker cannot decode it.
// The content of any other is spoken where it stands, and the log says why once.
void VoicePlan::cutAtSounds(const PreparedText& prepared, const QString& documentFolder) {
    const auto splitAt = [this](int at) {
        auto it = std::upper_bound(m_runs.begin(), m_runs.end(), at,
                                   [](int i, const Run& r) { return i < r.from; });
        Run& holder = *(it - 1);
        if (holder.from == at)
            return static_cast<std::size_t>(it - 1 - m_runs.begin());
        const Run after{at, holder.voiceId, -1};
        const auto inserted = m_runs.insert(it, after);
        return static_cast<std::size_t>(inserted - m_runs.begin());
    };
    m_soundsNotPlayed.assign(prepared.sounds.size(), QString());
    for (std::size_t i = 0; i < prepared.sounds.size(); ++i) {
        const PreparedText::Sound& sound = prepared.sounds[i];
        QString why;
        if (soundElementPath(sound, documentFolder, why).isEmpty()) {
            m_soundsNotPlayed[i] = soundNotPlayedNotice(sound, why);
            continue;
        }
        const std::size_t first = splitAt(sound.from);
        const std::size_t end = splitAt(sound.to);
        m_runs[first].sound = static_cast<int>(i);
        // A voice switch inside its content speaks only in the fallback; the sound is one run.
        m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                     m_runs.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

const VoicePlan::Run& VoicePlan::runAt(int index) const {
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                        [](int i, const Run& r) { return i < r.from; });
    return after == m_runs.begin() ? m_runs.front() : *(after - 1);
}

int VoicePlan::runEnd(int index) const {
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                        [](int i, const Run& r) { return i < r.from; });
    return after == m_runs.end() ? std::numeric_limits<int>::max() : after->from;
}

const WorkerClient::Program* VoicePlan::piecesProgram(const WorkerClient* engines) const {
    const std::vector<WorkerClient::Program>& programs = WorkerClient::programs();
    if (!engines)
        return &programs.front();
    const std::string engine = engineOf(engines, m_runs.front().voiceId);
    for (const Run& run : m_runs)
        if (engineOf(engines, run.voiceId) != engine)
            return nullptr;
    const auto program =
        std::find_if(programs.begin(), programs.end(),
                     [&](const WorkerClient::Program& p) { return engine == p.engine; });
    return program != programs.end() ? &*program : nullptr;
}

} // namespace talvira
