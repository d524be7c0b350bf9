#pragma once

#include <set>

namespace talvira::test {

// The running talvira-synth processes that are children of this test process.
std::set<int> runningWorkers();
// The worker's state letter from /proc (R, S, T …), or 0 when it has gone or is no worker.
char workerState(int pid);

} // namespace talvira::test
