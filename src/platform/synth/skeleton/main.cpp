#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/protocol/SynthProtocol.h"
#include "platform/synth/skeleton/SkeletonEngine.h"

#include <csignal>

// talvira-skeleton: the skeleton engine as a worker program, on the pipes it was given on
// descriptors 3 (requests) and 4 (answers). The window does not start it; a new engine's
// program is this one with its own engine.
int main() {
    // A window that went away must end us through EPIPE, not a signal mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    talvira::SkeletonEngine engine;
    // freshState: a library that keeps state of one synthesis into the next (as espeak-ng and
    // Flite do) wants each request spoken by a copy of the process; then also override prepare.
    talvira::WorkerCore worker(talvira::synthproto::kRequestFd, talvira::synthproto::kAnswerFd,
                               engine, /*freshState=*/false);
    return worker.run();
}
