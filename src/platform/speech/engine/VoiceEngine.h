#pragma once

#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/base/SpObjectToken.h"
#include "platform/speech/engine/EngineEvent.h"
#include "platform/speech/engine/SpeakRequest.h"
#include "platform/speech/output/OutputSpec.h"
#include "platform/speech/output/SpeechStreams.h"
#include "platform/speech/text/Markup.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvira {

class WorkerClient;
class CommandQueue;
struct EngineCommand;

// The engine behind SpVoice. Its engine thread runs a CommandLoop (the streams waiting, the
// output, the SynthesisRun with the worker) and an EventClock that releases events by the
// output's play clock; this object only hands commands to it through a CommandQueue and waits
// for answers. Thread rule: the public methods are called from the window thread only; events
// reach the window through the post function, which is called on the engine's threads and must
// only queue.
class VoiceEngine {
public:
    using PostFunction = std::function<void(EngineEvent)>;

    // Takes over a started worker; the engine thread starts at once.
    VoiceEngine(std::unique_ptr<WorkerClient> worker, std::vector<SpObjectTokenPtr> voices,
                PostFunction post);
    ~VoiceEngine(); // purges, interrupts blocked writes, joins the thread, ends the worker

    // Queues a stream (purge first when asked). Returns after the engine took it; throws
    // SpeechError when the device it needs cannot be opened. An empty text with purge only
    // purges (streamNum is then unused) and returns without waiting for the engine.
    void speak(SpeakRequest request, bool purge);
    // Blocks until the stream has ended or was dropped.
    void waitForStream(int streamNum);
    // -1 waits without a limit; returns whether the queue was done within the time.
    bool waitUntilDone(int msTimeout);

    void pause();
    void resume();
    // Returns the number of sentences actually skipped.
    int skipSentences(int count);
    void setRate(int rate);     // -10..10, heard from the word being spoken
    void setVolume(int volume); // 0..100, heard at once
    // The output for the following streams changed; an idle output is released.
    void outputChanged();
    // The voice for the following streams; its engine's worker is started if it is not yet.
    void voiceChosen(const std::string& voiceId);

    // For fault tests: the worker's process id (0 while none runs).
    qint64 workerPid() const;

private:
    void submit(std::shared_ptr<EngineCommand> command);

    std::unique_ptr<CommandQueue> m_commands;
    std::thread m_thread;
};

} // namespace talvira
