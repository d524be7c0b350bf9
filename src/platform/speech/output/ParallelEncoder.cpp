/*
 * Cuts a sample stream into chunks, encodes them on a pool of threads and hands the results to the
 * codec in stream order. The calling thread buffers samples, picks the cuts and does all joining
 * and writing; the workers only encode. Each job sits in two lists under one mutex: one hands it
 * to a worker, the other keeps its place in the stream. The header goes out first, then samples
 * are appended, and finishing comes once, at the end.
 */
#include "platform/speech/output/ParallelEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace talvira {
namespace {

std::atomic<bool> g_oneChunk{false};

// Below this a sample counts as silence: some -54 dB, where the joins' own noise stays.
constexpr int kSilenceLevel = 64;
// A chunk's length: enough that the encoders' start-up is little of it, short enough that a
// save of a few minutes keeps every core busy.
constexpr int kChunkSeconds = 10;
// Without a silence long enough by half a chunk past the chunk's length (fast speech pauses
// briefly), the longest one found is taken.

int threadsFor(int asked) {
    if (asked > 0)
        return asked;
    // hardware_concurrency may return 0 when the count is unknown; the clamp still gives one
    // thread.
    return std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
}

} // namespace

// Read when an encoder is constructed, so one that already exists keeps its chunk lengths.
void setEncodeInOneChunk(bool oneChunk) {
    g_oneChunk = oneChunk;
}

// The target is rounded down to whole alignment blocks: at 44100 Hz and 4096 frames a block,
// 441000 becomes 107 blocks, 438272 frames. The one-chunk values are fractions of INT64_MAX so
// that adding a frame position to them cannot overflow.
ParallelEncoder::ParallelEncoder(std::unique_ptr<ChunkCodec> codec, int channels, int rate,
                                 ByteSink sink, int threads)
    : m_codec(std::move(codec)), m_rule(m_codec->cutRule()), m_channels(std::max(channels, 1)),
      m_targetFrames(g_oneChunk ? INT64_MAX / 4
                                : std::max<std::int64_t>(
                                      std::int64_t(rate) * kChunkSeconds / m_rule.alignment, 1) *
                                      m_rule.alignment),
      m_longestFrames(g_oneChunk ? INT64_MAX / 2 : m_targetFrames * 3 / 2),
      m_sink(std::move(sink)) {
    const int count = threadsFor(threads);
    // Enough waiting that no thread runs dry while the writer joins, few enough that the
    // samples held stay a few megabytes.
    m_maxInFlight = std::size_t(count + 2);
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { run(); });
}

ParallelEncoder::~ParallelEncoder() {
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, so a worker between testing its condition and going to sleep cannot
        // miss the wake-up.
        m_stop = true;
        m_queue.clear();
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void ParallelEncoder::start() {
    const std::vector<std::uint8_t> head = m_codec->header();
    if (!head.empty())
        m_sink(head.data(), head.size());
}

void ParallelEncoder::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        const std::shared_ptr<Job> job = m_queue.front();
        m_queue.pop_front();
        // Encoding runs unlocked; otherwise the workers would take turns and the caller could not
        // queue more.
        lock.unlock();
        std::unique_ptr<EncodedChunk> encoded;
        std::exception_ptr failure;
        try {
            encoded = m_codec->encode(job->chunk);
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it travels in the
            // job and is rethrown on the caller's thread.
            failure = std::current_exception();
        }
        lock.lock();
        job->encoded = std::move(encoded);
        job->failure = failure;
        job->done = true;
        m_changed.notify_all();
    }
}

bool ParallelEncoder::silentAt(std::int64_t frame) const {
    const std::int16_t* s = m_pending.data() + (frame - m_pendingFrom) * m_channels;
    for (int c = 0; c < m_channels; ++c)
        if (std::abs(int(s[c])) > kSilenceLevel)
            return false;
    return true;
}

void ParallelEncoder::append(const std::int16_t* samples, std::size_t count) {
    m_pending.insert(m_pending.end(), samples, samples + count);
    cutWhereAllowed(false);
    writeDone(false);
}

