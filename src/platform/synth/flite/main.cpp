#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/flite/FliteEngine.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include <csignal>

// talvira-flite: speaks with Flite for the window's process over the pipes it was given on
// descriptors 3 (requests) and 4 (answers).
int main() {
    // A window that went away must end us through EPIPE, not a signal mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    talvira::FliteEngine engine;
    // Flite's voices draw on a random generator that runs on from one text to the next.
    talvira::WorkerCore worker(talvira::synthproto::kRequestFd, talvira::synthproto::kAnswerFd,
                               engine, /*freshState=*/true);
    return worker.run();
}
