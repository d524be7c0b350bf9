#include "platform/speech/output/PulseOutput.h"
#include "platform/speech/output/PulseProperties.h"

#include <QString>
#include <algorithm>
#include <pulse/pulseaudio.h>

namespace talvira {
namespace {

constexpr int kConnectTimeoutMs = 3000;
// The server asks for audio in no smaller steps than this, and the buffer is at least this long.
constexpr int kSmallestRequestMs = 5;
// A server that has not answered a request, or taken any audio, for this long is given up on:
// libpulse's own reply timeout is half a minute, and the engine must not wait that long.
constexpr int kAnswerTimeoutMs = 3000;
constexpr const char* kNoAnswer = "the sound server does not answer";

SpeechError noDevice(const std::string& reason) {
    return SpeechError(SpeechError::kDevice,
                       QStringLiteral("No audio output device is available: %1")
                           .arg(QString::fromStdString(reason)));
}

// Holds the threaded mainloop's lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

} // namespace

// While it lives, a timer of the mainloop that sets m_timedOut once the server has been silent
// for the timeout (the answer timeout unless told otherwise). Made and freed with the mainloop
// locked.
class PulseOutput::Deadline {
public:
    explicit Deadline(PulseOutput& out, int timeoutMs = kAnswerTimeoutMs)
        : m_out(out), m_timeoutMs(timeoutMs) {
        m_api = pa_threaded_mainloop_get_api(out.m_loop);
        timeval at = fromNow();
        m_event = m_api->time_new(m_api, &at, &PulseOutput::timeout, &out);
        out.m_timedOut = false;
    }
    ~Deadline() {
        if (m_event)
            m_api->time_free(m_event);
        m_out.m_timedOut = false;
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // The server answered: the silence counts afresh.
    void restart() {
        timeval at = fromNow();
        if (m_event)
            m_api->time_restart(m_event, &at);
        m_out.m_timedOut = false;
    }
    // Marks the output lost when the time is up; true then.
    bool passed() {
        if (!m_out.m_timedOut || m_out.m_lost)
            return m_out.m_lost;
        m_out.m_lost = true;
        m_out.m_lostReason = kNoAnswer;
        return true;
    }

private:
    timeval fromNow() const {
        timeval at{};
        pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(m_timeoutMs) * PA_USEC_PER_MSEC);
        return at;
    }
    PulseOutput& m_out;
    int m_timeoutMs;
    pa_mainloop_api* m_api = nullptr;
    pa_time_event* m_event = nullptr;
};

PulseOutput::PulseOutput(const std::string& sinkName, PcmFormat format, int bufferMs)
    : m_format(format) {
    startContext();
    std::string failure;
    {
        LoopLock lock(m_loop);
        Deadline deadline(*this, kConnectTimeoutMs);
        failure = awaitReady(nullptr);
        if (failure.empty())
            failure = connectStream(sinkName, bufferMs);
        if (!failure.empty()) {
            releaseLocked();
            m_lost = true;
        }
    }
    if (!failure.empty()) {
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        throw noDevice(failure);
    }
}

// The mainloop and the context, connecting to the server; the answer comes on the loop.
void PulseOutput::startContext() {
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        throw noDevice("cannot create the PulseAudio main loop");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Talvira",
                                             pulseClientProperties().get());
    if (!m_context) {
        pa_threaded_mainloop_free(m_loop);
        throw noDevice("cannot create a PulseAudio context");
    }
    pa_context_set_state_callback(m_context, &PulseOutput::contextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const std::string reason = pa_strerror(pa_context_errno(m_context));
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
        throw noDevice(reason);
    }
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
        throw noDevice("cannot start the PulseAudio main loop");
    }
}

