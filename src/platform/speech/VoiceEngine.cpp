#include "VoiceEngine.h"

#include "WorkerClient.h"

namespace talvira {

struct EngineCommand {};

struct VoiceEngine::State {
    std::unique_ptr<WorkerClient> worker;
    std::vector<SpObjectTokenPtr> voices;
    PostFunction post;
};

VoiceEngine::VoiceEngine(std::unique_ptr<WorkerClient> worker,
                         std::vector<SpObjectTokenPtr> voices, PostFunction post)
    : m_state(std::make_unique<State>()) {
    m_workerPid = worker ? worker->pid() : 0;
    m_state->worker = std::move(worker);
    m_state->voices = std::move(voices);
    m_state->post = std::move(post);
}

VoiceEngine::~VoiceEngine() = default;

void VoiceEngine::speak(SpeakRequest, bool) {}
void VoiceEngine::waitForStream(int) {}
bool VoiceEngine::waitUntilDone(int) { return true; }
void VoiceEngine::pause() {}
void VoiceEngine::resume() {}
int VoiceEngine::skipSentences(int) { return 0; }
void VoiceEngine::setRate(int) {}
void VoiceEngine::setVolume(int) {}
void VoiceEngine::outputChanged() {}
qint64 VoiceEngine::workerPid() const {
    std::lock_guard lock(m_mutex);
    return m_workerPid;
}
void VoiceEngine::run() {}
void VoiceEngine::submit(std::shared_ptr<EngineCommand>) {}

} // namespace talvira
