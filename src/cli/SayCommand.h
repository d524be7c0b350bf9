#pragma once

#include "cli/SayOptions.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace talvira {

class SpFileStream;
class SpVoice;

// talvira-say's work: speaks each input into its file through one SpVoice, as the window's
// save does, with the events file, the subtitles and the progress line beside it. Messages
// and the progress line go to standard error, lists to standard output.
// Window thread only: the voice's thread, which waits in WaitUntilDone while a file is written.
class SayCommand {
public:
    static constexpr int kSaved = 0;
    static constexpr int kSaveFailed = 1;
    static constexpr int kUsageError = 2;

    explicit SayCommand(SayOptions options);
    ~SayCommand();

    // The exit status. After requestStop the save under way is dropped, its file left as it
    // was, and run returns kSaveFailed; stopSignal() then tells why.
    int run();

    // Async-signal-safe: a signal handler's way to end the save.
    static void requestStop(int signalNumber) noexcept;
    static int stopSignal() noexcept;

private:
    enum class Outcome { Saved, Failed, Stopped };
    // One input's save: what it speaks, where, and what the voice told of it meanwhile.
    struct SaveJob {
        QString input, output, name, text;
        bool markup = false;
        QString subtitlesPath, eventsPath;
        std::optional<QString> speechFailure;
        bool progressShown = false;
    };
    Outcome saveOne(const QString& input, const QString& output, const QString& subtitles,
                    const QString& events);
    // Speaks the job's text into its files, with the progress line.
    Outcome speak(SaveJob& job);
    // The input's sound file, named and tagged, opened for writing. Throws SpeechError.
    std::shared_ptr<SpFileStream> openSoundFile(const QString& input, const QString& output,
                                                const QString& text);
    // Waits for the voice to end the save, handing out its events and calling everyPoll
    // meanwhile; false when a signal asked to stop (the save then dropped).
    bool waitUntilSaved(const std::function<void()>& everyPoll);
    int listVoices();
    static int listFormats();
    bool chooseVoice();

    SayOptions m_options;
    std::unique_ptr<SpVoice> m_voice;
    bool m_showProgress = false;
};

} // namespace talvira
