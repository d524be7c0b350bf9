#pragma once

#include <string>
#include <vector>

namespace talvira {

struct SinkInfo {
    std::string name;
    std::string description;
};
// The sinks of the PulseAudio server, the default sink first; empty when none answers.
std::vector<SinkInfo> listPulseSinks();
// Asks for the sink list on a thread of its own, so the program's start overlaps the
// server's answer: lists asked for within a second of this take that answer.
void prefetchPulseSinks();

} // namespace talvira
