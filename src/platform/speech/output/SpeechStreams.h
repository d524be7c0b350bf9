#pragma once

#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/base/SpObjectToken.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace talvira {

// What a voice speaks into: the device stream or a wave file. Each carries a live format
// object; setting its Type and assigning the stream to the voice again re-opens the output in
// that format. Created and configured on the window thread.
struct OutputSpec;

class ISpeechBaseStream {
public:
    virtual ~ISpeechBaseStream() = default;
    std::shared_ptr<SpAudioFormat> Format() const { return m_format; }
    // At Speak: sets the OutputSpec's kind and what that kind of output needs (OutputSpec.cpp).
    // spec.stream is this stream, spec.format the voice's output format, which a stream that
    // has a format of its own replaces.
    virtual void describeOutput(OutputSpec& spec) const = 0;

protected:
    std::shared_ptr<SpAudioFormat> m_format = std::make_shared<SpAudioFormat>(kDefaultFormatType);
};

using SpStreamPtr = std::shared_ptr<ISpeechBaseStream>;

// The device stream: a PulseAudio playback stream on the sink of a token (none: the default
// sink), opened by the voice when the stream is assigned.
class SpMMAudioOut final : public ISpeechBaseStream {
public:
    explicit SpMMAudioOut(SpObjectTokenPtr device = nullptr) : m_device(std::move(device)) {}
    const SpObjectTokenPtr& device() const { return m_device; }
    void describeOutput(OutputSpec& spec) const override;

private:
    SpObjectTokenPtr m_device;
};

// The kinds of sound file a file stream writes, container and codec together.
enum class SoundFileType { Wave, Flac, OggVorbis, OggOpus, Mp3 };

// What a saved sound file says about itself where its type carries tags (a wave file's LIST
// INFO, FLAC's and Ogg's comments, an MP3's ID3 tag). The stream adds the software ("Talvira"
// and its version) and the day of the save; empty texts are left out.
struct SoundFileTags {
    QString title;
    QString artist; // the voice
    // A title for a file of this name: its base name ("speech" for "speech.flac"), or, for a
    // name without one, the first few words of the text, any markup left out.
    static QString titleFor(const QString& path, const QString& text);
};

// A sound file written with libsndfile, in the format its Format had when Open was called: a
// wave file unless another type is set. A codec without 8-bit samples takes them widened;
// Opus, which runs only at 8, 12, 16, 24 and 48 kHz, is resampled to the nearest rate above.
// The audio goes to a temporary file in the target folder that Close renames over the target,
// so a failure never destroys an existing file of that name.
// Open/Close: window thread. writeBytes/bytesWritten: the engine thread; calls are serialised
// inside.
class SpFileStream final : public ISpeechBaseStream {
public:
    SpFileStream();
    ~SpFileStream() override; // a stream still open is discarded: the target stays as it was

    // The one mode Open takes: create the file for writing.
    static constexpr int kCreateForWrite = 3;
    // Throws SpeechError with a description such as "Cannot create /x/y.wav: Permission denied",
    // and for any mode but kCreateForWrite.
    void Open(const QString& path, int mode = kCreateForWrite, bool doEvents = false);
    // The type the next Open creates.
    void setFileType(SoundFileType type);
    SoundFileType fileType() const;
    // The tags the next Open writes.
    void setTags(const SoundFileTags& tags);
    // Finishes the file and renames it over the target. Throws SpeechError on any failure,
    // after which the target is as it was before Open.
    void Close();

    bool isOpen() const;
    QString path() const;
    PcmFormat openedFormat() const;
    // Appends PCM in openedFormat(); bytesWritten() counts these bytes whatever the file's
    // codec makes of them. Throws SpeechError (no space, folder gone, ...); the
    // first error is also kept and raised again by Close.
    void writeBytes(const std::uint8_t* data, std::size_t bytes);
    std::int64_t bytesWritten() const;
    // The last audio is written: the flush to disk starts now, so that Close waits less.
    void flushSoon();
    // A file, in the format it was opened in.
    void describeOutput(OutputSpec& spec) const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace talvira
