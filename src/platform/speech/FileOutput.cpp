/*
 * Writes speech audio into an already open SpFileStream, in the format that stream was opened
 * with, and keeps a running count of the bytes handed over.
 */
#include "platform/speech/FileOutput.h"

namespace talvira {

FileOutput::FileOutput(std::shared_ptr<SpFileStream> file) : m_file(std::move(file)) {
    if (!m_file || !m_file->isOpen())
        throw SpeechError(SpeechError::kFile, QStringLiteral("The file stream is not open"));
    m_format = m_file->openedFormat();
}

std::size_t FileOutput::write(const std::uint8_t* data, std::size_t bytes) {
    m_file->writeBytes(data, bytes);
    // Added after writeBytes returns, so a write that throws leaves the count as it was.
    m_written += std::int64_t(bytes);
    // Always the full size: writeSome advances pendingAt by it, so one call uses up the whole
    // block.
    return bytes;
}

std::unique_ptr<AudioOutput> openFileOutput(std::shared_ptr<SpFileStream> file) {
    return std::make_unique<FileOutput>(std::move(file));
}

} // namespace talvira
