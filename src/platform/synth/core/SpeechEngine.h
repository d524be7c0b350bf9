#pragma once

// What a worker program's engine does; the worker core (pipes, queue, cancel, sound files)
// is the same for every engine. Both run on the process's one thread.

#include "platform/synth/protocol/SynthProtocol.h"

#include <string>
#include <vector>

namespace talvira {

class WorkerCore;

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    struct Start {
        std::string engine; // the engine's name, as the hello carries it
        int sampleRate = 0; // the rate the engine mostly speaks at
        std::vector<synthproto::Voice> voices;
        std::string error; // non-empty: the engine cannot speak, and why
    };
    virtual Start initialise() = 0;

    // Speaks one request through core: events before the audio they stand in, then the End
    // event. Returns without sending Done (the core does that). Stops early once
    // core.cancelled() turns true.
    virtual void speak(const synthproto::Speak& request, WorkerCore& core) = 0;

    // When the worker speaks each request in a copy of itself (WorkerCore's freshState), the
    // worker calls this first, in the process that stays: what the engine loads here (a voice,
    // its dictionary) the copies inherit ready, and it must leave no trace of speech.
    virtual void prepare(const synthproto::Speak& /*request*/) {}
};

} // namespace talvira
