#pragma once

#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/output/AudioOutput.h"
#include "platform/speech/output/SpeechStreams.h"

#include <memory>
#include <string>

namespace talvira {

// Where one stream is spoken: the kind of output, the stream object with the format it had
// when Speak was called, and what that kind needs to be opened. The stream object describes
// itself (ISpeechBaseStream::describeOutput) on the window thread; openOutput opens it on the
// engine thread. A new kind of output adds its kind here, its description to its stream class
// and its opener to openOutput.
struct OutputSpec {
    enum class Kind { Device, File };
    Kind kind = Kind::Device;
    SpStreamPtr stream;
    PcmFormat format;
    std::string sinkName;               // Device: the sink (empty: the default sink)
    std::shared_ptr<SpFileStream> file; // File: the open file stream
    bool operator==(const OutputSpec& o) const {
        return kind == o.kind && stream == o.stream && file == o.file && format == o.format &&
               sinkName == o.sinkName;
    }
};

// Opens an output of the kind the OutputSpec names. Engine thread. Throws SpeechError as the
// kind's opener does ("No audio output device is available" for a device that cannot be
// opened).
std::unique_ptr<AudioOutput> openOutput(const OutputSpec& spec);

} // namespace talvira
