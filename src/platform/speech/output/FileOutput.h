#pragma once

#include "platform/speech/output/AudioOutput.h"
#include "platform/speech/output/SpeechStreams.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace talvira {

// The output that writes converted PCM into an open SpFileStream. Nothing waits here: what is
// written counts as played, so events follow the file as fast as it is written. The file's own
// writes (the system calls, a codec's encoding) run on a thread of their own, a little behind:
// the engine thread meanwhile reads and converts the next audio. drain() waits for them; a
// failed one is thrown by the next write or drain. Engine thread (the event clock's thread asks
// it only abilities()).
class FileOutput final : public AudioOutput {
public:
    explicit FileOutput(std::shared_ptr<SpFileStream> file);
    ~FileOutput() override; // writes what waits first (a failure then is not reported)

    PcmFormat format() const override { return m_format; }
    OutputAbilities abilities() const override {
        return {.closesWhenStreamEnds = true, .writtenInPieces = true};
    }
    // Waits while a few megabytes are still to be written.
    std::size_t write(const std::uint8_t* data, std::size_t bytes) override;
    std::int64_t writtenBytes() const override { return m_written; }
    std::int64_t playedBytes() override { return m_written; }
    void drain() override; // until the file has everything
    void flush() override {}
    bool tryFlush() override { return true; }
    void setPaused(bool) override {}
    void interrupt() override {}
    void clearInterrupt() override {}

private:
    void run();
    void throwFailure(); // under m_mutex

    std::shared_ptr<SpFileStream> m_file;
    PcmFormat m_format;
    std::int64_t m_written = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<std::uint8_t>> m_queue; // for the file, oldest first
    // Blocks written, kept for the next writes: new memory costs a page fault every 4 KB.
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false; // the thread has one taken from the queue
    bool m_stop = false;
    std::optional<SpeechError> m_failure;
    std::thread m_thread; // last: started once the rest is ready
};

} // namespace talvira
