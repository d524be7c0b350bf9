#pragma once

// Records a sound server's monitor source with libpulse and tells, for every recorded frame,
// when it was heard: each chunk read is placed by the stream's latency at that moment
// (pa_stream_get_latency with interpolated timing, driven by the sink's own clock), so the
// times do not drift however fast or slow the sink runs against the monotonic clock.
// Levels are kept per frame as the largest absolute sample over the channels.
// Thread rule: any thread; the PulseAudio mainloop thread fills it under a mutex.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class SinkClockRecorder {
public:
    using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as pa_rtclock_now

    explicit SinkClockRecorder(const std::string& source) : m_source(source) {
        m_loop = pa_threaded_mainloop_new();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "bench-recorder");
        pa_context_set_state_callback(m_context, &SinkClockRecorder::onContextState, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            fail("cannot connect to the sound server");
        pa_threaded_mainloop_lock(m_loop);
        pa_threaded_mainloop_start(m_loop);
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
                pa_threaded_mainloop_unlock(m_loop);
                fail("the sound server refused the connection");
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        querySpec();
        openStream();
        pa_threaded_mainloop_unlock(m_loop);
        waitForFrames(m_rate / 10);
    }

    ~SinkClockRecorder() {
        pa_threaded_mainloop_stop(m_loop);
        if (m_stream) {
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
    }

    SinkClockRecorder(const SinkClockRecorder&) = delete;
    SinkClockRecorder& operator=(const SinkClockRecorder&) = delete;

    int rate() const { return m_rate; }
    int channels() const { return m_channels; }

    std::int64_t frameCount() const {
        std::lock_guard lock(m_mutex);
        return static_cast<std::int64_t>(m_levels.size());
    }

    // When a recorded frame was heard (frames past the end are extrapolated from the last
    // chunk).
    Clock::time_point heardAt(std::int64_t frame) const {
        std::lock_guard lock(m_mutex);
        return heardAtLocked(frame);
    }

    // The first frame heard at or after t (frameCount() when none is yet).
    std::int64_t frameHeardAt(Clock::time_point t) const {
        std::lock_guard lock(m_mutex);
        std::int64_t lo = 0, hi = static_cast<std::int64_t>(m_levels.size());
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (heardAtLocked(mid) < t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // The first frame at or after from louder than threshold, or -1.
    std::int64_t firstLoud(std::int64_t from, int threshold) const {
        std::lock_guard lock(m_mutex);
        for (std::int64_t i = std::max<std::int64_t>(0, from);
             i < static_cast<std::int64_t>(m_levels.size()); ++i)
            if (m_levels[static_cast<std::size_t>(i)] > threshold)
                return i;
        return -1;
    }

    // The last frame at or after from louder than threshold, or -1.
    std::int64_t lastLoud(std::int64_t from, int threshold) const {
        std::lock_guard lock(m_mutex);
        for (std::int64_t i = static_cast<std::int64_t>(m_levels.size()) - 1;
             i >= std::max<std::int64_t>(0, from); --i)
            if (m_levels[static_cast<std::size_t>(i)] > threshold)
                return i;
        return -1;
    }

    // Waits until at least n more frames have been recorded (the caller keeps its own event
    // loop going elsewhere: this only sleeps).
    void waitForFrames(std::int64_t n) const {
        const std::int64_t target = frameCount() + n;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (frameCount() < target && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    struct Chunk {
        std::int64_t firstFrame;
        Clock::time_point heard;
    };

    [[noreturn]] static void fail(const char* what) { throw std::runtime_error(what); }

    Clock::time_point heardAtLocked(std::int64_t frame) const {
        if (m_chunks.empty())
            return Clock::time_point{};
        auto next =
            std::upper_bound(m_chunks.begin(), m_chunks.end(), frame,
                             [](std::int64_t f, const Chunk& c) { return f < c.firstFrame; });
        const Chunk& c = next == m_chunks.begin() ? m_chunks.front() : *(next - 1);
        const double seconds = static_cast<double>(frame - c.firstFrame) / m_rate;
        return c.heard +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    void querySpec() {
        pa_operation* op = pa_context_get_source_info_by_name(
            m_context, m_source.c_str(), &SinkClockRecorder::onSourceInfo, this);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(m_loop);
        pa_operation_unref(op);
        if (m_rate <= 0) {
            pa_threaded_mainloop_unlock(m_loop);
            fail("the monitor source was not found");
        }
    }

    void openStream() {
        // The source's own rate and channels: no resampler between the sink and us.
        const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(m_rate),
                                  static_cast<std::uint8_t>(m_channels)};
        m_stream = pa_stream_new(m_context, "bench-monitor", &spec, nullptr);
        pa_stream_set_read_callback(m_stream, &SinkClockRecorder::onRead, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY |
            PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream, m_source.c_str(), &attr, flags) < 0) {
            pa_threaded_mainloop_unlock(m_loop);
            fail("cannot record the monitor source");
        }
    }

    static void onContextState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<SinkClockRecorder*>(self)->m_loop, 0);
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* p) {
        auto* self = static_cast<SinkClockRecorder*>(p);
        if (!eol && info) {
            self->m_rate = static_cast<int>(info->sample_spec.rate);
            self->m_channels = info->sample_spec.channels;
        }
        pa_threaded_mainloop_signal(self->m_loop, 0);
    }

    static void onRead(pa_stream* s, size_t, void* p) {
        auto* self = static_cast<SinkClockRecorder*>(p);
        while (pa_stream_readable_size(s) > 0) {
            pa_usec_t latency = 0;
            int negative = 0;
            const bool timed = pa_stream_get_latency(s, &latency, &negative) == 0;
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            const auto now = Clock::now();
            self->append(static_cast<const std::int16_t*>(data), bytes, now,
                         timed ? (negative ? -1.0 : 1.0) * static_cast<double>(latency) : -1e18);
            pa_stream_drop(s);
        }
    }

    // latencyUs: how long ago the chunk's first frame was captured (-1e18: unknown).
    void append(const std::int16_t* data, size_t bytes, Clock::time_point now, double latencyUs) {
        const size_t frames = bytes / (sizeof(std::int16_t) * static_cast<size_t>(m_channels));
        std::lock_guard lock(m_mutex);
        const auto first = static_cast<std::int64_t>(m_levels.size());
        if (latencyUs > -1e17) {
            m_chunks.push_back(
                {first, now - std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double, std::micro>(latencyUs))});
        } else if (m_chunks.empty()) {
            const double seconds = static_cast<double>(frames) / m_rate;
            m_chunks.push_back({first, now - std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds))});
        }
        for (size_t f = 0; f < frames; ++f) {
            int level = 0;
            for (int c = 0; c < m_channels; ++c) {
                const int v =
                    data ? data[f * static_cast<size_t>(m_channels) + static_cast<size_t>(c)]
                         : 0; // a hole in the recording
                level = std::max(level, std::abs(v));
            }
            m_levels.push_back(static_cast<std::int16_t>(std::min(level, 32767)));
        }
    }

    std::string m_source;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    int m_rate = 0;
    int m_channels = 1;

    mutable std::mutex m_mutex;
    std::vector<std::int16_t> m_levels;
    std::vector<Chunk> m_chunks;
};

} // namespace bench