// Waits until the context (stream nullptr) or the stream is ready. Returns why it cannot be,
// or the empty text.
std::string PulseOutput::awaitReady(pa_stream* stream) {
    for (;;) {
        const pa_context_state_t context = pa_context_get_state(m_context);
        const bool ready =
            stream ? pa_stream_get_state(stream) == PA_STREAM_READY : context == PA_CONTEXT_READY;
        if (ready)
            return {};
        if (!PA_CONTEXT_IS_GOOD(context) ||
            (stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))))
            return pa_strerror(pa_context_errno(m_context));
        if (m_timedOut)
            return kNoAnswer;
        pa_threaded_mainloop_wait(m_loop);
    }
}

// The playback stream on the ready context, with a small buffer. Returns why it cannot be made,
// or the empty text.
std::string PulseOutput::connectStream(const std::string& sinkName, int bufferMs) {
    pa_sample_spec spec{};
    spec.format = m_format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = std::uint32_t(m_format.rate);
    spec.channels = std::uint8_t(m_format.channels);
    if (!pa_sample_spec_valid(&spec))
        return "the audio format is not supported";
    m_stream = pa_stream_new_with_proplist(m_context, "Speech", &spec, nullptr,
                                           pulseStreamProperties().get());
    if (!m_stream)
        return pa_strerror(pa_context_errno(m_context));
    pa_stream_set_state_callback(m_stream, &PulseOutput::streamState, this);
    pa_stream_set_write_callback(m_stream, &PulseOutput::streamWritable, this);
    pa_stream_set_underflow_callback(m_stream, &PulseOutput::streamUnderflow, this);
    const pa_sample_spec* streamSpec = pa_stream_get_sample_spec(m_stream);
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(pa_usec_to_bytes(
        pa_usec_t(std::max(bufferMs, kSmallestRequestMs)) * PA_USEC_PER_MSEC, streamSpec));
    attr.minreq =
        std::uint32_t(pa_usec_to_bytes(kSmallestRequestMs * PA_USEC_PER_MSEC, streamSpec));
    // One frame: playback starts as soon as anything arrives, and after an underrun the stream
    // stops (its clock with it) instead of running on into silence that later audio would fall
    // into.
    attr.prebuf = std::uint32_t(pa_frame_size(streamSpec));
    attr.fragsize = std::uint32_t(-1);
    const auto flags =
        pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                          PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(m_stream, sinkName.empty() ? nullptr : sinkName.c_str(), &attr,
                                   flags, nullptr, nullptr) < 0)
        return pa_strerror(pa_context_errno(m_context));
    return awaitReady(m_stream);
}

PulseOutput::~PulseOutput() {
    if (!m_loop)
        return;
    {
        LoopLock lock(m_loop);
        releaseLocked();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulseOutput::releaseLocked() noexcept {
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}

void PulseOutput::contextState(pa_context* context, void* self) noexcept {
    auto* out = static_cast<PulseOutput*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !out->m_lost) {
        out->m_lost = true;
        out->m_lostReason = pa_strerror(pa_context_errno(context));
    }
    pa_threaded_mainloop_signal(out->m_loop, 0);
}

void PulseOutput::streamState(pa_stream* stream, void* self) noexcept {
    auto* out = static_cast<PulseOutput*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        if (!out->m_lost && state == PA_STREAM_TERMINATED)
            out->m_lostReason = "the stream was closed by the sound server";
        else if (!out->m_lost)
            out->m_lostReason = pa_strerror(pa_context_errno(pa_stream_get_context(stream)));
        out->m_lost = true;
    }
    pa_threaded_mainloop_signal(out->m_loop, 0);
}

void PulseOutput::streamWritable(pa_stream*, std::size_t, void* self) noexcept {
    pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->m_loop, 0);
}

void PulseOutput::streamUnderflow(pa_stream* stream, void* self) noexcept {
    // The server ran out of audio: what it had was played, even where the clock stopped a
    // little short of it. Audio written since may already be on its way, so the server's own
    // index of the underflow says how far, not our count.
    auto* out = static_cast<PulseOutput*>(self);
    const std::int64_t written = out->m_streamWritten - out->m_shift;
    const std::int64_t index = pa_stream_get_underflow_index(stream);
    const std::int64_t at =
        index < 0 ? out->playedLocked() : std::min(index - out->m_shift, written);
    out->m_lastPlayed = std::max(out->m_lastPlayed, at);
    if (at >= written) {
        out->m_stalled = true;
        out->m_stallPos = written;
        ++out->m_stallGeneration;
    }
    pa_threaded_mainloop_signal(out->m_loop, 0);
}

