#pragma once

#include "platform/speech/workers/WorkerClient.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace talvira {

// The workers of a save in pieces, kept idle for a while after it: the next save starts on
// them at once instead of starting a process per core (some 20 ms each, and their warm-up).
// Kept apart by the program they run (one engine's alone, or every engine's: nullptr).
// Thread rule: any thread (the pieces' threads take and give back), under its mutex.
class SpareWorkers {
public:
    using Clock = std::chrono::steady_clock;

    // A spare that still runs, or nullptr. One given back with a tail still to come is first
    // read to that request's end (so that none of it is taken for the next text's answers),
    // waiting for it no longer than a hung worker is given.
    std::unique_ptr<WorkerClient> take(const WorkerClient::Program* program);
    // `tail`: the cancelled request whose answers may still be on their way.
    void giveBack(std::unique_ptr<WorkerClient> worker, const WorkerClient::Program* program,
                  std::optional<std::uint32_t> tail = std::nullopt);
    // Ends the spares idle for long; returns the milliseconds until the next one is due to
    // end, -1 for none.
    int endIdle(Clock::time_point now = Clock::now());

private:
    struct Spare {
        std::unique_ptr<WorkerClient> worker;
        const WorkerClient::Program* program;
        std::optional<std::uint32_t> tail;
        Clock::time_point since;
    };
    std::mutex m_mutex;
    std::vector<Spare> m_spares;
};

} // namespace talvira
