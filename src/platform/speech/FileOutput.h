#pragma once

#include "platform/speech/AudioOutput.h"
#include "platform/speech/SpeechStreams.h"

namespace talvira {

// The output that writes converted PCM into an open SpFileStream. Nothing waits here: what is
// written counts as played, so events follow the file as fast as it is written. Engine thread
// (the event clock's thread asks it only isDevice()).
class FileOutput final : public AudioOutput {
public:
    explicit FileOutput(std::shared_ptr<SpFileStream> file);

    PcmFormat format() const override { return m_format; }
    bool isDevice() const override { return false; }
    std::size_t write(const std::uint8_t* data, std::size_t bytes) override;
    std::int64_t writtenBytes() const override { return m_written; }
    std::int64_t playedBytes() override { return m_written; }
    void drain() override {}
    void flush() override {}
    bool tryFlush() override { return true; }
    void setPaused(bool) override {}
    void interrupt() override {}
    void clearInterrupt() override {}

private:
    std::shared_ptr<SpFileStream> m_file;
    PcmFormat m_format;
    std::int64_t m_written = 0;
};

} // namespace talvira
