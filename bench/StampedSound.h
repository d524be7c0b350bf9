#pragma once

// A sound whose start is known: a playback stream of its own on the sink, kept fed with
// silence, into which a loud block is written at a stamped moment. It starts to be heard that
// moment plus the stream's latency then (pa_stream_get_latency: what is queued before it and
// the sink's own delay). Played back through SinkClockRecorder, the difference between when the
// recorder says it was heard and when it was due is the recorder's own zero, to be taken off
// every latency it measures.
// Thread rule: any thread; libpulse's mainloop thread feeds the stream under its lock.

#include "BenchUtil.h"
#include "SinkClockRecorder.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace bench {

class StampedSound {
public:
    using Clock = std::chrono::steady_clock;

    // A stream at the sink's own rate and channels, so that no resampler stands between.
    StampedSound(int rate, int channels) : m_channels(channels) {
        m_loop = pa_threaded_mainloop_new();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "bench-stamped-sound");
        pa_context_set_state_callback(m_context, &StampedSound::onState, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            throw std::runtime_error("cannot connect to the sound server");
        pa_threaded_mainloop_lock(m_loop);
        pa_threaded_mainloop_start(m_loop);
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
                pa_threaded_mainloop_unlock(m_loop);
                throw std::runtime_error("the sound server refused the connection");
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        m_spec = {PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate),
                  static_cast<std::uint8_t>(channels)};
        m_stream = pa_stream_new(m_context, "bench-stamped-sound", &m_spec, nullptr);
        pa_stream_set_state_callback(m_stream, &StampedSound::onStreamState, this);
        pa_stream_set_write_callback(m_stream, &StampedSound::onWritable, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &m_spec));
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &m_spec));
        attr.prebuf = static_cast<std::uint32_t>(pa_frame_size(&m_spec));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            pa_threaded_mainloop_unlock(m_loop);
            throw std::runtime_error("cannot open a playback stream");
        }
        while (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
                pa_threaded_mainloop_unlock(m_loop);
                throw std::runtime_error("the playback stream failed");
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        pa_threaded_mainloop_unlock(m_loop);
    }

    ~StampedSound() {
        pa_threaded_mainloop_stop(m_loop);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
    }

    StampedSound(const StampedSound&) = delete;
    StampedSound& operator=(const StampedSound&) = delete;

    // Writes 20 ms of a loud square wave now; the moment its first frame is due to be heard.
    Clock::time_point play() {
        const std::size_t frames = m_spec.rate / 50;
        std::vector<std::int16_t> loud(frames * static_cast<std::size_t>(m_channels));
        for (std::size_t i = 0; i < loud.size(); ++i)
            loud[i] = (i / static_cast<std::size_t>(m_channels) / 24) % 2 ? 8000 : -8000;
        pa_threaded_mainloop_lock(m_loop);
        pa_usec_t latency = 0;
        int negative = 0;
        (void)pa_stream_update_timing_info(m_stream, nullptr, nullptr);
        const bool known = pa_stream_get_latency(m_stream, &latency, &negative) == 0;
        const auto now = Clock::now();
        pa_stream_write(m_stream, loud.data(), loud.size() * sizeof(std::int16_t), nullptr, 0,
                        PA_SEEK_RELATIVE);
        pa_threaded_mainloop_unlock(m_loop);
        const double us = known ? (negative ? -1.0 : 1.0) * static_cast<double>(latency) : 0.0;
        return now + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double, std::micro>(us));
    }

private:
    static void onState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<StampedSound*>(self)->m_loop, 0);
    }
    static void onStreamState(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<StampedSound*>(self)->m_loop, 0);
    }
    // Silence for as much as the server asks: the stream never runs dry, so its clock and its
    // latency stay those of a playing stream.
    static void onWritable(pa_stream* s, std::size_t bytes, void*) {
        std::vector<std::uint8_t> silence(bytes, 0);
        pa_stream_write(s, silence.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    int m_channels;
    pa_sample_spec m_spec{};
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
};

// The recorder's own zero: 20 stamped sounds, each from quiet, heard minus when they were due
// (ms); a sound the recorder did not hear is left out. Window thread (events are delivered
// while it waits).
inline std::vector<double> recorderOffsets(const SinkClockRecorder& rec, int loud) {
    const auto pump = [](int ms) { (void)waitUntil([] { return false; }, ms); };
    std::vector<double> offsets;
    StampedSound sound(rec.rate(), rec.channels());
    pump(300);
    for (int i = 0; i < 20; ++i) {
        for (int k = 0; k < 200 && rec.lastLoud(rec.frameCount() - rec.rate() / 5, loud) >= 0; ++k)
            pump(20);
        pump(37 * (i % 5));
        const auto due = sound.play();
        pump(200);
        const std::int64_t first =
            rec.firstLoud(rec.frameHeardAt(due - std::chrono::milliseconds(100)), loud);
        if (first >= 0)
            offsets.push_back(
                std::chrono::duration<double, std::milli>(rec.heardAt(first) - due).count());
    }
    return offsets;
}

} // namespace bench
