// Each kind of output: how its stream object describes it at Speak (window thread), and how
// the engine thread opens it.

#include "platform/speech/output/OutputSpec.h"

namespace talvira {

namespace {
// The device's buffer: short, so that a purge or a pause is heard at once.
constexpr int kDeviceBufferMs = 20;
} // namespace

void SpMMAudioOut::describeOutput(OutputSpec& spec) const {
    spec.kind = OutputSpec::Kind::Device;
    spec.sinkName = m_device ? m_device->Id().toStdString() : std::string();
}

void SpFileStream::describeOutput(OutputSpec& spec) const {
    Q_ASSERT(spec.stream.get() == this);
    spec.kind = OutputSpec::Kind::File;
    spec.file = std::static_pointer_cast<SpFileStream>(spec.stream);
    spec.format = openedFormat();
}

std::unique_ptr<AudioOutput> openOutput(const OutputSpec& spec) {
    switch (spec.kind) {
    case OutputSpec::Kind::Device:
        return openPulseOutput(spec.sinkName, spec.format, kDeviceBufferMs);
    case OutputSpec::Kind::File:
        return openFileOutput(spec.file);
    }
    throw SpeechError(SpeechError::kDevice, QStringLiteral("Unknown kind of audio output"));
}

} // namespace talvira
