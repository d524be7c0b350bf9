// Converter: 16-bit PCM at any rate and channel count to one of the output formats.
// Engine thread only; buffers are kept between calls so steady playback allocates nothing.

#include "platform/speech/output/Converter.h"

#include "platform/speech/base/SpeechError.h"

#include <QString>
#include <algorithm>
#include <bit>
#include <cmath>
#include <soxr.h>

namespace talvira {

namespace {
// soxr may give a few frames more than the rate ratio says for one call (its filter's phase).
constexpr std::size_t kResamplerSlackFrames = 64;
// What the resampler still holds at the end is taken out this much at a time.
constexpr std::size_t kFlushFrames = 4096;
} // namespace

struct Converter::Impl {
    int inRate;
    int inChannels;
    PcmFormat out;
    // soxr runs on min(in, out) channels: a down-mix goes before it, an up-mix after, so no
    // channel is resampled only to be thrown away.
    int workChannels;
    double gain = 1.0;
    soxr_t soxr = nullptr;
    std::vector<float> mixed;     // gain applied, channels reduced, input rate
    std::vector<float> resampled; // output rate, workChannels

    void appendOutput(const float* frames, std::size_t count, std::vector<std::uint8_t>& dst) const;
};

Converter::Converter(int inRate, int inChannels, PcmFormat out) : d(std::make_unique<Impl>()) {
    if (inRate <= 0 || inChannels <= 0 || out.rate <= 0 ||
        (out.channels != 1 && out.channels != 2) || (out.bits != 8 && out.bits != 16))
        throw SpeechError(SpeechError::kInvalidArgument,
                          QStringLiteral("Cannot convert %1 Hz, %2 channels to %3 Hz, %4-bit, %5 "
                                         "channels")
                              .arg(inRate)
                              .arg(inChannels)
                              .arg(out.rate)
                              .arg(out.bits)
                              .arg(out.channels));
    d->inRate = inRate;
    d->inChannels = inChannels;
    d->out = out;
    d->workChannels = std::min(inChannels, out.channels);
    if (inRate != out.rate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        d->soxr = soxr_create(inRate, out.rate, unsigned(d->workChannels), &error, &io, &quality,
                              nullptr);
        if (!d->soxr)
            throw SpeechError(SpeechError::kGeneric,
                              QStringLiteral("Cannot create the rate converter: %1")
                                  .arg(QString::fromUtf8(error ? error : "unknown error")));
    }
}

Converter::~Converter() {
    if (d->soxr)
        soxr_delete(d->soxr);
}

void Converter::setGain(double gain) {
    d->gain = std::clamp(gain, 0.0, 1.0);
}

void Converter::Impl::appendOutput(const float* frames, std::size_t count,
                                   std::vector<std::uint8_t>& dst) const {
    const int channels = out.channels;
    const std::size_t old = dst.size();
    dst.resize(old + count * std::size_t(out.bytesPerFrame()));
    std::uint8_t* p = dst.data() + old;
    for (std::size_t i = 0; i < count; ++i) {
        for (int c = 0; c < channels; ++c) {
            const float v =
                frames[i * std::size_t(workChannels) + std::size_t(std::min(c, workChannels - 1))];
            if (out.bits == 16) {
                const long s = std::clamp(std::lrint(v), -32768L, 32767L);
                const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
                *p++ = std::uint8_t(u & 0xff);
                *p++ = std::uint8_t(u >> 8);
            } else {
                const long s = std::clamp(std::lrint(v / 256.0f) + 128L, 0L, 255L);
                *p++ = std::uint8_t(s);
            }
        }
    }
}

void Converter::process(const std::int16_t* in, std::size_t frames,
                        std::vector<std::uint8_t>& out) {
    if (frames == 0)
        return;
    // Nothing to convert (the engine's own rate and width, full volume): a copy, which keeps a
    // save's writer ahead of the workers that feed it.
    if (!d->soxr && d->inChannels == d->out.channels && d->out.bits == 16 && d->gain == 1.0 &&
        std::endian::native == std::endian::little) {
        // Appended, not resized and copied over: no pass to zero what is overwritten at once.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(in);
        out.insert(out.end(), bytes,
                   bytes + frames * std::size_t(d->inChannels) * sizeof(std::int16_t));
        return;
    }
    const auto gain = float(d->gain);
    const std::size_t inCh = std::size_t(d->inChannels);
    d->mixed.resize(frames * std::size_t(d->workChannels));
    if (d->workChannels == d->inChannels) {
        for (std::size_t i = 0; i < frames * inCh; ++i)
            d->mixed[i] = float(in[i]) * gain;
    } else {
        // Down to mono: the mean of the channels.
        const float scale = gain / float(inCh);
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (std::size_t c = 0; c < inCh; ++c)
                sum += float(in[i * inCh + c]);
            d->mixed[i] = sum * scale;
        }
    }
    if (!d->soxr) {
        d->appendOutput(d->mixed.data(), frames, out);
        return;
    }
    const double ratio = double(d->out.rate) / d->inRate;
    const std::size_t capacity =
        std::size_t(std::ceil(double(frames) * ratio)) + kResamplerSlackFrames;
    d->resampled.resize(capacity * std::size_t(d->workChannels));
    std::size_t offset = 0;
    while (offset < frames) {
        std::size_t used = 0, produced = 0;
        const soxr_error_t error =
            soxr_process(d->soxr, d->mixed.data() + offset * std::size_t(d->workChannels),
                         frames - offset, &used, d->resampled.data(), capacity, &produced);
        if (error)
            throw SpeechError(
                SpeechError::kGeneric,
                QStringLiteral("Rate conversion failed: %1").arg(QString::fromUtf8(error)));
        d->appendOutput(d->resampled.data(), produced, out);
        offset += used;
        if (used == 0 && produced == 0)
            break;
    }
}

void Converter::finish(std::vector<std::uint8_t>& out) {
    if (!d->soxr)
        return;
    const std::size_t capacity = kFlushFrames;
    d->resampled.resize(capacity * std::size_t(d->workChannels));
    for (;;) {
        std::size_t produced = 0;
        const soxr_error_t error =
            soxr_process(d->soxr, nullptr, 0, nullptr, d->resampled.data(), capacity, &produced);
        if (error || produced == 0)
            break;
        d->appendOutput(d->resampled.data(), produced, out);
    }
    // Ready for another stream through the same converter.
    soxr_clear(d->soxr);
}

void Converter::reset() {
    if (d->soxr)
        soxr_clear(d->soxr);
}

std::int64_t Converter::outputFrameFor(std::int64_t inFrame) const {
    // soxr compensates its filter delay: output frame k is heard at input time k / ratio, so the
    // mapping is the ratio alone, whatever is still buffered inside.
    if (inFrame <= 0)
        return 0;
    return std::int64_t(std::llround(double(inFrame) * d->out.rate / d->inRate));
}

} // namespace talvira
