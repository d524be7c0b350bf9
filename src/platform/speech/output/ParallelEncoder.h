#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace talvira {

// A stretch of a file's sample stream that one encoder is given. Its own frames are
// [begin, end); a lossy codec is also given the silence its ends were cut in, on either side,
// so that its encoder has the stretch it joins the next one in.
struct EncoderChunk {
    std::int64_t index = 0;            // in the stream's order, from 0
    std::int64_t fedFrom = 0;          // the frame of samples[0]
    std::vector<std::int16_t> samples; // interleaved, from fedFrom to fedTo
    std::int64_t fedTo = 0;
    std::int64_t begin = 0, end = 0;
    bool last = false;
    // The silent run the next chunk begins in, [from, to) (empty for the last chunk): this
    // chunk is fed to its end, the next one from its start.
    std::int64_t silenceFrom = 0, silenceTo = 0;
};

// What a codec encodes a chunk into; each codec has its own.
struct EncodedChunk {
    virtual ~EncodedChunk() = default;
};

using ByteSink = std::function<void(const std::uint8_t* data, std::size_t bytes)>;

// One codec's part in a parallel encoding: how a stream may be cut, the file's headers, the
// encoding of one chunk (on the encoder's threads, several at once: no shared state) and the
// joining of the encoded chunks in order (one thread).
class ChunkCodec {
public:
    struct CutRule {
        // Chunks begin at a multiple of this many frames (a lossless codec's block), or
        // in a silent run of at least this many frames (0: anywhere).
        std::int64_t alignment = 1;
        std::int64_t silentFrames = 0;
    };
    virtual ~ChunkCodec() = default;
    virtual CutRule cutRule() const = 0;
    // The file's first bytes, tags included. Throws SpeechError.
    virtual std::vector<std::uint8_t> header() = 0;
    // Any thread. Throws SpeechError.
    virtual std::unique_ptr<EncodedChunk> encode(const EncoderChunk& chunk) const = 0;
    // The chunks in order, each once; writes what is settled. Throws what the sink throws.
    virtual void join(const EncoderChunk& chunk, std::unique_ptr<EncodedChunk> encoded,
                      const ByteSink& out) = 0;
    // After the last chunk: what a header learns only at the end (lengths, checksums), as bytes
    // to write at an offset from the file's start. Empty where nothing is rewritten.
    struct Patch {
        std::int64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    virtual std::vector<Patch> finish() = 0;
};

// Encodes a file's samples on several threads at once into one stream: the samples are cut
// into chunks of some seconds where the codec allows (a lossy codec: in the silence between
// sentences), each chunk is encoded by an encoder of its own, and the codec joins them in
// order. The cuts depend only on the samples, so the file is the same with any number of
// threads. Thread rule: one caller (the file's writer); its own threads only encode.
class ParallelEncoder {
public:
    // threads 0: one per core, at most 8.
    ParallelEncoder(std::unique_ptr<ChunkCodec> codec, int channels, int rate, ByteSink sink,
                    int threads = 0);
    ~ParallelEncoder(); // drops what is not written
    ParallelEncoder(const ParallelEncoder&) = delete;
    ParallelEncoder& operator=(const ParallelEncoder&) = delete;

    // Writes the file's headers. Throws SpeechError.
    void start();
    // Interleaved samples; waits while many chunks are still being encoded. Throws the first
    // failure of an encoder or of the sink.
    void append(const std::int16_t* samples, std::size_t count);
    // Encodes and writes the rest; returns the header's patches.
    std::vector<ChunkCodec::Patch> finish();

    // Frames in the file so far.
    std::int64_t frames() const { return m_pendingFrom + pendingFrames(); }

private:
    struct Job {
        EncoderChunk chunk;
        std::unique_ptr<EncodedChunk> encoded;
        std::exception_ptr failure;
        bool done = false;
    };
    std::int64_t pendingFrames() const {
        return std::int64_t(m_pending.size()) / m_channels;
    }
    bool silentAt(std::int64_t frame) const;
    void cutWhereAllowed(bool atEnd);
    void submit(std::int64_t end, std::int64_t silenceFrom, std::int64_t silenceTo, bool last);
    void writeDone(bool all); // the chunks encoded, in order; all: waits for every one
    void run();

    std::unique_ptr<ChunkCodec> m_codec;
    const ChunkCodec::CutRule m_rule;
    const int m_channels;
    const std::int64_t m_targetFrames; // a chunk's length, where the cut allows
    const std::int64_t m_longestFrames; // cut at the best silence found past this
    ByteSink m_sink;

    // The samples not yet in a chunk, from frame m_pendingFrom.
    std::vector<std::int16_t> m_pending;
    std::int64_t m_pendingFrom = 0;
    std::int64_t m_chunkBegin = 0; // the next chunk's own first frame
    std::int64_t m_chunkFedFrom = 0;
    std::int64_t m_scanned = 0;    // silence is known up to here
    std::int64_t m_runStart = -1;  // the silent run under way at m_scanned
    std::int64_t m_bestFrom = -1, m_bestTo = -1; // the longest run past the target
    std::int64_t m_nextIndex = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Job>> m_queue;  // not yet taken by a thread
    std::deque<std::shared_ptr<Job>> m_inOrder; // every job not yet written, in order
    bool m_stop = false;
    std::vector<std::thread> m_threads;
    std::size_t m_maxInFlight = 0;
};

// A test's reference: every file's samples in one chunk, the encoding as one encoder makes it.
void setEncodeInOneChunk(bool oneChunk);

} // namespace talvira
