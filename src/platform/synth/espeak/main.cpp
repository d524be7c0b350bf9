#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/espeak/EspeakEngine.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include <csignal>
#include <cstdlib>

// talvira-synth: speaks with espeak-ng for the window's process over the pipes it was given on
// descriptors 3 (requests) and 4 (answers).
int main() {
    // A window that went away must end us through EPIPE, not a signal mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    // espeak-ng's audio library starts, whatever the output mode, by opening a playback stream
    // on the sound server to see whether one answers: a stream in the desktop's mixer for each
    // worker, and a worker that never starts while the server hangs. This program only hands
    // its audio back to the window's process, so that library is shown no server to find.
    setenv("PULSE_SERVER", "unix:/dev/null", 1);
    talvira::EspeakEngine engine;
    talvira::WorkerCore worker(talvira::synthproto::kRequestFd, talvira::synthproto::kAnswerFd,
                               engine, /*freshState=*/true);
    return worker.run();
}

// espeak-ng's audio library starts a PulseAudio client even for synchronous synthesis (one
// that finds no server, see main). ThreadSanitizer does not see how that uninstrumented library
// hands its own mutexes between its threads and reports the first lock of one as a race with its
// allocation; only reports whose innermost frame is that lock are dropped.
extern "C" const char* __tsan_default_suppressions() {
    return "race_top:pthread_mutex_lock\n"
           "race_top:pa_mutex_lock\n";
}
