/*
 * Keeps one process-wide hang limit in an atomic, filled from the environment or a default at
 * first use and replaceable later.
 */
#include "platform/speech/workers/WorkerHang.h"

#include <atomic>
#include <cstdlib>

namespace talvira {
namespace {

constexpr std::chrono::milliseconds kDefaultHang = std::chrono::seconds(5);

std::chrono::milliseconds::rep fromEnvironment() {
    if (const char* env = std::getenv("TALVIRA_WORKER_HANG_MS"); env && *env) {
        // Text without leading digits gives 0 and so the default; "250ms" gives 250.
        const long ms = std::strtol(env, nullptr, 10);
        if (ms > 0)
            return ms;
    }
    return kDefaultHang.count();
}

std::atomic<std::chrono::milliseconds::rep>& hangMs() {
    static std::atomic<std::chrono::milliseconds::rep> ms{fromEnvironment()};
    return ms;
}

} // namespace

std::chrono::milliseconds workerHangTimeout() {
    return std::chrono::milliseconds(hangMs().load(std::memory_order_relaxed));
}

void setWorkerHangTimeout(std::chrono::milliseconds timeout) {
    // Relaxed order is enough, as no other data is published with the number.
    hangMs().store(timeout.count() > 0 ? timeout.count() : fromEnvironment(),
                   std::memory_order_relaxed);
}

} // namespace talvira
