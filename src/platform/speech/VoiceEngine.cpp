/*
 * Carries calls from the window thread to the engine thread as queued commands. A call fills in an
 * EngineCommand, and submit appends it under m_mutex, calls m_interrupt if one is set and signals
 * m_wake. A speak that has a stream and skipSentences then block on m_progress until their command
 * is done; the setters, pause and resume return once it is queued. m_openStreams, under the same
 * mutex, is what the two waiting calls watch.
 */
#include "platform/speech/VoiceEngine.h"

#include "platform/speech/EngineState.h"

#include <algorithm>

namespace talvira {

// ---- window thread -------------------------------------------------------------------------

VoiceEngine::VoiceEngine(std::unique_ptr<WorkerClient> worker, std::vector<SpObjectTokenPtr> voices,
                         PostFunction post)
    : m_state(std::make_unique<State>(*this)) {
    // Read before the move below, which leaves worker null; 0 stands for no worker.
    m_workerPid = worker ? worker->pid() : 0;
    m_state->worker = std::move(worker);
    m_state->voices = std::move(voices);
    if (!m_state->voices.empty())
        m_state->lastVoiceId = m_state->voices.front()->Id().toStdString();
    m_state->postFn = std::move(post);
    // Started last, so that run() finds the worker, voices and post function in place.
    m_thread = std::thread([this] { run(); });
}

VoiceEngine::~VoiceEngine() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        if (m_interrupt)
            m_interrupt();
    }
    m_wake.notify_all();
    // run() uses this object, so the thread must end before the members go; destroying a
    // std::thread still joinable would end the program.
    m_thread.join();
}

void VoiceEngine::submit(std::shared_ptr<EngineCommand> command) {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
        if (m_interrupt)
            m_interrupt();
    }
    m_wake.notify_all();
}

void VoiceEngine::speak(SpeakRequest request, bool purge) {
    auto command = std::make_shared<EngineCommand>();
    command->kind = EngineCommand::Kind::Speak;
    command->purge = purge;
    const int streamNum = request.streamNum;
    const bool hasStream = request.prepared || !request.text.isEmpty();
    command->request = std::move(request);
    {
        std::lock_guard lock(m_mutex);
        // Every stream taken so far is dropped by this command, whenever the engine gets to it.
        if (purge)
            m_openStreams.clear();
        // Listed before the command is queued, so the engine cannot get to a stream that is not
        // yet listed. With 3 and 4 open, a purging speak of 5 leaves only 5.
        if (hasStream)
            m_openStreams.push_back(streamNum);
    }
    submit(command);
    // A purge alone has nothing to report: the window goes on at once, even while the engine
    // is still waiting for a sound server that has stopped answering.
    if (!hasStream)
        return;
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [&] { return command->done; });
    // A failure on the engine's side travels as text in the command and is thrown here, on the
    // caller's thread.
    if (!command->error.empty())
        throw SpeechError(SpeechError::kDevice, QString::fromStdString(command->error));
}

void VoiceEngine::waitForStream(int streamNum) {
    std::unique_lock lock(m_mutex);
    // A number that is not listed, whether finished, purged or never spoken, returns at once.
    m_progress.wait(lock, [&] {
        return std::find(m_openStreams.begin(), m_openStreams.end(), streamNum) ==
               m_openStreams.end();
    });
}

bool VoiceEngine::waitUntilDone(int msTimeout) {
    std::unique_lock lock(m_mutex);
    auto done = [&] { return m_openStreams.empty(); };
    // A negative timeout waits without limit; 0 only reports whether any stream is open.
    if (msTimeout < 0) {
        m_progress.wait(lock, done);
        return true;
    }
    return m_progress.wait_for(lock, std::chrono::milliseconds(msTimeout), done);
}

void VoiceEngine::pause() {
    auto command = std::make_shared<EngineCommand>();
    command->kind = EngineCommand::Kind::Pause;
    submit(command);
}

void VoiceEngine::resume() {
    auto command = std::make_shared<EngineCommand>();
    command->kind = EngineCommand::Kind::Resume;
    submit(command);
}

int VoiceEngine::skipSentences(int count) {
    auto command = std::make_shared<EngineCommand>();
    command->kind = EngineCommand::Kind::Skip;
    command->value = count;
    submit(command);
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock, [&] { return command->done; });
    return command->result;
}

void VoiceEngine::setRate(int rate) {
    auto command = std::make_shared<EngineCommand>();
    command->kind = EngineCommand::Kind::Rate;
    command->value = rate;
    submit(command);
}

void VoiceEngine::setVolume(int volume) {
    auto command = std::make_shared<EngineCommand>();
    command->kind = EngineCommand::Kind::Volume;
    command->value = volume;
    submit(command);
}

void VoiceEngine::outputChanged() {
    auto command = std::make_shared<EngineCommand>();
    command->kind = EngineCommand::Kind::OutputChanged;
    submit(command);
}

qint64 VoiceEngine::workerPid() const {
    std::lock_guard lock(m_mutex);
    return m_workerPid;
}

} // namespace talvira
