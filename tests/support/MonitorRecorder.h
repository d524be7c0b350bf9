#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace talvira::test {

// Records the monitor of the test server's null sink (22050 Hz, 16-bit, mono) with low latency
// into memory, so a test hears what was played. Keep one running while a test plays: an idle
// null sink otherwise sleeps in 2-second blocks. Starts the server if needed. Levels are RMS in
// 16-bit sample units. Thread rule: any thread (a reader thread fills it under a mutex); the
// wait functions process the calling thread's Qt events while they wait.
class MonitorRecorder {
public:
    static constexpr int kRate = 22050;
    static constexpr double kSilenceLevel = 30.0; // a null sink's silence is exact zeros

    using Clock = std::chrono::steady_clock;

    // Starts parec and waits until the first audio arrives. Throws std::runtime_error.
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Stops recording (also happens when the server goes away); the samples stay.
    void stop();
    bool recording();

    std::int64_t sampleCount() const;
    std::vector<std::int16_t> samples(std::int64_t from = 0, std::int64_t to = -1) const;
    // RMS over samples [from, to); to -1: up to now.
    double rms(std::int64_t from, std::int64_t to = -1) const;
    double rmsLastMs(int ms) const;
    bool soundInLastMs(int ms, double threshold = kSilenceLevel) const;

    // Waits until the newest 10 ms block that arrived after the call is above threshold.
    bool waitForSound(int timeoutMs = 5000, double threshold = kSilenceLevel);
    // Waits until the last silentMs of audio (all of it recorded after the call) are silent.
    bool waitForSilence(int silentMs = 100, int timeoutMs = 5000, double threshold = kSilenceLevel);
    // Waits until at least ms more audio has been recorded.
    bool waitForMoreMs(int ms, int timeoutMs = 5000);

    // Total duration of the 10 ms blocks above threshold in [from, to).
    int soundDurationMs(std::int64_t from = 0, std::int64_t to = -1,
                        double threshold = kSilenceLevel) const;
    // The first sample at or after from that starts a block above threshold, or -1.
    std::int64_t firstSoundAt(std::int64_t from = 0, double threshold = kSilenceLevel) const;
    // The last sample before which sound was heard (end of the last loud block), or -1.
    std::int64_t lastSoundEnd(std::int64_t from = 0, double threshold = kSilenceLevel) const;
    // When a sample arrived (estimated from the arrival times of the chunks around it).
    Clock::time_point timeOfSample(std::int64_t index) const;

    static std::int64_t msToSamples(int ms) { return std::int64_t(ms) * kRate / 1000; }

private:
    void readLoop();
    double rmsLocked(std::int64_t from, std::int64_t to) const;

    struct Chunk {
        std::int64_t endSample;
        Clock::time_point arrived;
    };
    mutable std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
    std::vector<Chunk> m_chunks;
    ChildProcess m_process;
    std::thread m_reader;
    bool m_stopped = false;
};

} // namespace talvira::test