void ParallelEncoder::cutWhereAllowed(bool atEnd) {
    const std::int64_t end = frames();
    if (m_rule.silentFrames <= 0) {
        while (end - m_chunkBegin >= m_targetFrames + (atEnd ? 1 : 0))
            submit(m_chunkBegin + m_targetFrames, m_chunkBegin + m_targetFrames,
                   m_chunkBegin + m_targetFrames, false);
        return;
    }
    const std::int64_t needed = m_rule.silentFrames;
    m_scanned = std::max(m_scanned, m_chunkBegin);
    for (; m_scanned < end; ++m_scanned) {
        if (!silentAt(m_scanned)) {
            m_runStart = -1;
        } else if (m_runStart < 0) {
            m_runStart = m_scanned;
        }
        const std::int64_t target = m_chunkBegin + m_targetFrames;
        // A run counts only if a cut half the needed silence into it reaches the target. With a
        // target of 441000 and 4000 frames needed, it must start at 439000 or later; the cut then
        // falls at 441000.
        if (m_runStart >= 0 && m_runStart + needed / 2 >= target) {
            const std::int64_t length = m_scanned + 1 - m_runStart;
            if (length > m_bestTo - m_bestFrom) {
                m_bestFrom = m_runStart;
                m_bestTo = m_scanned + 1;
            }
            if (length >= needed) {
                submit(m_runStart + needed / 2, m_runStart, m_runStart + needed, false);
                m_runStart = -1;
                continue;
            }
        }
        if (m_scanned + 1 - m_chunkBegin >= m_longestFrames) {
            // No silence long enough: the longest there was, or here.
            if (m_bestFrom < 0) {
                // With no silence at all both bounds are the cut itself, so the two chunks share
                // no frames.
                m_bestFrom = m_scanned + 1;
                m_bestTo = m_scanned + 1;
            }
            submit((m_bestFrom + m_bestTo) / 2, m_bestFrom, m_bestTo, false);
            m_runStart = -1;
        }
    }
}

void ParallelEncoder::submit(std::int64_t end, std::int64_t silenceFrom, std::int64_t silenceTo,
                             bool last) {
    auto job = std::make_shared<Job>();
    EncoderChunk& chunk = job->chunk;
    chunk.index = m_nextIndex++;
    chunk.fedFrom = m_chunkFedFrom;
    // Neighbours overlap by the silent run: for a run from 439000 to 443000 cut at 441000, this
    // chunk is fed up to 443000 and the next from 439000.
    chunk.fedTo = last ? frames() : silenceTo;
    chunk.begin = m_chunkBegin;
    chunk.end = end;
    chunk.last = last;
    chunk.silenceFrom = silenceFrom;
    chunk.silenceTo = silenceTo;
    const auto from = std::ptrdiff_t((chunk.fedFrom - m_pendingFrom) * m_channels);
    const auto to = std::ptrdiff_t((chunk.fedTo - m_pendingFrom) * m_channels);
    chunk.samples.assign(m_pending.begin() + from, m_pending.begin() + to);

    m_chunkBegin = end;
    m_chunkFedFrom = last ? end : silenceFrom;
    m_bestFrom = m_bestTo = -1;
    // Taken before the erase, because frames() is computed from the size of m_pending. Moving
    // m_pendingFrom by as much as is erased keeps the total unchanged.
    const std::int64_t keepFrom = std::min(m_chunkFedFrom, frames());
    m_pending.erase(m_pending.begin(),
                    m_pending.begin() + std::ptrdiff_t((keepFrom - m_pendingFrom) * m_channels));
    m_pendingFrom = keepFrom;
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(job);
        m_inOrder.push_back(job);
    }
    m_changed.notify_all();
}

void ParallelEncoder::writeDone(bool all) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_inOrder.empty())
            return;
        if (!m_inOrder.front()->done) {
            // With 8 threads the limit is 10: an eleventh unwritten job makes the caller wait for
            // the oldest.
            if (!all && m_inOrder.size() <= m_maxInFlight)
                return;
            m_changed.wait(lock, [this] { return m_inOrder.front()->done; });
        }
        const std::shared_ptr<Job> job = m_inOrder.front();
        m_inOrder.pop_front();
        lock.unlock();
        if (job->failure)
            std::rethrow_exception(job->failure);
        m_codec->join(job->chunk, std::move(job->encoded), m_sink);
        lock.lock();
    }
}

std::vector<ChunkCodec::Patch> ParallelEncoder::finish() {
    cutWhereAllowed(true);
    // Submitted even when no samples are left, so the codec gets a chunk marked last for an empty
    // stream too.
    submit(frames(), frames(), frames(), true);
    writeDone(true);
    return m_codec->finish();
}

} // namespace talvira
