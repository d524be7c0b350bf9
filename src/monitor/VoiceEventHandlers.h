#pragma once

#include "platform/speech/base/SpObjectToken.h"

#include <QVariant>
#include <functional>

class QPlainTextEdit;
class QComboBox;

namespace talvira {

class ActivityLog;
class Character;

// The handlers of the voice's ten events: each describes its event as a field list for the
// log, then acts on the window. They trap nothing; the connecting slot catches what escapes.
// Window thread only.
class VoiceEventHandlers {
public:
    struct Hooks {
        std::function<void(bool, bool)> UpdateControlState;
        std::function<bool()> isPaused;
    };
    VoiceEventHandlers(ActivityLog& log, Character& character, QPlainTextEdit* mainTextBox,
                       QComboBox* voiceList, Hooks hooks);

    void StartStream(int streamNum, qint64 streamPos);
    void EndStream(int streamNum, qint64 streamPos);
    void Word(int streamNum, qint64 streamPos, int pos, int length);
    void Sentence(int streamNum, qint64 streamPos, int pos, int length);
    void Phoneme(int streamNumber, qint64 streamPosition, int duration, short nextPhoneId,
                 int feature, short currentPhoneId);
    void Viseme(int streamNum, qint64 streamPos, int duration, int visemeType, int feature,
                int visemeId);
    void Bookmark(int streamNumber, qint64 streamPosition, const QString& bookmark, int bookmarkId);
    void AudioLevel(int streamNumber, qint64 streamPosition, int audioLevel);
    void EnginePrivate(int streamNumber, int streamPosition, const QVariant& lParam);
    // Selects the first voiceList entry whose text equals the token's description exactly,
    // through ControlClicks::setListIndex so the list's handler runs nested.
    void VoiceChange(int streamNum, qint64 streamPos, const SpObjectTokenPtr& token);

private:
    bool paused() const;

    ActivityLog& m_log;
    Character& m_character;
    QPlainTextEdit* m_mainText;
    QComboBox* m_voices;
    Hooks m_hooks;
};

} // namespace talvira
