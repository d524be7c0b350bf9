#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace talvira {

// The speech platform's error: a number and a sentence a user can act on. Every failure of the
// platform layer (engine, devices, files, formats) is raised as one of these.
class SpeechError : public std::runtime_error {
public:
    SpeechError(int number, const QString& description)
        : std::runtime_error(description.toStdString()), m_number(number) {}
    explicit SpeechError(const QString& description) : SpeechError(kGeneric, description) {}

    int number() const noexcept { return m_number; }
    QString description() const { return QString::fromUtf8(what()); }

    // Numbers in the style of the automation errors they stand in for.
    static constexpr int kGeneric = 5;
    static constexpr int kInvalidArgument = 380;
    static constexpr int kNotFound = 9;        // index out of range
    static constexpr int kEngine = 440;        // the synthesis worker failed
    static constexpr int kDevice = 441;        // audio device
    static constexpr int kFile = 75;           // file access
    static constexpr int kXml = 442;           // ill-formed markup

private:
    int m_number;
};

} // namespace talvira
