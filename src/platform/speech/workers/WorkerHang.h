#pragma once

#include <chrono>

namespace talvira {

// How long a worker with a request under way may send nothing before it counts as hung and is
// ended: 5 s, or TALVIRA_WORKER_HANG_MS milliseconds when that is set (read once), so that tests
// which only need a hang to be noticed do not wait the whole time. Any thread.
std::chrono::milliseconds workerHangTimeout();
// For tests of the engine thread in this process; 0 or less brings back the default.
void setWorkerHangTimeout(std::chrono::milliseconds timeout);

} // namespace talvira
