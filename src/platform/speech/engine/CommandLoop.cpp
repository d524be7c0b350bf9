#include "platform/speech/engine/CommandLoop.h"

#include "platform/speech/engine/CommandQueue.h"

namespace talvira {

namespace {

constexpr int kIdlePollMs = 2; // re-check of the play clock while audio drains
constexpr int kPausedPollMs = 5;
constexpr int kDrainMs = 30; // the tail left to the server's drain

} // namespace

CommandLoop::CommandLoop(CommandQueue& commands, std::unique_ptr<WorkerClient> worker,
                         std::vector<SpObjectTokenPtr> voices, EventClock::PostFunction post,
                         OutputOpener openOutput, SynthesisRun::WorkerStarter startWorker)
    : m_commands(commands), m_openOutput(std::move(openOutput)), m_clock(std::move(post)),
      m_run(std::move(worker), std::move(voices), m_clock, *this, std::move(startWorker)) {
    if (!m_openOutput)
        m_openOutput = &talvira::openOutput;
}

CommandLoop::~CommandLoop() = default;

void CommandLoop::run() {
    for (;;) {
        if (m_output)
            m_output->clearInterrupt();
        std::deque<CommandQueue::Command> commands;
        if (!m_commands.take(commands))
            break;
        for (const auto& command : commands) {
            handle(*command);
            m_commands.answer(*command);
        }
        step();
    }
    m_run.abandon();
    m_queue.clear();
    // Closing the device drops what it holds; a flush first would wait on the server.
    closeOutput();
    m_run.stopWorker();
    m_commands.closeAllStreams();
}

void CommandLoop::handle(EngineCommand& command) {
    try {
        std::visit([&](auto& payload) { apply(payload, command); }, command.payload);
    } catch (const SpeechError& err) {
        m_run.fail(err.what());
        closeOutput();
    }
}

void CommandLoop::apply(EngineCommand::Speak& speak, EngineCommand& command) {
    if (speak.purge)
        purge();
    SpeakRequest& request = speak.request;
    if (!request.prepared && request.text.isEmpty())
        return;
    // With nothing else to play, open the output now so that a missing device fails the Speak
    // call itself.
    if (!m_run.active() && m_queue.empty() && (!m_output || !(m_outputSpec == request.output))) {
        try {
            openOutput(request.output);
        } catch (const SpeechError& err) {
            command.error = err.what();
            m_commands.streamClosed(request.streamNum);
            return;
        }
    }
    m_queue.push_back(std::move(request));
}

void CommandLoop::apply(EngineCommand::Pause&, EngineCommand&) {
    m_paused = true;
    if (m_output)
        m_output->setPaused(true);
}

void CommandLoop::apply(EngineCommand::Resume&, EngineCommand&) {
    m_paused = false;
    m_run.resumed();
    if (m_output)
        m_output->setPaused(false);
}

void CommandLoop::apply(EngineCommand::Skip& skip, EngineCommand& command) {
    command.skipped = m_run.skip(skip.sentences);
}

void CommandLoop::apply(EngineCommand::SetRate& rate, EngineCommand&) {
    m_run.setRate(rate.rate);
}

void CommandLoop::apply(EngineCommand::SetVolume& volume, EngineCommand&) {
    m_run.setVolume(volume.volume);
}

void CommandLoop::apply(EngineCommand::OutputChanged&, EngineCommand&) {
    if (!m_run.active() && m_queue.empty() && m_output &&
        m_output->abilities().closesWhenStreamEnds)
        closeOutput();
}

void CommandLoop::apply(EngineCommand::VoiceChosen& chosen, EngineCommand&) {
    m_run.prepareVoice(chosen.voiceId);
}

void CommandLoop::purge() {
    if (m_run.active())
        m_run.endNow();
    for (const SpeakRequest& request : m_queue)
        m_commands.streamClosed(request.streamNum);
    m_queue.clear();
}

void CommandLoop::openOutput(const OutputSpec& spec) {
    closeOutput();
    std::unique_ptr<AudioOutput> out = m_openOutput(spec);
    if (m_paused)
        out->setPaused(true);
    m_output = std::move(out);
    m_clock.watch(m_output.get());
    m_outputSpec = spec;
    m_commands.setInterrupt([out = m_output.get()] { out->interrupt(); });
}

void CommandLoop::closeOutput() {
    m_flushOwed = false;
    m_commands.setInterrupt(nullptr);
    // The clock lets go of the output before it goes.
    m_clock.watch(nullptr);
    m_output.reset();
    m_outputSpec = {};
}

// The device still holds the audio of a stream that was ended. Done after the commands that
// ended it have been answered, and given up for a while when another command comes, so the
// window never waits on the sound server for it.
void CommandLoop::flushEnded() {
    if (!m_output) {
        m_flushOwed = false;
        return;
    }
    try {
        if (m_output->tryFlush())
            m_flushOwed = false;
    } catch (const SpeechError& err) {
        m_run.fail(err.what());
        closeOutput();
    }
}

void CommandLoop::step() {
    if (m_flushOwed) {
        flushEnded();
        return;
    }
    if (!m_run.active()) {
        if (!m_queue.empty() && !m_paused) {
            startStream();
            return;
        }
        // A file is finished with once its streams are done; the device stays open.
        if (m_queue.empty() && m_output && m_output->abilities().closesWhenStreamEnds)
            closeOutput();
        m_commands.waitForWork(m_run.endIdleSpares());
        return;
    }
    try {
        m_clock.releaseDue();
        if (m_paused) {
            m_commands.waitForWork(kPausedPollMs);
            return;
        }
        if (m_run.advance())
            return;
        playOut();
    } catch (const SpeechError& err) {
        // The output failed (device gone, file not writable); it is opened anew next time.
        m_run.fail(err.what());
        closeOutput();
    }
}

// The whole stream is written: its end once the output has played it.
void CommandLoop::playOut() {
    const std::int64_t unplayed = m_output->writtenBytes() - m_output->playedBytes();
    if (unplayed <= 0) {
        // An output without a play clock (a file) has all of the stream before its end is
        // told: the window then closes the file.
        if (!m_output->abilities().pacedByPlayClock)
            m_output->drain();
        m_run.finish();
        return;
    }
    // The last few milliseconds: let the server say when they have played, since an
    // interpolated clock may stop short of the end once the stream runs dry.
    const PcmFormat format = m_output->format();
    if (unplayed <= std::int64_t(format.bytesPerFrame()) * format.rate * kDrainMs / 1000) {
        m_output->drain();
        if (!m_commands.workWaiting())
            m_run.finish();
        return;
    }
    m_commands.waitForWork(kIdlePollMs);
}

void CommandLoop::startStream() {
    SpeakRequest request = std::move(m_queue.front());
    m_queue.pop_front();
    if (!m_output || !(m_outputSpec == request.output)) {
        try {
            openOutput(request.output);
        } catch (const SpeechError& err) {
            const int streamNum = request.streamNum;
            m_clock.post({streamNum, 0, EngineEvent::StartStream{}});
            m_clock.post({streamNum, 0, EngineEvent::EndStream{}});
            m_clock.post({streamNum, 0, EngineEvent::Failed{QString::fromUtf8(err.what())}});
            m_commands.streamClosed(streamNum);
            return;
        }
    }
    m_run.begin(std::move(request), *m_output);
}

void CommandLoop::streamEnded(int streamNum) {
    m_commands.streamClosed(streamNum);
}

void CommandLoop::unheardAudioLeft() {
    m_flushOwed = m_output != nullptr;
}

void CommandLoop::workerChanged(qint64 pid) {
    m_commands.setWorkerPid(pid);
}

} // namespace talvira
