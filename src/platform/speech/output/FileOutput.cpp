#include "platform/speech/output/FileOutput.h"

namespace talvira {

namespace {
// What may wait for the file: enough that the engine thread rarely waits for the disk's
// thread, little against the audio a save holds anyway.
constexpr std::size_t kQueueBytes = 2 * 1024 * 1024;
constexpr std::size_t kSpareBlocks = 16;
} // namespace

FileOutput::FileOutput(std::shared_ptr<SpFileStream> file) : m_file(std::move(file)) {
    if (!m_file || !m_file->isOpen())
        throw SpeechError(SpeechError::kFile, QStringLiteral("The file stream is not open"));
    m_format = m_file->openedFormat();
    m_thread = std::thread([this] { run(); });
}

FileOutput::~FileOutput() {
    {
        // What was written counts as played and its events may have gone out already (a
        // stream stopped midway ends here): the file gets it all before it is let go.
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void FileOutput::throwFailure() {
    if (m_failure)
        throw *m_failure;
}

std::size_t FileOutput::write(const std::uint8_t* data, std::size_t bytes) {
    if (bytes == 0)
        return 0;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_failure || m_queuedBytes < kQueueBytes; });
        throwFailure();
        std::vector<std::uint8_t> block;
        if (!m_spare.empty()) {
            block = std::move(m_spare.back());
            m_spare.pop_back();
        }
        block.assign(data, data + bytes);
        m_queue.push_back(std::move(block));
        m_queuedBytes += bytes;
    }
    m_changed.notify_all();
    m_written += std::int64_t(bytes);
    return bytes;
}

void FileOutput::drain() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_failure || (m_queue.empty() && !m_writing); });
    throwFailure();
    lock.unlock();
    // The stream's end comes next, then the window hands out the last events and closes the
    // file: its flush to disk runs meanwhile.
    m_file->flushSoon();
}

void FileOutput::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopped, with everything written
        std::vector<std::uint8_t> block = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        lock.unlock();
        std::optional<SpeechError> failure;
        try {
            m_file->writeBytes(block.data(), block.size());
        } catch (const SpeechError& err) {
            failure = err;
        }
        lock.lock();
        m_writing = false;
        m_queuedBytes -= block.size();
        if (m_spare.size() < kSpareBlocks)
            m_spare.push_back(std::move(block));
        if (failure && !m_failure) {
            m_failure = failure;
            m_queue.clear();
            m_queuedBytes = 0;
        }
        m_changed.notify_all();
    }
}

std::unique_ptr<AudioOutput> openFileOutput(std::shared_ptr<SpFileStream> file) {
    return std::make_unique<FileOutput>(std::move(file));
}

} // namespace talvira
