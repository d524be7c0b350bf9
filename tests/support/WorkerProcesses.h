#pragma once

#include <set>

namespace talvira::test {

// The running worker processes of the program that are children of this test process.
std::set<int> runningWorkers(const char* program = "talvira-synth");
// The worker's state letter from /proc (R, S, T …), or 0 when it has gone or is no worker.
char workerState(int pid, const char* program = "talvira-synth");
// Whether the worker has written anything yet: its hello, which it sends once its engine is up.
// A worker stopped before that hangs in its start, which is waited out longer than a hang in
// its work.
bool workerHasSpoken(int pid);
// Freezes a worker as a hung engine would freeze it: the worker and the copy of itself that
// speaks the request under way (SIGSTOP to each).
void stopWorker(int pid);

} // namespace talvira::test
