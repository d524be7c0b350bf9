// The worker programs, one per engine, and where each is found.

#include "platform/speech/workers/WorkerClient.h"

#include "platform/speech/base/InstallLayout.h"
#include "platform/synth/festivalvoices/FestivalVoices.h"

#include <unistd.h>

#include <cstdlib>

namespace talvira {

namespace {

// Festival's voices come from their files: Festival's start and the Scheme it loads would
// otherwise come with every window's, for a voice the user may never choose. Listed only when
// the worker is there to speak them.
std::vector<VoiceInfo> festivalVoices() {
    const WorkerClient::Program& program = WorkerClient::programs()[2];
    if (access(WorkerClient::programPath(program).c_str(), X_OK) != 0)
        return {};
    std::vector<VoiceInfo> voices;
    for (const festivalvoices::Voice& v : festivalvoices::installed())
        voices.push_back({v.id, v.name, v.language, program.engine, v.sampleRate, v.gender, 0});
    return voices;
}

} // namespace

const std::vector<WorkerClient::Program>& WorkerClient::programs() {
    static const std::vector<Program> kPrograms = {
        {"talvira-synth", "TALVIRA_SYNTH", "espeak-ng"},
        {"talvira-flite", "TALVIRA_FLITE", "Flite"},
        {"talvira-festival", "TALVIRA_FESTIVAL", "Festival", &festivalVoices}};
    return kPrograms;
}

std::string WorkerClient::programPath(const Program& program) {
    if (const char* env = std::getenv(program.environment); env && *env)
        return env;
    const InstallLayout& layout = InstallLayout::current();
    // A build tree keeps every program in one folder.
    const std::string beside = layout.programFolder() + program.name;
    if (!layout.programFolder().empty() && access(beside.c_str(), X_OK) == 0)
        return beside;
    if (!layout.workerFolder().empty())
        return layout.workerFolder() + program.name;
    return std::string(TALVIRA_LIBEXECDIR) + "/" + program.name;
}

} // namespace talvira
