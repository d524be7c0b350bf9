#pragma once

#include "platform/speech/output/AudioOutput.h"

#include <atomic>
#include <chrono>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;
struct pa_mainloop_api;
struct pa_time_event;
struct timeval;

namespace talvira {

// A PulseAudio playback stream with a small buffer, whose interpolated clock says what has been
// heard. Its own pa_threaded_mainloop runs the callbacks. Thread rule: the engine thread calls
// everything; playedBytes() also comes from the event clock's thread, and interrupt() from any
// thread; its state is touched only with the mainloop locked (the interrupt flag is atomic).
// Byte counts run from the opening and stay consistent with the clock through flushes, corks
// and underruns.
class PulseOutput final : public AudioOutput {
public:
    // Throws SpeechError(kDevice) "No audio output device is available: <reason>".
    PulseOutput(const std::string& sinkName, PcmFormat format, int bufferMs);
    ~PulseOutput() override;

    PcmFormat format() const override { return m_format; }
    OutputAbilities abilities() const override { return {.pacedByPlayClock = true}; }
    std::size_t write(const std::uint8_t* data, std::size_t bytes) override;
    std::int64_t writtenBytes() const override;
    std::int64_t playedBytes() override;
    void drain() override;
    void flush() override;
    bool tryFlush() override;
    void setPaused(bool paused) override;
    void interrupt() override;
    void clearInterrupt() override;

private:
    class Deadline;
    static void contextState(pa_context* context, void* self) noexcept;
    static void streamState(pa_stream* stream, void* self) noexcept;
    static void streamWritable(pa_stream* stream, std::size_t bytes, void* self) noexcept;
    static void streamUnderflow(pa_stream* stream, void* self) noexcept;
    static void operationDone(pa_stream* stream, int success, void* self) noexcept;
    static void timingDone(pa_stream* stream, int success, void* self) noexcept;
    static void timeout(::pa_mainloop_api*, ::pa_time_event*, const ::timeval*,
                        void* self) noexcept;

    void startContext();
    // All below: with the mainloop locked.
    std::string awaitReady(pa_stream* stream);
    std::string connectStream(const std::string& sinkName, int bufferMs);
    bool waitFor(pa_operation* operation, bool interruptible);
    bool flushLocked(bool interruptible);
    void requestTimingLocked();
    void throwIfLost() const;
    std::int64_t clockBytesLocked();
    std::int64_t playedLocked();
    void releaseLocked() noexcept;
    std::string failureReason() const;

    PcmFormat m_format;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::atomic<bool> m_interrupted{false};
    bool m_lost = false;
    std::string m_lostReason;
    bool m_timedOut = false;

    // Bytes on the stream's own timeline (its read and write indexes) = our count + m_shift.
    // A flush moves the server's write index back to what is being heard; the shift keeps our
    // count going on from the bytes that were heard.
    std::int64_t m_streamWritten = 0;
    std::int64_t m_shift = 0;
    std::int64_t m_lastPlayed = 0;
    // After an underrun the server stops the stream until more audio comes, but the
    // interpolated clock runs on: hold the count at the stall point until fresh timing
    // arrives from after the next write.
    bool m_stalled = true;
    std::int64_t m_stallPos = 0;
    std::uint64_t m_stallGeneration = 0;
    std::uint64_t m_timingGeneration = 0;
    bool m_timingRequested = false;
    bool m_operationOk = false;
    bool m_corked = false;
};

} // namespace talvira
