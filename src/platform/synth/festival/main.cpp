#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/festival/FestivalEngine.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include <csignal>

// talvira-festival: speaks with Festival for the window's process over the pipes it was given
// on descriptors 3 (requests) and 4 (answers).
int main() {
    // A window that went away must end us through EPIPE, not a signal mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    talvira::FestivalEngine engine;
    talvira::WorkerCore worker(talvira::synthproto::kRequestFd, talvira::synthproto::kAnswerFd,
                               engine, /*freshState=*/true);
    return worker.run();
}
