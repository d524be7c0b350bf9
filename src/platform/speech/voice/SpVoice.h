#pragma once

#include "platform/speech/base/SpObjectToken.h"
#include "platform/speech/base/SpeakFlags.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/speech/output/SpeechStreams.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace talvira {

class VoiceEngine;

// The window's speech voice. Window thread only: every method is called there and every
// signal is emitted there (queued from the engine's threads, in the order the engine raised
// them). Synthesis runs in one worker process per engine (talvira-synth for espeak-ng,
// talvira-flite, talvira-festival); conversion, devices, files and event timing run on the
// engine's own threads.
class SpVoice : public QObject {
    Q_OBJECT
public:
    // Speak flags: the bits of the flags word Speak takes.
    static constexpr int kAsync = speakflags::kAsync;
    static constexpr int kPurgeBeforeSpeak = speakflags::kPurgeBeforeSpeak;
    static constexpr int kIsFilename = speakflags::kIsFilename;
    static constexpr int kIsXML = speakflags::kIsXML;
    static constexpr int kIsNotXML = speakflags::kIsNotXML;
    static constexpr int kPersistXML = speakflags::kPersistXML;
    static constexpr int kNLPSpeakPunc = speakflags::kNLPSpeakPunc;
    // Whether a text spoken with these flags is markup: XML is set, or neither XML nor not-XML
    // is and its first non-blank character is '<'. Any thread.
    static bool readsAsXml(const QString& text, int flags) {
        return speakflags::readsAsXml(text, flags);
    }

    // Starts the worker and waits for its voice list. Throws SpeechError with the reason when
    // the worker cannot start or espeak-ng cannot initialise (for instance its data is missing).
    explicit SpVoice(QObject* parent = nullptr);
    // Starts the worker ahead of the first voice, and asks the sound server for its devices,
    // so both overlap the caller's own start; the next SpVoice adopts the worker and the
    // device lists asked for in the next second take that answer. Any thread; never throws.
    static void prestartEngine();
    ~SpVoice() override; // stops speech and ends the worker

    SpObjectTokens GetVoices(const QString& required = {}, const QString& optional = {}) const;
    // The PulseAudio sinks, the default sink first; empty when no server answers.
    SpObjectTokens GetAudioOutputs(const QString& required = {},
                                   const QString& optional = {}) const;

    SpObjectTokenPtr Voice() const;
    void setVoice(const SpObjectTokenPtr& token);
    // None (nullptr) is the default sink.
    SpObjectTokenPtr AudioOutput() const;
    void setAudioOutput(const SpObjectTokenPtr& token);

    SpStreamPtr AudioOutputStream() const;
    void setAudioOutputStream(const SpStreamPtr& stream);
    bool AllowAudioOutputFormatChangesOnNextSet() const;
    void setAllowAudioOutputFormatChangesOnNextSet(bool allow);

    // The folder a relative <audio src> of the text is found in: that of the file the text was
    // read from; empty for the current directory. A file name given to Speak uses its own.
    QString documentFolder() const;
    void setDocumentFolder(const QString& folder);

    int Rate() const; // -10..10
    // Setting the rate or the volume also ends the rate or volume that persisted markup set.
    void setRate(int rate); // throws SpeechError outside the range
    int Volume() const;     // 0..100
    void setVolume(int volume);

    // Returns the stream number. A null text (std::nullopt) is the same as an empty one.
    int Speak(const std::optional<QString>& text, int flags = 0);
    void Pause();
    void Resume();
    // itemType must be "Sentence". Returns the number of items actually skipped.
    int Skip(const QString& itemType, int numItems);
    // -1 waits without a limit; returns whether the queue was done within the time.
    bool WaitUntilDone(int msTimeout);
    // Emits now, on this thread, the events the engine has reported but the event loop has
    // not yet handed out: after WaitUntilDone, a caller that must know how the speech ended
    // (the save, before it keeps its file) calls this rather than spinning the loop.
    void deliverPendingEvents();

    // The worker's process id (0 while none runs), for fault tests.
    qint64 workerProcessId() const;

signals:
    void streamStarted(int streamNum, qint64 streamPos);
    void streamEnded(int streamNum, qint64 streamPos);
    void wordReached(int streamNum, qint64 streamPos, int pos, int length);
    void sentenceReached(int streamNum, qint64 streamPos, int pos, int length);
    void phonemeReached(int streamNumber, qint64 streamPosition, int duration, short nextPhoneId,
                        int feature, short currentPhoneId);
    void visemeReached(int streamNum, qint64 streamPos, int duration, int visemeType, int feature,
                       int visemeId);
    void voiceChanged(int streamNum, qint64 streamPos, talvira::SpObjectTokenPtr token);
    void bookmarkReached(int streamNumber, qint64 streamPosition, QString bookmark, int bookmarkId);
    void audioLevelMeasured(int streamNumber, qint64 streamPosition, int audioLevel);
    void enginePrivateRaised(int streamNumber, int streamPosition, QVariant lParam);
    // Speech failed while under way (the worker died or hung, the device went away). The
    // stream's EndStream has been or will be sent; the window logs this as a "Speak Error: "
    // line.
    void failed(QString description);
    // Something the stream could not do as asked and did otherwise (an <audio> whose sound
    // cannot be played, so its text is spoken): one sentence saying what and why, for the log.
    void noticed(QString description);
    // Around a run of several events handed out at once (a file's whole stream after its
    // save): what shows only the latest state may wait for batchFinished.
    void batchStarted(int count);
    void batchFinished();

private:
    struct Inbox;
    void deliver(Inbox& inbox);
    struct Settings;
    std::shared_ptr<Inbox> m_inbox;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<VoiceEngine> m_engine;
};

} // namespace talvira

Q_DECLARE_METATYPE(talvira::SpObjectTokenPtr)
