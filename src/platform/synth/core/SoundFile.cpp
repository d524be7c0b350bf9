#include "platform/synth/core/SoundFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace talvira {

namespace {

constexpr int kMaxChannels = 2;
constexpr int kMaxSampleRate = 768000;
constexpr sf_count_t kDecodeBlockFrames = 4096;
constexpr float kMinus3dB = 0.70710678f;

// Where one channel of a file goes in the stereo mix.
struct StereoGain {
    float left;
    float right;
};

// The usual fold-down: each front to its own side at full level, the centre to both sides at
// -3 dB, each surround (and each height channel) to its own side at -3 dB, the LFE left out.
// A channel the file does not name goes to both sides, so no part of the sound vanishes.
StereoGain gainOf(int position) {
    switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        return {1.0f, 0.0f};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        return {0.0f, 1.0f};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        return {kMinus3dB, 0.0f};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        return {0.0f, kMinus3dB};
    case SF_CHANNEL_MAP_LFE:
    case SF_CHANNEL_MAP_AMBISONIC_B_X:
    case SF_CHANNEL_MAP_AMBISONIC_B_Y:
    case SF_CHANNEL_MAP_AMBISONIC_B_Z:
        return {0.0f, 0.0f};
    default: // mono, the centres, the ambisonic W, anything unnamed
        return {kMinus3dB, kMinus3dB};
    }
}

// A WAVE file without a channel map has its channels in the order of the speaker bits.
constexpr int kWaveOrder[] = {SF_CHANNEL_MAP_FRONT_LEFT,
                              SF_CHANNEL_MAP_FRONT_RIGHT,
                              SF_CHANNEL_MAP_FRONT_CENTER,
                              SF_CHANNEL_MAP_LFE,
                              SF_CHANNEL_MAP_REAR_LEFT,
                              SF_CHANNEL_MAP_REAR_RIGHT,
                              SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                              SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                              SF_CHANNEL_MAP_REAR_CENTER,
                              SF_CHANNEL_MAP_SIDE_LEFT,
                              SF_CHANNEL_MAP_SIDE_RIGHT,
                              SF_CHANNEL_MAP_TOP_CENTER,
                              SF_CHANNEL_MAP_TOP_FRONT_LEFT,
                              SF_CHANNEL_MAP_TOP_FRONT_CENTER,
                              SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
                              SF_CHANNEL_MAP_TOP_REAR_LEFT,
                              SF_CHANNEL_MAP_TOP_REAR_CENTER,
                              SF_CHANNEL_MAP_TOP_REAR_RIGHT};

std::vector<StereoGain> stereoGains(SNDFILE* file, int channels) {
    std::vector<int> positions(static_cast<std::size_t>(channels), SF_CHANNEL_MAP_INVALID);
    const int bytes = static_cast<int>(positions.size() * sizeof(int));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, positions.data(), bytes) != SF_TRUE) {
        for (std::size_t c = 0; c < positions.size(); ++c)
            positions[c] = c < std::size(kWaveOrder) ? kWaveOrder[c] : SF_CHANNEL_MAP_INVALID;
    }
    std::vector<StereoGain> gains;
    float leftSum = 0.0f;
    float rightSum = 0.0f;
    for (const int position : positions) {
        gains.push_back(gainOf(position));
        leftSum += gains.back().left;
        rightSum += gains.back().right;
    }
    // Each side is a weighted mean of the channels that feed it, as the sound server's own
    // remapping makes it: channels carrying the same sound keep its level, and no mix of
    // channels within full scale can pass it. A plain sum took six channels of a tone at
    // half scale to full scale and clipped.
    for (StereoGain& gain : gains) {
        if (leftSum > 1.0f)
            gain.left /= leftSum;
        if (rightSum > 1.0f)
            gain.right /= rightSum;
    }
    return gains;
}

// Full scale is 1.0 for every kind of file read as float (integer samples are normalised,
// float samples are as stored and may go past it).
std::int16_t toSample(float value) {
    if (std::isnan(value))
        return 0;
    return static_cast<std::int16_t>(std::lrint(std::clamp(value * 32768.0f, -32768.0f, 32767.0f)));
}

void convertBlock(const std::vector<float>& in, sf_count_t frames, int inChannels,
                  const std::vector<StereoGain>& gains, std::vector<std::int16_t>& out) {
    const auto total = static_cast<std::size_t>(frames) * static_cast<std::size_t>(inChannels);
    if (gains.empty()) {
        for (std::size_t i = 0; i < total; ++i)
            out.push_back(toSample(in[i]));
        return;
    }
    for (std::size_t frame = 0; frame < total; frame += static_cast<std::size_t>(inChannels)) {
        float left = 0.0f;
        float right = 0.0f;
        for (std::size_t c = 0; c < gains.size(); ++c) {
            left += in[frame + c] * gains[c].left;
            right += in[frame + c] * gains[c].right;
        }
        out.push_back(toSample(left));
        out.push_back(toSample(right));
    }
}

std::string decodeOpened(SNDFILE* file, const SF_INFO& info, const SoundSink& sink) {
    if (info.samplerate <= 0 || info.samplerate > kMaxSampleRate || info.channels <= 0) {
        sf_close(file);
        return "The sound file's sample rate of " + std::to_string(info.samplerate) +
               " Hz is not supported";
    }
    const int inChannels = info.channels;
    const int outChannels = std::min(inChannels, kMaxChannels);
    const std::vector<StereoGain> gains =
        inChannels > kMaxChannels ? stereoGains(file, inChannels) : std::vector<StereoGain>{};
    std::vector<float> block(static_cast<std::size_t>(kDecodeBlockFrames) *
                             static_cast<std::size_t>(inChannels));
    for (;;) {
        // Read as float whatever the file holds: libsndfile hands float samples read as
        // integers over unscaled, which is silence.
        const sf_count_t frames = sf_readf_float(file, block.data(), kDecodeBlockFrames);
        if (frames <= 0)
            break;
        std::vector<std::int16_t> pcm;
        pcm.reserve(static_cast<std::size_t>(frames) * static_cast<std::size_t>(outChannels));
        convertBlock(block, frames, inChannels, gains, pcm);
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
    m->pos = std::min(to, size);
    return m->pos;
}

sf_count_t memRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes.size());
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

std::string notASoundFile() {
    return std::string("not a sound file: ") + sf_strerror(nullptr);
}

} // namespace

std::string decodeSoundFile(const std::string& path, const SoundSink& sink, bool* notSoundFile) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (notSoundFile)
        *notSoundFile = !file;
    if (!file)
        return notASoundFile();
    return decodeOpened(file, info, sink);
}

std::string decodeSoundBytes(std::string_view bytes, const SoundSink& sink, bool* notSoundFile) {
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    MemoryFile memory{bytes, 0};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (notSoundFile)
        *notSoundFile = !file;
    if (!file)
        return notASoundFile();
    return decodeOpened(file, info, sink);
}

} // namespace talvira
