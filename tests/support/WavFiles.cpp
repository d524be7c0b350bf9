/*
 * Writes WAV files for tests and reads back their headers, tags and samples through libsndfile.
 * The writers throw when a file cannot be completed, while the readers report failure through an
 * empty result or an error field. Samples pass through libsndfile as floating point with full
 * scale 1.0, and reading turns them into 16-bit values from which the RMS is computed. When a
 * channel mask is given, the finished file is opened a second time and its header patched.
 */
#include "WavFiles.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sndfile.h>
#include <stdexcept>

namespace talvira::test {

// Floating-point subtypes give 0, as does the default subtype of a file that could not be opened.
int WavInfo::bits() const {
    switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

void writeSineWav(const QString& path, int rate, int channels, int bits, int durationMs,
                  double frequency, double amplitude) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    int subtype = 0;
    switch (bits) {
    case 8:
        subtype = SF_FORMAT_PCM_U8;
        break;
    case 16:
        subtype = SF_FORMAT_PCM_16;
        break;
    case 24:
        subtype = SF_FORMAT_PCM_24;
        break;
    case 32:
        subtype = SF_FORMAT_PCM_32;
        break;
    default:
        // Thrown before the file is opened, so an unsupported depth leaves no file behind.
        throw std::runtime_error("writeSineWav: unsupported bits");
    }
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("Cannot write " + path.toStdString() + ": " +
                                 sf_strerror(nullptr));
    // The product is formed in 64 bits and the division rounds down: 22050 Hz for 1 ms gives 22
    // frames.
    const sf_count_t frames = sf_count_t(rate) * durationMs / 1000;
    std::vector<double> block(std::size_t(channels) * 1024);
    for (sf_count_t done = 0; done < frames;) {
        // The last block may be short: 2500 frames go out as 1024, 1024 and 452.
        const sf_count_t n = std::min<sf_count_t>(1024, frames - done);
        for (sf_count_t i = 0; i < n; ++i) {
            // The phase comes from the frame's position in the whole file, so the wave runs on
            // without a jump between blocks.
            const double v =
                amplitude * std::sin(2 * std::numbers::pi * frequency * double(done + i) / rate);
            for (int c = 0; c < channels; ++c)
                block[std::size_t(i * channels + c)] = v;
        }
        if (sf_writef_double(file, block.data(), n) != n) {
            // Copied before closing, because the message is asked of the open handle.
            const std::string err = sf_strerror(file);
            sf_close(file);
            throw std::runtime_error("Cannot write " + path.toStdString() + ": " + err);
        }
        done += n;
    }
    // Closing completes the header and can fail too, so the file counts as written only after
    // this.
    if (sf_close(file) != 0)
        throw std::runtime_error("Cannot finish " + path.toStdString());
}

void writeWav(const QString& path, int rate, int channels, int subtype,
              const std::vector<double>& samples, std::uint32_t channelMask) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // The plain WAV header has no field for speaker positions, so a mask needs the extensible
    // form.
    info.format = (channelMask ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | subtype;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("Cannot write " + path.toStdString() + ": " +
                                 sf_strerror(nullptr));
    // Counts whole frames only: 7 samples on 2 channels give 3 frames and the last sample is left
    // out.
    const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool written = sf_writef_double(file, samples.data(), frames) == frames;
    // The file is closed even after a short write, so the handle is released before the throw.
    if (sf_close(file) != 0 || !written)
        throw std::runtime_error("Cannot finish " + path.toStdString());
    if (!channelMask)
        return;
    // libsndfile writes a mask of its own for most maps it is given, so the mask goes into
    // the header here: WAVE_FORMAT_EXTENSIBLE's dwChannelMask, at byte 40.
    QFile f(path);
    // Bytes 20 and 21 hold the format tag, 0xFFFE in little-endian order. Checking it confirms
    // that the format chunk comes first, which the fixed offset 40 relies on.
    if (!f.open(QIODevice::ReadWrite) || f.read(22).mid(20) != QByteArray("\xFE\xFF", 2) ||
        !f.seek(40))
        throw std::runtime_error("Not an extensible WAVE header: " + path.toStdString());
    // The mask is stored lowest byte first on any host: 0x3F becomes 3F 00 00 00.
    char mask[4];
    for (int i = 0; i < 4; ++i)
        mask[i] = static_cast<char>((channelMask >> (8 * i)) & 0xFF);
    if (f.write(mask, 4) != 4)
        throw std::runtime_error("Cannot write the channel mask of " + path.toStdString());
}

QString readSoundFileString(const QString& path, int kind) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file)
        return {};
    // The text belongs to the open file, so it is converted before closing. A missing tag arrives
    // as a null pointer and becomes a null string.
    const QString value = QString::fromUtf8(sf_get_string(file, kind));
    sf_close(file);
    return value;
}

WavInfo readWavInfo(const QString& path) {
    WavInfo result;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    // On failure only the error text is set; the other fields keep their defaults.
    if (!file) {
        result.error = QString::fromUtf8(sf_strerror(nullptr));
        return result;
    }
    result.ok = true;
    result.rate = info.samplerate;
    result.channels = info.channels;
    // One integer holds both parts: 0x010002 splits into container 0x010000 and subtype 2.
    result.major = info.format & SF_FORMAT_TYPEMASK;
    result.subtype = info.format & SF_FORMAT_SUBMASK;
    result.frames = info.frames;
    sf_close(file);
    return result;
}

std::vector<std::int16_t> readWavSamples(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file)
        return {};
    // Read as float, full scale 1.0, so float files come back at their level (integer files
    // exactly as stored).
    std::vector<float> values(std::size_t(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file, values.data(), info.frames);
    sf_close(file);
    std::vector<std::int16_t> samples;
    // Only the frames actually read are converted, with a negative count taken as none. A value of
    // 0.5 becomes 16384, while 1.0 would give 32768 and is clamped to 32767.
    for (std::size_t i = 0; i < std::size_t(std::max<sf_count_t>(got, 0) * info.channels); ++i)
        samples.push_back(static_cast<std::int16_t>(
            std::lrint(std::clamp(values[i] * 32768.0f, -32768.0f, 32767.0f))));
    return samples;
}

// The result is in 16-bit sample units, not a fraction of full scale: 300 and -300 give 300. The
// empty case avoids dividing by zero.
double rmsOf(const std::vector<std::int16_t>& samples) {
    if (samples.empty())
        return 0.0;
    double sum = 0;
    for (const auto s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

} // namespace talvira::test
