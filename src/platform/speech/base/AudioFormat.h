#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace talvira {

// One PCM layout: 8-bit unsigned or 16-bit signed little-endian, interleaved.
struct PcmFormat {
    int rate = 22050;
    int bits = 16;
    int channels = 1;

    int bytesPerFrame() const { return bits / 8 * channels; }
    bool operator==(const PcmFormat&) const = default;
};

// The 36 format codes 4..39, the only place that knows them.
struct AudioFormatInfo {
    int code;
    const char* name;
    PcmFormat pcm;
};

// SAFT22kHz16BitMono: what streams start with, espeak-ng's own rate and width.
constexpr int kDefaultFormatType = 22;

const std::array<AudioFormatInfo, 36>& audioFormatTable();
// Throws SpeechError(kInvalidArgument) for any code outside 4..39.
const AudioFormatInfo& audioFormatByCode(int code);

// The live format object of an output stream. Window thread only.
class SpAudioFormat {
public:
    explicit SpAudioFormat(int type = kDefaultFormatType) { setType(type); }

    int Type() const { return m_type; }
    // Throws SpeechError for a code outside 4..39; the old type stays.
    void setType(int type);
    PcmFormat pcm() const;

private:
    int m_type = kDefaultFormatType;
};

} // namespace talvira
