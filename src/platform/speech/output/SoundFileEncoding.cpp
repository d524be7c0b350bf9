/*
 * Chooses how each sound file type is stored and turns the stream's PCM into the 16-bit samples
 * that go into it. The layout gives the file's rate, and a FileSampleConverter built with that
 * rate resamples if it differs from the input's. Portions pass through convert in order, then
 * finish fetches the resampler's tail. The converter's buffers carry over between calls, so one
 * converter serves one file.
 */
#include "platform/speech/output/SoundFileEncoding.h"

#include <sndfile.h>

namespace talvira {
namespace {

// The low byte comes first whatever the machine's byte order: 0x00, 0x80 gives 0x8000, which is
// -32768.
std::int16_t littleEndian16(const std::uint8_t* bytes) {
    return std::int16_t(std::uint16_t(bytes[0] | (bytes[1] << 8)));
}

} // namespace

// 22050 becomes 24000 and 44100 becomes 48000; a rate above 48000 comes down to it.
int opusRateFor(int rate) {
    for (const int opusRate : {8000, 12000, 16000, 24000, 48000})
        if (rate <= opusRate)
            return opusRate;
    return 48000;
}

SoundFileLayout soundFileLayout(SoundFileType type, const PcmFormat& pcm) {
    // 8-bit PCM is unsigned in a wave file but signed in FLAC, hence the two subtypes.
    const bool narrow = pcm.bits == 8;
    switch (type) {
    case SoundFileType::Wave:
        return {SF_FORMAT_WAV | (narrow ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16), pcm.rate,
                SampleInput::RawBytes};
    case SoundFileType::Flac:
        return {SF_FORMAT_FLAC | (narrow ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_16), pcm.rate,
                SampleInput::Floats};
    case SoundFileType::OggVorbis:
        return {SF_FORMAT_OGG | SF_FORMAT_VORBIS, pcm.rate, SampleInput::Floats};
    case SoundFileType::OggOpus:
        return {SF_FORMAT_OGG | SF_FORMAT_OPUS, opusRateFor(pcm.rate), SampleInput::Floats};
    case SoundFileType::Mp3:
        return {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, pcm.rate, SampleInput::Floats};
    }
    return {};
}

FileSampleConverter::FileSampleConverter(PcmFormat in, int fileRate) : m_in(in) {
    if (fileRate != in.rate)
        m_resampler =
            std::make_unique<Converter>(in.rate, in.channels, PcmFormat{fileRate, 16, in.channels});
}

FileSampleConverter::~FileSampleConverter() = default;

void FileSampleConverter::convert(const std::uint8_t* data, std::size_t bytes,
                                  std::vector<std::int16_t>& out) {
    const std::size_t frameBytes = std::size_t(m_in.bytesPerFrame());
    m_partial.insert(m_partial.end(), data, data + bytes);
    // With 16-bit stereo a frame is 4 bytes, so of 10 bytes 8 are converted now and 2 wait in
    // m_partial.
    const std::size_t whole = m_partial.size() / frameBytes * frameBytes;
    m_wide.clear();
    if (m_in.bits == 8) {
        // Unsigned 8-bit samples are centred on 128: 0 becomes -32768, 128 becomes 0 and 255
        // becomes 32512.
        for (std::size_t i = 0; i < whole; ++i)
            m_wide.push_back(std::int16_t((int(m_partial[i]) - 128) * 256));
    } else {
        m_wide.resize(whole / 2);
        for (std::size_t i = 0; i < m_wide.size(); ++i)
            m_wide[i] = littleEndian16(&m_partial[2 * i]);
    }
    m_partial.erase(m_partial.begin(), m_partial.begin() + std::ptrdiff_t(whole));
    if (!m_resampler) {
        // The swap avoids a copy; the caller's old buffer becomes m_wide and is cleared on the
        // next call.
        out.swap(m_wide);
        return;
    }
    m_bytes.clear();
    // The resampler counts in frames, so 8 stereo samples are passed as 4.
    m_resampler->process(m_wide.data(), m_wide.size() / std::size_t(m_in.channels), m_bytes);
    resampled(out);
}

// Without a resampler nothing is held back, and out comes back empty.
void FileSampleConverter::finish(std::vector<std::int16_t>& out) {
    out.clear();
    if (!m_resampler)
        return;
    m_bytes.clear();
    m_resampler->finish(m_bytes);
    resampled(out);
}

void FileSampleConverter::resampled(std::vector<std::int16_t>& out) {
    out.resize(m_bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = littleEndian16(&m_bytes[2 * i]);
}

} // namespace talvira
