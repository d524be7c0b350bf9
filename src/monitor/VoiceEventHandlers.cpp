/*
 * Turns the voice's events into log lines and window changes. A handler first offers its fields to
 * the log, then acts: stream start and end switch the controls through a hook, words move the
 * highlight, visemes change the mouth and a voice change moves the list selection. The other
 * handlers only log. The window changes do not depend on the event switch, and no state is carried
 * from one event to the next.
 */
#include "monitor/VoiceEventHandlers.h"

#include "monitor/ActivityLog.h"
#include "monitor/Character.h"
#include "platform/widgets/ControlClicks.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QStringList>

#include <stdexcept>

namespace talvira {
namespace {

QString num(qint64 value) {
    return QString::number(value);
}

// The text form of the engine's private data. Lists, maps and objects have none.
QString variantText(const QVariant& value) {
    // An invalid variant gives empty text, so the log line ends in "lParam=".
    if (!value.isValid())
        return QString();
    const int type = value.metaType().id();
    const bool container = type == QMetaType::QVariantList || type == QMetaType::QStringList ||
                           type == QMetaType::QVariantMap || type == QMetaType::QVariantHash ||
                           type == QMetaType::QByteArrayList;
    // Containers are refused by type because canConvert alone would let some through: Qt counts a
    // QStringList as convertible to QString.
    if (container || !value.canConvert<QString>())
        throw std::invalid_argument(std::string("The engine's private data (") +
                                    value.metaType().name() + ") has no text form");
    return value.toString();
}

} // namespace

// The log, the character and both widgets are borrowed, not owned, so they must outlive this
// object.
VoiceEventHandlers::VoiceEventHandlers(ActivityLog& log, Character& character,
                                       QPlainTextEdit* mainTextBox, QComboBox* voiceList,
                                       Hooks hooks)
    : m_log(log), m_character(character), m_mainText(mainTextBox), m_voices(voiceList),
      m_hooks(std::move(hooks)) {}

// Without an isPaused hook the voice counts as not paused; calling an empty std::function would
// throw.
bool VoiceEventHandlers::paused() const {
    return m_hooks.isPaused ? m_hooks.isPaused() : false;
}

void VoiceEventHandlers::StartStream(int streamNum, qint64 streamPos) {
    // LogVoiceEvent checks the switch too; asking first saves building the strings when the line
    // would be dropped.
    if (m_log.showsEvents())
        m_log.LogVoiceEvent({QStringLiteral("StartStream"), "StreamNum=" + num(streamNum),
                             "StreamPos=" + num(streamPos)});
    // The first argument means speaking; EndStream passes false. The paused state is asked for at
    // the moment of the event.
    if (m_hooks.UpdateControlState)
        m_hooks.UpdateControlState(true, paused());
}

void VoiceEventHandlers::EndStream(int streamNum, qint64 streamPos) {
    if (m_log.showsEvents())
        m_log.LogVoiceEvent({QStringLiteral("EndStream"), "StreamNum=" + num(streamNum),
                             "StreamPos=" + num(streamPos)});
    // Selects the whole text once speech ends. The length counts CR LF breaks as SelectSpokenRange
    // expects: paragraphs "ab" and "cd" give 6, not the document's 5.
    m_character.SelectSpokenRange(0, Character::spokenTextLength(m_mainText));
    m_character.ShowRestingPicture();
    if (m_hooks.UpdateControlState)
        m_hooks.UpdateControlState(false, paused());
}

void VoiceEventHandlers::Word(int streamNum, qint64 streamPos, int pos, int length) {
    if (m_log.showsEvents())
        m_log.LogVoiceEvent({QStringLiteral("Суз"), "Формат номери=" + num(streamNum),
                             "StreamPos=" + num(streamPos), "Нукта=" + num(pos),
                             "узунлик=" + num(length)});
    // The position counts CR LF as two characters. In "ab", CR LF, "cd" the second word comes as
    // position 4, length 2, and is selected from 3 to 5 in the document.
    m_character.SelectSpokenRange(pos, length);
}

// Leaves the selection alone, so the highlight follows words and not sentences.
void VoiceEventHandlers::Sentence(int streamNum, qint64 streamPos, int pos, int length) {
    if (m_log.showsEvents())
        m_log.LogVoiceEvent({QStringLiteral("Гап"), "Формат=" + num(streamNum),
                             "Формат нуктаси=" + num(streamPos), "Позиция=" + num(pos),
                             "Узунлик=" + num(length)});
}

void VoiceEventHandlers::Phoneme(int streamNumber, qint64 streamPosition, int duration,
                                 short nextPhoneId, int feature, short currentPhoneId) {
    (void)duration; // not part of the line
    if (m_log.showsEvents())
        m_log.LogVoiceEvent({QStringLiteral("Фонема"), "Формат номери=" + num(streamNumber),
                             "StreamPosition=" + num(streamPosition),
                             "Кейинги нукта=" + num(nextPhoneId), "хоссаси=" + num(feature),
                             "Хозирги нукта=" + num(currentPhoneId)});
}

void VoiceEventHandlers::Viseme(int streamNum, qint64 streamPos, int duration, int visemeType,
                                int feature, int visemeId) {
    if (m_log.showsEvents())
        m_log.LogVoiceEvent({QStringLiteral("Viseme"), "StreamNum=" + num(streamNum),
                             "StreamPos=" + num(streamPos), "Duration=" + num(duration),
                             "VisemeType=" + num(visemeType), "Feature=" + num(feature),
                             "VisemeId=" + num(visemeId)});
    // The picture follows visemeId, not visemeType. The id also drives the eyes: 8 leaves
    // remainder 2 on division by 6 and shows them closed, 11 leaves 5 and shows them narrowed.
    m_character.ShowVisemePicture(visemeId);
}

void VoiceEventHandlers::Bookmark(int streamNumber, qint64 streamPosition, const QString& bookmark,
                                  int bookmarkId) {
    if (m_log.showsEvents())
        m_log.LogVoiceEvent({QStringLiteral("BookMark"), "StreamNumber=" + num(streamNumber),
                             "StreamPosition=" + num(streamPosition), "Bookmark=" + bookmark,
                             "BookmarkId=" + num(bookmarkId)});
}

void VoiceEventHandlers::AudioLevel(int streamNumber, qint64 streamPosition, int audioLevel) {
    if (m_log.showsEvents())
        m_log.LogVoiceEvent({QStringLiteral("AudioLevel"), "StreamNumber=" + num(streamNumber),
                             "StreamPosition=" + num(streamPosition),
                             "AudioLevel=" + num(audioLevel)});
}

void VoiceEventHandlers::EnginePrivate(int streamNumber, int streamPosition,
                                       const QVariant& lParam) {
    // The fields are built even while event lines are off, so a value without a text form throws
    // to the caller in either case.
    m_log.LogVoiceEvent({QStringLiteral("EnginePrivate"), "StreamNumber=" + num(streamNumber),
                         "StreamPosition=" + num(streamPosition), "lParam=" + variantText(lParam)});
}

void VoiceEventHandlers::VoiceChange(int streamNum, qint64 streamPos,
                                     const SpObjectTokenPtr& token) {
    // Worked out whatever the event switch says, because the list search below needs it. A null
    // token gives an empty description, which matches only an entry with empty text.
    const QString description = token ? token->GetDescription(0) : QString();
    if (m_log.showsEvents())
        m_log.LogVoiceEvent({QStringLiteral("Товуш узгарди"), "Формат №=" + num(streamNum),
                             "StreamPos=" + num(streamPos), "Олинди=" + description});
    for (int i = 0; i < m_voices->count(); ++i) {
        // The comparison is case-sensitive. With duplicate names the first entry wins, and without
        // a match the selection stays where it was.
        if (m_voices->itemText(i) == description) {
            ControlClicks::setListIndex(m_voices, i);
            return;
        }
    }
}

} // namespace talvira