void PulseOutput::operationDone(pa_stream*, int success, void* self) noexcept {
    auto* out = static_cast<PulseOutput*>(self);
    out->m_operationOk = success != 0;
    pa_threaded_mainloop_signal(out->m_loop, 0);
}

void PulseOutput::timingDone(pa_stream*, int success, void* self) noexcept {
    auto* out = static_cast<PulseOutput*>(self);
    out->m_timingRequested = false;
    if (success && out->m_timingGeneration == out->m_stallGeneration)
        out->m_stalled = false;
    pa_threaded_mainloop_signal(out->m_loop, 0);
}

void PulseOutput::timeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) noexcept {
    auto* out = static_cast<PulseOutput*>(self);
    out->m_timedOut = true;
    pa_threaded_mainloop_signal(out->m_loop, 0);
}

std::string PulseOutput::failureReason() const {
    return m_lostReason.empty() ? std::string("the connection to the sound server ended")
                                : m_lostReason;
}

void PulseOutput::throwIfLost() const {
    if (m_lost)
        throw SpeechError(SpeechError::kDevice, QStringLiteral("The audio device was lost: %1")
                                                    .arg(QString::fromStdString(failureReason())));
}

// Returns false when the wait ended early (interrupt, loss, or no answer in time: the output is
// lost then); the operation is cancelled then.
bool PulseOutput::waitFor(pa_operation* operation, bool interruptible) {
    if (!operation) {
        if (!m_lost) {
            m_lost = true;
            m_lostReason = pa_strerror(pa_context_errno(m_context));
        }
        return false;
    }
    Deadline deadline(*this);
    bool complete = true;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (deadline.passed() || (interruptible && m_interrupted.load())) {
            pa_operation_cancel(operation);
            complete = false;
            break;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    if (complete && pa_operation_get_state(operation) != PA_OPERATION_DONE)
        complete = false;
    pa_operation_unref(operation);
    return complete;
}

std::int64_t PulseOutput::clockBytesLocked() {
    pa_usec_t usec = 0;
    if (!m_stream || pa_stream_get_time(m_stream, &usec) < 0)
        return m_lastPlayed + m_shift;
    const auto frames = std::int64_t(usec * pa_usec_t(m_format.rate) / PA_USEC_PER_SEC);
    return frames * m_format.bytesPerFrame();
}

std::int64_t PulseOutput::playedLocked() {
    const std::int64_t written = m_streamWritten - m_shift;
    std::int64_t played = clockBytesLocked() - m_shift;
    if (m_stalled) {
        played = std::min(played, m_stallPos);
    } else if (played >= written) {
        // Everything written has been heard: the server has stopped the stream, whatever the
        // interpolation says.
        m_stalled = true;
        m_stallPos = written;
        ++m_stallGeneration;
    }
    played = std::max(std::min(played, written), m_lastPlayed);
    m_lastPlayed = played;
    return played;
}

void PulseOutput::requestTimingLocked() {
    if (m_timingRequested || !m_stream)
        return;
    if (pa_operation* op = pa_stream_update_timing_info(m_stream, &PulseOutput::timingDone, this)) {
        m_timingRequested = true;
        m_timingGeneration = m_stallGeneration;
        pa_operation_unref(op);
    }
}

std::size_t PulseOutput::write(const std::uint8_t* data, std::size_t bytes) {
    LoopLock lock(m_loop);
    const auto frame = std::size_t(m_format.bytesPerFrame());
    std::size_t done = 0;
    playedLocked(); // notices an underrun before new audio restarts the stream
    Deadline deadline(*this);
    while (done + frame <= bytes) {
        // A corked stream takes nothing by design; an uncorked one that takes nothing for long
        // has a server that no longer runs.
        if (m_corked)
            deadline.restart();
        deadline.passed();
        throwIfLost();
        if (m_interrupted.load())
            break;
        std::size_t room = pa_stream_writable_size(m_stream);
        if (room == std::size_t(-1)) {
            m_lost = true;
            m_lostReason = pa_strerror(pa_context_errno(m_context));
            continue;
        }
        room = std::min(room, bytes - done);
        room -= room % frame;
        if (room == 0) {
            pa_threaded_mainloop_wait(m_loop);
            continue;
        }
        if (pa_stream_write(m_stream, data + done, room, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            m_lost = true;
            m_lostReason = pa_strerror(pa_context_errno(m_context));
            continue;
        }
        done += room;
        deadline.restart();
        m_streamWritten += std::int64_t(room);
        if (m_stalled)
            requestTimingLocked();
    }
    return done;
}

std::int64_t PulseOutput::writtenBytes() const {
    LoopLock lock(m_loop);
    return m_streamWritten - m_shift;
}

std::int64_t PulseOutput::playedBytes() {
    LoopLock lock(m_loop);
    return playedLocked();
}

void PulseOutput::drain() {
    LoopLock lock(m_loop);
    throwIfLost();
    if (playedLocked() >= m_streamWritten - m_shift)
        return;
    const bool complete =
        waitFor(pa_stream_drain(m_stream, &PulseOutput::operationDone, this), true);
    throwIfLost();
    if (complete && m_operationOk) {
        m_lastPlayed = m_streamWritten - m_shift;
        m_stalled = true;
        m_stallPos = m_lastPlayed;
        ++m_stallGeneration;
    }
}

void PulseOutput::flush() {
    LoopLock lock(m_loop);
    flushLocked(false);
}

bool PulseOutput::tryFlush() {
    LoopLock lock(m_loop);
    return flushLocked(true);
}

bool PulseOutput::flushLocked(bool interruptible) {
    if (m_lost)
        return true;
    if (!waitFor(pa_stream_flush(m_stream, &PulseOutput::operationDone, this), interruptible)) {
        throwIfLost();
        return false;
    }
    // The flush moved the server's write index back to the read index; read both afresh.
    const std::int64_t heard = playedLocked();
    if (!waitFor(pa_stream_update_timing_info(m_stream, &PulseOutput::operationDone, this),
                 interruptible)) {
        throwIfLost();
        return false;
    }
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    const std::int64_t serverWritten = timing && !timing->write_index_corrupt
                                           ? std::int64_t(timing->write_index)
                                           : m_streamWritten;
    m_streamWritten = serverWritten;
    m_shift = serverWritten - heard;
    m_lastPlayed = heard;
    m_stalled = true;
    m_stallPos = heard;
    ++m_stallGeneration;
    return true;
}

void PulseOutput::setPaused(bool paused) {
    LoopLock lock(m_loop);
    if (m_lost || paused == m_corked)
        return;
    // The position at the moment of corking is what the clock holds at.
    playedLocked();
    if (waitFor(pa_stream_cork(m_stream, paused ? 1 : 0, &PulseOutput::operationDone, this), false))
        m_corked = paused;
    throwIfLost();
}

void PulseOutput::interrupt() {
    m_interrupted.store(true);
    if (pa_threaded_mainloop_in_thread(m_loop)) {
        pa_threaded_mainloop_signal(m_loop, 0);
        return;
    }
    LoopLock lock(m_loop);
    pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseOutput::clearInterrupt() {
    m_interrupted.store(false);
}

std::unique_ptr<AudioOutput> openPulseOutput(const std::string& sinkName, PcmFormat format,
                                             int bufferMs) {
    return std::make_unique<PulseOutput>(sinkName, format, bufferMs);
}

} // namespace talvira
