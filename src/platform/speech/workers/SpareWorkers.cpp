#include "platform/speech/workers/SpareWorkers.h"

#include "platform/speech/workers/WorkerHang.h"

#include <algorithm>

namespace talvira {

namespace {

constexpr auto kIdle = std::chrono::seconds(30);

// Reads a cancelled request's answers up to its end; false when the worker died or sent
// nothing for as long as a hung one is given. A busy machine may take long over it; a worker
// that waits its time out is ended rather than handed out.
bool readsTail(WorkerClient& worker, std::uint32_t requestId) {
    for (;;) {
        const std::optional<WorkerMessage> message = worker.next(
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 workerHangTimeout())
                                 .count()));
        if (!message || message->is<WorkerMessage::Died>())
            return false;
        if (message->requestId == requestId && message->endsRequest())
            return true;
    }
}

} // namespace

std::unique_ptr<WorkerClient> SpareWorkers::take(const WorkerClient::Program* program) {
    for (;;) {
        std::unique_ptr<WorkerClient> worker;
        std::optional<std::uint32_t> tail;
        {
            const std::lock_guard lock(m_mutex);
            const auto it = std::find_if(m_spares.begin(), m_spares.end(),
                                         [&](const Spare& s) { return s.program == program; });
            if (it == m_spares.end())
                return nullptr;
            worker = std::move(it->worker);
            tail = it->tail;
            m_spares.erase(it);
        }
        // One that died while idle says so now, from its closed pipe: it is ended here instead
        // of failing the save it would serve.
        try {
            if (tail && !readsTail(*worker, *tail))
                continue;
            if (!worker->next(0) && worker->alive())
                return worker;
        } catch (const SpeechError&) {
        }
    }
}

void SpareWorkers::giveBack(std::unique_ptr<WorkerClient> worker,
                            const WorkerClient::Program* program,
                            std::optional<std::uint32_t> tail) {
    const std::lock_guard lock(m_mutex);
    m_spares.push_back({std::move(worker), program, tail, Clock::now()});
}

int SpareWorkers::endIdle(Clock::time_point now) {
    std::vector<std::unique_ptr<WorkerClient>> ended;
    int next = -1;
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_spares.begin(); it != m_spares.end();) {
            const auto left = it->since + kIdle - now;
            if (left <= Clock::duration::zero()) {
                ended.push_back(std::move(it->worker));
                it = m_spares.erase(it);
                continue;
            }
            const int ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1);
            next = next < 0 ? ms : std::min(next, ms);
            ++it;
        }
    }
    return next; // the ended ones quit as they go, outside the lock
}

} // namespace talvira
