/*
 * Decodes a sound, from a path or from bytes in memory, into blocks of interleaved 16-bit samples
 * and hands each block to the caller's sink. Both entry points open the source with libsndfile and
 * then share one decoding loop. For bytes in memory, libsndfile pulls its data through callbacks
 * that keep a read position. Failures come back as text, and an empty result also covers a sink
 * that stopped the decoding early.
 */
#include "SoundFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace talvira {

namespace {

constexpr int kMaxChannels = 2;
constexpr int kMaxSampleRate = 768000;
constexpr sf_count_t kDecodeBlockFrames = 4096;

// Takes over the open handle: the refusal and the normal end both close it, so callers must not.
std::string decodeOpened(SNDFILE* file, const SF_INFO& info, const SoundSink& sink) {
    if (info.samplerate <= 0 || info.samplerate > kMaxSampleRate || info.channels <= 0) {
        sf_close(file);
        return "The sound file's sample rate of " + std::to_string(info.samplerate) +
               " Hz is not supported";
    }
    const int inChannels = info.channels;
    const int outChannels = std::min(inChannels, kMaxChannels);
    std::vector<short> block(static_cast<std::size_t>(kDecodeBlockFrames) *
                             static_cast<std::size_t>(inChannels));
    for (;;) {
        const sf_count_t frames = sf_readf_short(file, block.data(), kDecodeBlockFrames);
        if (frames <= 0)
            break;
        // Sized by the frames actually read, since the last block may hold fewer than 4096. A
        // fresh vector is needed each round because the sink takes it by move.
        std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) *
                                      static_cast<std::size_t>(outChannels));
        for (sf_count_t f = 0; f < frames; ++f) {
            const short* in = block.data() + f * inChannels;
            std::int16_t* out = pcm.data() + f * outChannels;
            if (inChannels <= kMaxChannels) {
                std::copy(in, in + inChannels, out);
                continue;
            }
            // More than two channels fold down to two. With six, out[0] is the mean of channels 0,
            // 2 and 4, and out[1] that of 1, 3 and 5. At least three channels get here, so neither
            // count is zero, and a mean of 16-bit samples fits 16 bits again.
            long sums[2] = {0, 0};
            int counts[2] = {0, 0};
            for (int c = 0; c < inChannels; ++c) {
                sums[c % 2] += in[c];
                ++counts[c % 2];
            }
            out[0] = static_cast<std::int16_t>(sums[0] / counts[0]);
            out[1] = static_cast<std::int16_t>(sums[1] / counts[1]);
        }
        if (!sink(info.samplerate, outChannels, std::move(pcm)))
            break;
    }
    sf_close(file);
    return {};
}

// A read-only file in memory for sf_open_virtual.
struct MemoryFile {
    std::string_view bytes;
    sf_count_t pos = 0;
};

sf_count_t memLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes.size());
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = m->pos;
    else if (whence == SEEK_END)
        base = size;
    const sf_count_t to = base + offset;
    if (to < 0)
        return -1;
    // A seek past the end stops at the end: in 100 bytes, going to 150 leaves pos at 100, where
    // reads return 0.
    m->pos = std::min(to, size);
    return m->pos;
}

sf_count_t memRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes.size());
    // A read near the end is cut short: at position 90 of 100, a request for 64 bytes copies 10.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - m->pos));
    if (n > 0)
        std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}

sf_count_t memWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t memTell(void* user) {
    return static_cast<MemoryFile*>(user)->pos;
}

} // namespace

std::string decodeSoundFile(const std::string& path, const SoundSink& sink) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return std::string("not a sound file: ") + sf_strerror(nullptr);
    return decodeOpened(file, info, sink);
}

std::string decodeSoundBytes(std::string_view bytes, const SoundSink& sink) {
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    // Must outlive the handle, whose callbacks get its address; decodeOpened closes the handle
    // before this scope ends.
    MemoryFile memory{bytes, 0};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file)
        return std::string("not a sound file: ") + sf_strerror(nullptr);
    return decodeOpened(file, info, sink);
}

} // namespace talvira
