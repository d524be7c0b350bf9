#pragma once

#include "platform/speech/engine/CommandQueue.h"
#include "platform/speech/engine/EventClock.h"
#include "platform/speech/engine/SpeakRequest.h"
#include "platform/speech/engine/SynthesisRun.h"
#include "platform/speech/output/AudioOutput.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace talvira {

// The engine thread's loop: takes the window's commands from the queue and answers them, keeps
// the streams waiting to be spoken and the output they play on, and between commands drives the
// synthesis run and lets the last audio of a stream drain. Thread rule: made, run and destroyed
// on the engine thread; it meets the window thread only through the CommandQueue.
class CommandLoop final : private SynthesisRun::Listener {
public:
    // Opens the output a stream is spoken into (tests: one with a manual clock).
    using OutputOpener = std::function<std::unique_ptr<AudioOutput>(const OutputSpec&)>;

    // Unset openers: the real outputs and workers.
    CommandLoop(CommandQueue& commands, std::unique_ptr<WorkerClient> worker,
                std::vector<SpObjectTokenPtr> voices, EventClock::PostFunction post,
                OutputOpener openOutput = {}, SynthesisRun::WorkerStarter startWorker = {});
    ~CommandLoop() override;

    // Until the queue quits; then ends the stream under way without its events, closes the
    // output and ends the worker.
    void run();

private:
    void handle(EngineCommand& command);
    // One for each kind of command; the command itself takes the answer.
    void apply(EngineCommand::Speak& speak, EngineCommand& command);
    void apply(EngineCommand::Pause& pause, EngineCommand& command);
    void apply(EngineCommand::Resume& resume, EngineCommand& command);
    void apply(EngineCommand::Skip& skip, EngineCommand& command);
    void apply(EngineCommand::SetRate& rate, EngineCommand& command);
    void apply(EngineCommand::SetVolume& volume, EngineCommand& command);
    void apply(EngineCommand::OutputChanged& changed, EngineCommand& command);
    void apply(EngineCommand::VoiceChosen& chosen, EngineCommand& command);
    void step();
    void playOut();
    void startStream();
    void purge();
    void openOutput(const OutputSpec& spec);
    void closeOutput();
    void flushEnded();

    void streamEnded(int streamNum) override;
    void unheardAudioLeft() override;
    void workerChanged(qint64 pid) override;

    CommandQueue& m_commands;
    OutputOpener m_openOutput;
    EventClock m_clock;
    SynthesisRun m_run;
    std::unique_ptr<AudioOutput> m_output;
    OutputSpec m_outputSpec;
    std::deque<SpeakRequest> m_queue; // streams taken, not yet started
    bool m_paused = false;
    bool m_flushOwed = false; // an ended stream's audio is still on the device
};

} // namespace talvira
