#pragma once

#include <set>

namespace talvira::test {

// The running worker processes of the program that are children of this test process.
std::set<int> runningWorkers(const char* program = "talvira-synth");
// The worker's state letter from /proc (R, S, T …), or 0 when it has gone or is no worker.
char workerState(int pid, const char* program = "talvira-synth");

} // namespace talvira::test
