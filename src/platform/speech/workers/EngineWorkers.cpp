// The client of every engine's worker at once: WorkerClient::start() and the client it makes.

#include "platform/speech/workers/EngineWorkers.h"

#include <algorithm>

namespace talvira {

namespace {

// The engine of so many recent requests is kept, for their answers still under way; a cancelled
// request's tail comes within a few requests.
constexpr std::size_t kRequestsRemembered = 64;

} // namespace

EngineWorkers::EngineWorkers(std::vector<std::unique_ptr<WorkerClient>> workers,
                             std::vector<const Program*> programs,
                             std::vector<std::vector<VoiceInfo>> listed, Starter start)
    : m_workers(std::move(workers)), m_programs(std::move(programs)), m_start(std::move(start)) {
    if (!m_start)
        m_start = [](const Program& program) { return startProgram(program); };
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        const std::vector<VoiceInfo>& voices = m_workers[i] ? m_workers[i]->voices() : listed[i];
        m_voices.insert(m_voices.end(), voices.begin(), voices.end());
        m_engines.push_back(voices.empty() ? std::string(m_programs[i]->engine)
                                           : voices.front().engine);
    }
}

int EngineWorkers::sampleRate(const std::string& voiceId) const {
    const auto& w = m_workers[indexOf(voiceId)];
    if (w)
        return w->sampleRate(voiceId);
    for (const VoiceInfo& v : m_voices)
        if (v.id == voiceId && v.sampleRate > 0)
            return v.sampleRate;
    return kDefaultSampleRate;
}

void EngineWorkers::speakText(std::uint32_t requestId, const std::string& utf8, bool ssml,
                              const SynthSettings& settings) {
    worker(indexOf(settings.voiceId), requestId).speakText(requestId, utf8, ssml, settings);
}

void EngineWorkers::decodeFile(std::uint32_t requestId, const std::string& path) {
    worker(0, requestId).decodeFile(requestId, path);
}

void EngineWorkers::prepareVoice(const std::string& voiceId) {
    const std::size_t index = indexOf(voiceId);
    if (m_workers[index])
        return;
    try {
        m_workers[index] = m_start(*m_programs[index]);
    } catch (const SpeechError&) {
        // The voice's first request starts it again, and fails with the reason.
    }
}

void EngineWorkers::cancel(std::uint32_t requestId) {
    const auto it = m_requestEngine.find(requestId);
    const std::size_t index = it == m_requestEngine.end() ? m_active : it->second;
    if (m_workers[index])
        m_workers[index]->cancel(requestId);
}

std::optional<WorkerMessage> EngineWorkers::next(int timeoutMs) {
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        if (i == m_active || !m_workers[i])
            continue;
        while (auto m = m_workers[i]->next(0)) {
            if (m->is<WorkerMessage::Died>()) {
                m_workers[i].reset();
                break;
            }
            return m; // the tail of a cancelled request: the caller drops it
        }
    }
    return m_workers[m_active]->next(timeoutMs);
}

bool EngineWorkers::alive() const {
    return m_workers[m_active] && m_workers[m_active]->alive();
}

pid_t EngineWorkers::pid() const {
    return m_workers[m_active] ? m_workers[m_active]->pid() : 0;
}

void EngineWorkers::terminate() {
    if (m_workers[m_active])
        m_workers[m_active]->terminate();
}

std::size_t EngineWorkers::indexOf(const std::string& voiceId) const {
    const auto it = std::find_if(m_voices.begin(), m_voices.end(),
                                 [&](const VoiceInfo& v) { return v.id == voiceId; });
    if (it == m_voices.end())
        return 0;
    const auto engine = std::find(m_engines.begin(), m_engines.end(), it->engine);
    return engine == m_engines.end() ? 0 : static_cast<std::size_t>(engine - m_engines.begin());
}

WorkerClient& EngineWorkers::worker(std::size_t index, std::uint32_t requestId) {
    // Started again after its death, also one that died idle since its last request (the
    // one of the latest request tells its death through next(), and the caller replaces
    // all of us when it finds that worker gone before a request); a worker that cannot
    // start fails this request.
    if (!m_workers[index] || (index != m_active && !m_workers[index]->alive())) {
        m_workers[index] = m_start(*m_programs[index]);
    }
    m_active = index;
    m_requestEngine[requestId] = index;
    if (m_requestEngine.size() > kRequestsRemembered)
        m_requestEngine.erase(m_requestEngine.begin());
    return *m_workers[index];
}

std::unique_ptr<WorkerClient> WorkerClient::start(int timeoutMs) {
    // Every worker is spawned before any is waited for, so their starts overlap.
    prestart();
    std::vector<std::unique_ptr<WorkerClient>> workers;
    std::vector<const Program*> started;
    std::vector<std::vector<VoiceInfo>> listed;
    for (const Program& program : programs()) {
        if (program.listVoices) {
            std::vector<VoiceInfo> voices = program.listVoices();
            if (voices.empty())
                continue;
            workers.push_back(nullptr);
            started.push_back(&program);
            listed.push_back(std::move(voices));
            continue;
        }
        try {
            workers.push_back(startProgram(program, timeoutMs));
        } catch (const SpeechError&) {
            if (workers.empty())
                throw; // without the first engine there is no voice to speak with
            continue;
        }
        started.push_back(&program);
        listed.emplace_back();
    }
    return std::make_unique<EngineWorkers>(std::move(workers), std::move(started),
                                           std::move(listed));
}

} // namespace talvira
