/*
 * Captures the sink's monitor through a parec child and answers questions about the level and
 * timing of what was played. A reader thread moves bytes from the child's pipe into m_samples and
 * notes in m_chunks when they arrived; m_mutex guards both, along with m_stopped. Queries address
 * audio by its sample index since the recording began, and the sound searches judge it in blocks
 * of about 10 ms. The waits start from the sample count at the call, so audio recorded earlier
 * does not satisfy them.
 */
#include "MonitorRecorder.h"

#include "PulseServer.h"

#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace talvira::test {
namespace {

// 22050 / 100 is cut to 220 samples, a little under 10 ms.
constexpr std::int64_t kBlock = MonitorRecorder::kRate / 100;

} // namespace

MonitorRecorder::MonitorRecorder() {
    PulseServer& server = PulseServer::ensure();
    ChildProcess::Options options;
    options.argv = {"parec",
                    "--latency-msec=10",
                    "--format=s16le",
                    "--rate=" + std::to_string(kRate),
                    "--channels=1",
                    "--raw",
                    "--client-name=talvira-test-monitor",
                    "-s",
                    server.serverAddress(),
                    "-d",
                    PulseServer::kMonitorName};
    options.captureStdout = true;
    m_process.start(options);
    m_reader = std::thread([this] { readLoop(); });
    // Until the sink's clock restarts with this stream attached, nothing arrives for up to 2 s.
    bool flowing = false;
    // Each attempt restarts the clock and allows 300 ms for 20 ms (441 samples) of audio; the loop
    // ends early if parec exits.
    for (int attempt = 0; attempt < 20 && !flowing && m_process.running(); ++attempt) {
        server.restartSinkClock();
        flowing = waitForMoreMs(20, 300);
    }
    if (!flowing && !waitForMoreMs(20, 5000)) {
        // The destructor does not run when the constructor throws, and destroying a joinable
        // thread would terminate the program, so the reader is joined here.
        stop();
        throw std::runtime_error("The monitor recorder produced no audio");
    }
}

MonitorRecorder::~MonitorRecorder() {
    stop();
}

// Ending parec closes the pipe's write end, which lets readLoop() reach end-of-file and the join
// return. The descriptor is closed only after the join because the reader uses it, and the mutex
// is taken last because readLoop() locks it on its way out.
void MonitorRecorder::stop() {
    m_process.stop(1000);
    if (m_reader.joinable())
        m_reader.join();
    m_process.closeStdout();
    std::lock_guard lock(m_mutex);
    m_stopped = true;
}

bool MonitorRecorder::recording() {
    std::lock_guard lock(m_mutex);
    return !m_stopped;
}

void MonitorRecorder::readLoop() {
    const int fd = m_process.stdoutFd();
    std::vector<char> buffer(8192);
    std::size_t carry = 0; // an odd byte left from the previous read
    char pending = 0;
    for (;;) {
        char* dst = buffer.data();
        if (carry)
            *dst = pending;
        const ssize_t n = ::read(fd, dst + carry, buffer.size() - carry);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const std::size_t total = carry + std::size_t(n);
        const std::size_t count = total / 2;
        // A read may end in the middle of a sample: 5 bytes give 2 samples and leave one byte,
        // which goes in front of the next read.
        carry = total % 2;
        if (carry)
            pending = buffer[total - 1];
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        const std::size_t old = m_samples.size();
        m_samples.resize(old + count);
        std::memcpy(m_samples.data() + old, buffer.data(), count * 2);
        m_chunks.push_back({std::int64_t(m_samples.size()), now});
    }
    std::lock_guard lock(m_mutex);
    m_stopped = true;
}

std::int64_t MonitorRecorder::sampleCount() const {
    std::lock_guard lock(m_mutex);
    return std::int64_t(m_samples.size());
}

std::vector<std::int16_t> MonitorRecorder::samples(std::int64_t from, std::int64_t to) const {
    std::lock_guard lock(m_mutex);
    const auto size = std::int64_t(m_samples.size());
    to = to < 0 ? size : std::min(to, size);
    from = std::clamp<std::int64_t>(from, 0, to);
    return {m_samples.begin() + from, m_samples.begin() + to};
}

// The caller holds m_mutex. It cannot be locked twice by one thread, so the other methods call
// this and not rms(). A negative end means all that is recorded, bounds outside the recording are
// clipped, and an empty range gives 0.
double MonitorRecorder::rmsLocked(std::int64_t from, std::int64_t to) const {
    const auto size = std::int64_t(m_samples.size());
    to = to < 0 ? size : std::min(to, size);
    from = std::clamp<std::int64_t>(from, 0, to);
    if (to <= from)
        return 0.0;
    double sum = 0;
    for (std::int64_t i = from; i < to; ++i)
        sum += double(m_samples[std::size_t(i)]) * m_samples[std::size_t(i)];
    return std::sqrt(sum / double(to - from));
}

