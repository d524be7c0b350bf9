#pragma once

#include "platform/speech/workers/WorkerClient.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvira {

// One worker per engine behind one client (what WorkerClient::start() makes). Each request goes
// to the engine whose voice it names (the first engine for the empty id, and for decoding
// files); answers are read from the engine of the latest request, after what the others still
// send for requests of theirs that were cancelled. A worker that dies while it is not the one
// speaking is dropped and started again when its voice is next used, so it never fails the
// other engine's speech; an engine started on first use is such a dropped worker from the
// start, with its voices listed.
// Thread rule: one caller thread (the engine's).
class EngineWorkers final : public WorkerClient {
public:
    // Starts an engine's worker again (tests: a scripted one). Throws SpeechError.
    using Starter = std::function<std::unique_ptr<WorkerClient>(const Program&)>;

    // workers[i] runs programs[i], or is null for an engine started on first use, whose
    // voices are listed[i].
    EngineWorkers(std::vector<std::unique_ptr<WorkerClient>> workers,
                  std::vector<const Program*> programs, std::vector<std::vector<VoiceInfo>> listed,
                  Starter start = {});

    const std::vector<VoiceInfo>& voices() const override { return m_voices; }
    int sampleRate(const std::string& voiceId) const override;
    void speakText(std::uint32_t requestId, const std::string& utf8, bool ssml,
                   const SynthSettings& settings) override;
    void decodeFile(std::uint32_t requestId, const std::string& path) override;
    void prepareVoice(const std::string& voiceId) override;
    void cancel(std::uint32_t requestId) override;
    std::optional<WorkerMessage> next(int timeoutMs) override;
    bool alive() const override;
    pid_t pid() const override;
    void terminate() override;

private:
    std::size_t indexOf(const std::string& voiceId) const;
    WorkerClient& worker(std::size_t index, std::uint32_t requestId);

    std::vector<std::unique_ptr<WorkerClient>> m_workers;
    std::vector<const Program*> m_programs;
    Starter m_start;
    std::vector<VoiceInfo> m_voices;
    std::vector<std::string> m_engines; // each worker's engine, kept while it is down
    std::map<std::uint32_t, std::size_t> m_requestEngine;
    std::size_t m_active = 0;
};

} // namespace talvira
