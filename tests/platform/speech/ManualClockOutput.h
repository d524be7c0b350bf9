#pragma once

#include "platform/speech/output/AudioOutput.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace talvira::test {

// What an output with a manual clock has been through, shared by the test and the output (which
// the engine owns, and may close). The test plays its audio by hand: nothing counts as played
// until play() or playAll(). Any thread: everything under the mutex.
class ManualClock {
public:
    // Lets what was written play, up to bytes more.
    void play(std::int64_t bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_played = std::min(m_written, m_played + bytes);
        }
        m_changed.notify_all();
    }
    void playAll() { play(std::numeric_limits<std::int64_t>::max() / 2); }

    std::int64_t written() const {
        std::lock_guard lock(m_mutex);
        return m_written;
    }
    std::int64_t played() const {
        std::lock_guard lock(m_mutex);
        return m_played;
    }
    std::vector<std::uint8_t> bytes() const {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    bool paused() const {
        std::lock_guard lock(m_mutex);
        return m_paused;
    }
    int flushes() const {
        std::lock_guard lock(m_mutex);
        return m_flushes;
    }
    int opened() const {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }
    int closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    friend class ManualClockOutput;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_written = 0;
    std::int64_t m_played = 0;
    std::vector<std::uint8_t> m_bytes;
    bool m_paused = false;
    bool m_interrupted = false;
    int m_flushes = 0;
    int m_opened = 0;
    int m_closed = 0;
};

// An output whose play clock the test moves: as a device it holds its events until the test
// plays their audio, and drain() waits for that; as a file everything written counts as played.
// Writes never block (the device's buffer has no end). Thread rule: as AudioOutput's.
class ManualClockOutput final : public AudioOutput {
public:
    enum class Kind { Device, File };

    ManualClockOutput(std::shared_ptr<ManualClock> clock, Kind kind,
                      PcmFormat format = PcmFormat{22050, 16, 1})
        : m_clock(std::move(clock)), m_kind(kind), m_format(format) {
        std::lock_guard lock(m_clock->m_mutex);
        ++m_clock->m_opened;
        // Byte positions count from the opening of the output.
        m_clock->m_written = m_clock->m_played = 0;
    }
    ~ManualClockOutput() override {
        std::lock_guard lock(m_clock->m_mutex);
        ++m_clock->m_closed;
    }

    PcmFormat format() const override { return m_format; }
    OutputAbilities abilities() const override {
        if (m_kind == Kind::Device)
            return {.pacedByPlayClock = true};
        // Not in pieces: those would start real workers.
        return {.closesWhenStreamEnds = true};
    }

    std::size_t write(const std::uint8_t* data, std::size_t bytes) override {
        std::lock_guard lock(m_clock->m_mutex);
        m_clock->m_bytes.insert(m_clock->m_bytes.end(), data, data + bytes);
        m_clock->m_written += static_cast<std::int64_t>(bytes);
        if (m_kind == Kind::File)
            m_clock->m_played = m_clock->m_written;
        return bytes;
    }
    std::int64_t writtenBytes() const override {
        std::lock_guard lock(m_clock->m_mutex);
        return m_clock->m_written;
    }
    std::int64_t playedBytes() override {
        std::lock_guard lock(m_clock->m_mutex);
        return m_clock->m_played;
    }
    void drain() override {
        std::unique_lock lock(m_clock->m_mutex);
        m_clock->m_changed.wait(lock, [&] {
            return m_clock->m_played >= m_clock->m_written || m_clock->m_interrupted;
        });
    }
    void flush() override {
        std::lock_guard lock(m_clock->m_mutex);
        ++m_clock->m_flushes;
        m_clock->m_played = m_clock->m_written;
    }
    bool tryFlush() override {
        flush();
        return true;
    }
    void setPaused(bool paused) override {
        std::lock_guard lock(m_clock->m_mutex);
        m_clock->m_paused = paused;
    }
    void interrupt() override {
        {
            std::lock_guard lock(m_clock->m_mutex);
            m_clock->m_interrupted = true;
        }
        m_clock->m_changed.notify_all();
    }
    void clearInterrupt() override {
        std::lock_guard lock(m_clock->m_mutex);
        m_clock->m_interrupted = false;
    }

private:
    const std::shared_ptr<ManualClock> m_clock;
    const Kind m_kind;
    const PcmFormat m_format;
};

} // namespace talvira::test
