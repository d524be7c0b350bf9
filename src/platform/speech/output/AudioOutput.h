#pragma once

#include "platform/speech/base/AudioFormat.h"
#include "platform/speech/base/SpeechError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvira {

class SpFileStream;

// What an output can do, which decides how the engine feeds it. An output is one of its kinds
// (OutputSpec::Kind); a kind that is new (a network stream, a pipe to another program) says
// what it can do here instead of passing for a device or a file.
struct OutputAbilities {
    // A play clock paces it: audio is written only a short stretch ahead of what has played,
    // in small blocks, and events are released as their frames play. Otherwise everything
    // written counts as played, and the engine writes as fast as the audio comes.
    bool pacedByPlayClock = false;
    // It is finished with once its streams have ended (and after a change of output while
    // idle): the engine then closes it. Otherwise it stays open for the next stream.
    bool closesWhenStreamEnds = false;
    // A text may be synthesised for it in pieces by several workers at once, since nothing is
    // heard while it is written.
    bool writtenInPieces = false;
};

// Where converted PCM goes: a PulseAudio playback stream or a sound file. Byte positions count
// from the opening of the output. Thread rule: engine thread, except abilities() and
// playedBytes(), which the event clock's thread also calls (under the clock's mutex, so one
// clock reader at a time), and interrupt(), which any thread calls.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual PcmFormat format() const = 0;
    // Fixed for the output's life.
    virtual OutputAbilities abilities() const = 0;

    // Device: blocks while the device buffer is full; returns early, having written less,
    // once interrupt() was called. Returns the bytes written. Throws SpeechError, also when
    // an uncorked device takes nothing for a few seconds (the server does not run).
    virtual std::size_t write(const std::uint8_t* data, std::size_t bytes) = 0;
    virtual std::int64_t writtenBytes() const = 0;
    // Device: what has been played, from the stream's interpolated clock; file: writtenBytes.
    virtual std::int64_t playedBytes() = 0;
    // Device: waits until everything written has played (returns early on interrupt()).
    virtual void drain() = 0;
    // Drops what has not been played, at once. Afterwards writtenBytes() == playedBytes().
    // Device: waits for the server's answer a few seconds at most, then throws SpeechError.
    virtual void flush() = 0;
    // As flush(), but returns false as soon as interrupt() is called; the device's counts are
    // then not to be relied on until a flush succeeds.
    virtual bool tryFlush() = 0;
    // Cork or uncork; the clock holds while corked. Waits like flush().
    virtual void setPaused(bool paused) = 0;
    // Any thread: wakes a blocked write or drain.
    virtual void interrupt() = 0;
    // Clears a previous interrupt().
    virtual void clearInterrupt() = 0;
};

// Throws SpeechError: "No audio output device is available" when no server answers, or the
// sink is gone.
std::unique_ptr<AudioOutput> openPulseOutput(const std::string& sinkName, PcmFormat format,
                                             int bufferMs = 20);
std::unique_ptr<AudioOutput> openFileOutput(std::shared_ptr<SpFileStream> file);

} // namespace talvira
