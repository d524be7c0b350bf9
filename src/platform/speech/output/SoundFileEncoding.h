#pragma once

#include "platform/speech/output/AudioOutput.h"
#include "platform/speech/output/Converter.h"
#include "platform/speech/output/SpeechStreams.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace talvira {

// How the PCM reaches libsndfile: the bytes as they are (a wave file), as 16-bit samples (a
// lossless codec keeps them exactly), or as floats for a lossy codec, which works in floats
// anyway. libsndfile 1.2.0's MP3 encoder doubles the level of 16-bit stereo samples; floats
// it takes right.
enum class SampleInput { RawBytes, Shorts, Floats };

// How libsndfile writes one sound file type for PCM in a given format: its format word, the
// file's sample rate and how the samples go in.
struct SoundFileLayout {
    int sfFormat = 0;
    int fileRate = 0;
    SampleInput input = SampleInput::RawBytes;
};
SoundFileLayout soundFileLayout(SoundFileType type, const PcmFormat& pcm);

// The rates an Opus stream can run at; other rates go to the nearest one above.
int opusRateFor(int rate);

// Turns PCM bytes of the stream's format into 16-bit interleaved samples at the file's rate.
// Bytes may come in any portions; a partial frame waits for the next call. Not thread-safe:
// its file stream serialises the calls.
class FileSampleConverter {
public:
    FileSampleConverter(PcmFormat in, int fileRate);
    ~FileSampleConverter();

    // Replaces out with the samples for these bytes.
    void convert(const std::uint8_t* data, std::size_t bytes, std::vector<std::int16_t>& out);
    // Replaces out with what the resampler still holds.
    void finish(std::vector<std::int16_t>& out);

private:
    void resampled(std::vector<std::int16_t>& out);

    PcmFormat m_in;
    std::vector<std::uint8_t> m_partial;    // the bytes of an incomplete frame
    std::vector<std::int16_t> m_wide;       // the input as 16-bit samples
    std::vector<std::uint8_t> m_bytes;      // the resampler's output bytes
    std::unique_ptr<Converter> m_resampler; // none when the file runs at the input's rate
};

} // namespace talvira
