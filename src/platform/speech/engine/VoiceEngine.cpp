/*
 * Turns each request into an EngineCommand held by shared_ptr and passes it through the
 * CommandQueue to the thread that runs the CommandLoop. Construction moves the worker, the voices
 * and the post function into that thread, leaving only the queue and the thread handle here.
 * Setters submit and return, while speaking a stream and skipping keep their pointer, wait for the
 * answer and read the result from the command.
 */
#include "platform/speech/engine/VoiceEngine.h"

#include "platform/speech/engine/CommandLoop.h"
#include "platform/speech/engine/CommandQueue.h"
#include "platform/speech/workers/WorkerClient.h"

namespace talvira {

VoiceEngine::VoiceEngine(std::unique_ptr<WorkerClient> worker, std::vector<SpObjectTokenPtr> voices,
                         PostFunction post)
    : m_commands(std::make_unique<CommandQueue>()) {
    // Must come before the lambda below, whose capture moves the worker out and leaves this
    // pointer null.
    m_commands->setWorkerPid(worker ? worker->pid() : 0);
    // The loop, its event clock and its synthesis run are made on the engine thread itself,
    // which alone uses them.
    m_thread = std::thread([this, worker = std::move(worker), voices = std::move(voices),
                            post = std::move(post)]() mutable {
        CommandLoop loop(*m_commands, std::move(worker), std::move(voices), std::move(post));
        loop.run();
    });
}

VoiceEngine::~VoiceEngine() {
    // Quit has to precede the join, which waits for the loop to return; the loop uses the queue by
    // reference, so the queue is destroyed only after that.
    m_commands->quit();
    m_thread.join();
}

void VoiceEngine::submit(std::shared_ptr<EngineCommand> command) {
    m_commands->submit(std::move(command));
}

void VoiceEngine::speak(SpeakRequest request, bool purge) {
    // Copied now because the request is moved into the command below.
    const int streamNum = request.streamNum;
    const bool hasStream = request.prepared || !request.text.isEmpty();
    auto command =
        std::make_shared<EngineCommand>(EngineCommand::Speak{std::move(request), purge});
    // Recorded before the command is submitted, so the engine thread cannot handle a stream the
    // queue has not yet counted.
    if (hasStream)
        m_commands->streamTaken(streamNum, purge);
    else if (purge)
        m_commands->streamsPurged();
    submit(command);
    // A purge alone has nothing to report: the window goes on at once, even while the engine
    // is still waiting for a sound server that has stopped answering.
    if (!hasStream)
        return;
    m_commands->waitAnswered(*command);
    if (!command->error.empty())
        throw SpeechError(SpeechError::kDevice, QString::fromStdString(command->error));
}

void VoiceEngine::waitForStream(int streamNum) {
    m_commands->waitForStream(streamNum);
}

bool VoiceEngine::waitUntilDone(int msTimeout) {
    return m_commands->waitUntilDone(msTimeout);
}

void VoiceEngine::pause() {
    submit(std::make_shared<EngineCommand>(EngineCommand::Pause{}));
}

void VoiceEngine::resume() {
    submit(std::make_shared<EngineCommand>(EngineCommand::Resume{}));
}

int VoiceEngine::skipSentences(int count) {
    auto command = std::make_shared<EngineCommand>(EngineCommand::Skip{count});
    submit(command);
    // The skipped count is valid only after this wait.
    m_commands->waitAnswered(*command);
    return command->skipped;
}

void VoiceEngine::setRate(int rate) {
    submit(std::make_shared<EngineCommand>(EngineCommand::SetRate{rate}));
}

void VoiceEngine::setVolume(int volume) {
    submit(std::make_shared<EngineCommand>(EngineCommand::SetVolume{volume}));
}

void VoiceEngine::voiceChosen(const std::string& voiceId) {
    submit(std::make_shared<EngineCommand>(EngineCommand::VoiceChosen{voiceId}));
}

void VoiceEngine::outputChanged() {
    submit(std::make_shared<EngineCommand>(EngineCommand::OutputChanged{}));
}

qint64 VoiceEngine::workerPid() const {
    return m_commands->workerPid();
}

} // namespace talvira
