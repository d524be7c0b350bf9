#include "SynthProtocol.h"
#include "SynthWorker.h"

#include <csignal>

// talvira-synth: speaks for the window's process over the pipes it was given on descriptors
// 3 (requests) and 4 (answers).
int main() {
    // A window that went away must end us through EPIPE, not a signal mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    talvira::SynthWorker worker(talvira::synthproto::kRequestFd, talvira::synthproto::kAnswerFd);
    return worker.run();
}
