// listPulseSinks: a short-lived connection of its own, on a private main loop, with a deadline,
// so asking for the device list never hangs when no server answers.

#include "platform/speech/output/PulseSinks.h"

#include "platform/speech/output/PulseProperties.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <pulse/pulseaudio.h>
#include <system_error>

namespace talvira {
namespace {

// One deadline covers connecting and both answers together, so a server that accepts the
// connection but then falls silent is given up as well.
constexpr int kListTimeoutMs = 2000;
// Start-up asks for the list more than once within a few milliseconds; the device list of the
// moment the program started serves those.
constexpr auto kPrefetchFresh = std::chrono::seconds(1);

// The start-up answer, shared by later callers. The mutex guards the other two fields, and asked
// has a meaning only once answer is set.
struct Prefetch {
    std::mutex mutex;
    std::optional<std::shared_future<std::vector<SinkInfo>>> answer;
    std::chrono::steady_clock::time_point asked;
};
// The future comes from std::async, so destroying this static at exit waits for a query that is
// still running.
Prefetch& prefetch() {
    static Prefetch p;
    return p;
}

// The state of one query. Its callbacks run on the thread that iterates the loop, so the fields
// need no lock. pending counts the answers still due; done ends the loop, whether by success,
// failure or timeout.
struct SinkQuery {
    pa_mainloop* loop = nullptr;
    bool done = false;
    int pending = 0;
    std::string defaultSink;
    std::vector<SinkInfo> sinks;

    static void finishOne(SinkQuery* q) noexcept {
        if (--q->pending == 0)
            q->done = true;
    }
    static void serverInfo(pa_context*, const pa_server_info* info, void* self) noexcept {
        auto* q = static_cast<SinkQuery*>(self);
        if (info && info->default_sink_name)
            q->defaultSink = info->default_sink_name;
        finishOne(q);
    }
    // Comes once per sink with eol at 0, then once more with eol nonzero (negative on an error).
    // Just that last call counts as the answer.
    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) noexcept {
        auto* q = static_cast<SinkQuery*>(self);
        if (eol) {
            finishOne(q);
            return;
        }
        if (!info)
            return;
        try {
            q->sinks.push_back(
                {info->name ? info->name : "",
                 info->description ? info->description : (info->name ? info->name : "")});
        } catch (...) {
            // Out of memory: the list comes out a sink short, as nothing may leave a C callback.
        }
    }
    static void state(pa_context* context, void* self) noexcept {
        auto* q = static_cast<SinkQuery*>(self);
        const pa_context_state_t s = pa_context_get_state(context);
        if (s == PA_CONTEXT_READY) {
            // Both answers are counted before either is requested. A request that cannot be made
            // finishes at once, and with a count of 1 it would set done before the sink list was
            // asked for. Unreferencing an operation does not cancel it, so its callback still
            // comes.
            q->pending = 2;
            if (pa_operation* op = pa_context_get_server_info(context, &SinkQuery::serverInfo, q))
                pa_operation_unref(op);
            else
                finishOne(q);
            if (pa_operation* op = pa_context_get_sink_info_list(context, &SinkQuery::sinkInfo, q))
                pa_operation_unref(op);
            else
                finishOne(q);
        } else if (!PA_CONTEXT_IS_GOOD(s)) {
            q->done = true;
        }
    }
    static void timeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) noexcept {
        static_cast<SinkQuery*>(self)->done = true;
    }
};

std::vector<SinkInfo> queryPulseSinks() {
    SinkQuery query;
    query.loop = pa_mainloop_new();
    if (!query.loop)
        return {};
    pa_mainloop_api* api = pa_mainloop_get_api(query.loop);
    pa_context* context =
        pa_context_new_with_proplist(api, "Talvira device list", pulseClientProperties().get());
    if (!context) {
        pa_mainloop_free(query.loop);
        return {};
    }
    pa_context_set_state_callback(context, &SinkQuery::state, &query);
    bool complete = false;
    // Without autospawn, asking for the list does not start a server.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        timeval deadline{};
        pa_timeval_add(pa_gettimeofday(&deadline), pa_usec_t(kListTimeoutMs) * PA_USEC_PER_MSEC);
        pa_time_event* timer = api->time_new(api, &deadline, &SinkQuery::timeout, &query);
        while (!query.done)
            if (pa_mainloop_iterate(query.loop, 1, nullptr) < 0)
                break;
        api->time_free(timer);
        // pending is also 0 before the context is ready, so the count alone would take a refused
        // connection for a finished query. A timeout after that point leaves pending above 0.
        complete = query.pending == 0 && pa_context_get_state(context) == PA_CONTEXT_READY;
    }
    // Disconnecting changes the context's state, which would otherwise call back into the query.
    // The context goes before the loop it runs on.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(query.loop);
    if (!complete)
        return {};
    // The other sinks keep the server's order: A, B, C with B as the default becomes B, A, C.
    std::stable_partition(query.sinks.begin(), query.sinks.end(),
                          [&](const SinkInfo& s) { return s.name == query.defaultSink; });
    return std::move(query.sinks);
}

} // namespace

void prefetchPulseSinks() {
    Prefetch& p = prefetch();
    const std::lock_guard lock(p.mutex);
    // The answer is never reset, so one successful start serves the whole run and later calls do
    // nothing.
    if (p.answer)
        return;
    try {
        p.answer = std::async(std::launch::async, &queryPulseSinks).share();
        p.asked = std::chrono::steady_clock::now();
    } catch (const std::system_error&) {
        // No thread to spare: the list is asked for when it is needed.
    }
}

std::vector<SinkInfo> listPulseSinks() {
    {
        Prefetch& p = prefetch();
        const std::lock_guard lock(p.mutex);
        // The age counts from the asking, not from the answer, so a caller may wait here for a
        // query still under way, with the lock held. Once the second is over, each call makes its
        // own connection.
        if (p.answer && std::chrono::steady_clock::now() - p.asked < kPrefetchFresh)
            return p.answer->get();
    }
    return queryPulseSinks();
}

} // namespace talvira