double MonitorRecorder::rms(std::int64_t from, std::int64_t to) const {
    std::lock_guard lock(m_mutex);
    return rmsLocked(from, to);
}

double MonitorRecorder::rmsLastMs(int ms) const {
    std::lock_guard lock(m_mutex);
    const auto size = std::int64_t(m_samples.size());
    return rmsLocked(size - msToSamples(ms), size);
}

bool MonitorRecorder::soundInLastMs(int ms, double threshold) const {
    std::lock_guard lock(m_mutex);
    const auto size = std::int64_t(m_samples.size());
    for (std::int64_t end = size; end > size - msToSamples(ms) && end > 0; end -= kBlock)
        if (rmsLocked(std::max<std::int64_t>(0, end - kBlock), end) > threshold)
            return true;
    return false;
}

bool MonitorRecorder::waitForSound(int timeoutMs, double threshold) {
    const std::int64_t start = sampleCount();
    // Each poll scans from the position at the call, so a short sound that has already ended still
    // counts.
    return QTest::qWaitFor([&] { return firstSoundAt(start, threshold) >= 0; }, timeoutMs);
}

bool MonitorRecorder::waitForSilence(int silentMs, int timeoutMs, double threshold) {
    const std::int64_t start = sampleCount();
    const std::int64_t need = msToSamples(silentMs);
    return QTest::qWaitFor(
        [&] {
            std::lock_guard lock(m_mutex);
            const auto size = std::int64_t(m_samples.size());
            if (size - start < need)
                return false;
            // The oldest block is cut at the window's start so that sound before it does not
            // count: 100 ms is 2205 samples, ten blocks of 220 and one of 5.
            for (std::int64_t end = size; end > size - need; end -= kBlock)
                if (rmsLocked(std::max(size - need, end - kBlock), end) > threshold)
                    return false;
            return true;
        },
        timeoutMs);
}

bool MonitorRecorder::waitForMoreMs(int ms, int timeoutMs) {
    const std::int64_t target = sampleCount() + msToSamples(ms);
    return QTest::qWaitFor([&] { return sampleCount() >= target; }, timeoutMs);
}

int MonitorRecorder::soundDurationMs(std::int64_t from, std::int64_t to, double threshold) const {
    std::lock_guard lock(m_mutex);
    const auto size = std::int64_t(m_samples.size());
    to = to < 0 ? size : std::min(to, size);
    std::int64_t loud = 0;
    for (std::int64_t b = std::max<std::int64_t>(from, 0); b < to; b += kBlock)
        if (rmsLocked(b, std::min(b + kBlock, to)) > threshold)
            loud += std::min(b + kBlock, to) - b;
    // Three loud blocks are 660 samples and give 29 ms, as the division rounds down.
    return int(loud * 1000 / kRate);
}

std::int64_t MonitorRecorder::firstSoundAt(std::int64_t from, double threshold) const {
    std::lock_guard lock(m_mutex);
    const auto size = std::int64_t(m_samples.size());
    // Blocks are laid out from the given start and judged only when full. With start 0, a loud
    // tone beginning at sample 500 is reported as 440.
    for (std::int64_t b = std::max<std::int64_t>(from, 0); b + kBlock <= size; b += kBlock)
        if (rmsLocked(b, b + kBlock) > threshold)
            return b;
    return -1;
}

std::int64_t MonitorRecorder::lastSoundEnd(std::int64_t from, double threshold) const {
    std::lock_guard lock(m_mutex);
    std::int64_t last = -1;
    const auto size = std::int64_t(m_samples.size());
    for (std::int64_t b = std::max<std::int64_t>(from, 0); b < size; b += kBlock)
        if (rmsLocked(b, std::min(b + kBlock, size)) > threshold)
            last = std::min(b + kBlock, size);
    return last;
}

MonitorRecorder::Clock::time_point MonitorRecorder::timeOfSample(std::int64_t index) const {
    std::lock_guard lock(m_mutex);
    if (m_chunks.empty())
        return Clock::now();
    // Finds the first chunk that ends at or after index. With chunks ending at 441 and 882, sample
    // 662 falls in the second, 220 samples or 9977 microseconds before its arrival.
    auto it = std::lower_bound(m_chunks.begin(), m_chunks.end(), index,
                               [](const Chunk& c, std::int64_t i) { return c.endSample < i; });
    // An index past the recording is measured from the last chunk, which gives a time after its
    // arrival.
    if (it == m_chunks.end())
        it = std::prev(it);
    // A chunk arrives when its last sample has been recorded; earlier samples are older by
    // their distance from that end.
    const auto behind = std::chrono::microseconds((it->endSample - index) * 1000000 / kRate);
    return it->arrived - behind;
}

} // namespace talvira::test
