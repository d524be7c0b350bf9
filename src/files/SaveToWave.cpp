#include "files/SaveToWave.h"

#include "files/SaveFileTypes.h"
#include "monitor/ActivityLog.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/speech/output/SpeechStreams.h"
#include "platform/speech/voice/SpVoice.h"
#include "platform/widgets/BusyCursor.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/FreedMemory.h"
#include "platform/widgets/MessageBoxes.h"
#include "playback/PlaybackControl.h"
#include "playback/SpeakFlags.h"
#include "playback/VoiceSettings.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <optional>

namespace talvira {

namespace {
// How long a save's events wait before they are handed out: what is left when the save ends
// is handed out then, while the window waits, so the batches are kept short.
constexpr int kEventBatchMs = 20;
} // namespace

SaveToWave::SaveToWave(CommonDialog& fileDialog, SpVoice& voice, QPlainTextEdit* mainTextBox,
                       QComboBox* formatList, SpeakFlags& flags, VoiceSettings& settings,
                       ActivityLog& log, MessageBoxes& boxes)
    : m_dialog(fileDialog), m_voice(voice), m_mainTextBox(mainTextBox), m_formatList(formatList),
      m_flags(flags), m_settings(settings), m_log(log), m_boxes(boxes) {}

void SaveToWave::menuFileSaveToWave_Click() {
    m_dialog.setCancelError(true);
    std::shared_ptr<SpFileStream> fileStream;
    std::optional<QString> speechFailure;
    struct EndOfSave {
        bool& speakingIntoFile;
        ~EndOfSave() { speakingIntoFile = false; }
    } endOfSave{m_speakingIntoFile};
    // A failure while speaking reaches us as the voice's failed signal, not as an exception.
    struct Watch {
        QMetaObject::Connection connection;
        ~Watch() { QObject::disconnect(connection); }
    } failureWatch{
        QObject::connect(&m_voice, &SpVoice::failed, &m_voice, [&](const QString& description) {
            if (m_speakingIntoFile && !speechFailure)
                speechFailure = description;
        })};
    try {
        m_dialog.setFlags(CommonDialog::kNoReadOnlyReturn | CommonDialog::kPathMustExist |
                          CommonDialog::kOverwritePrompt);
        m_dialog.setDialogTitle(QStringLiteral("Товуш файлига саклаш"));
        m_dialog.setFilter(SaveFileTypes::filter());
        m_dialog.setFilterIndex(SaveFileTypes::kWaveFilterIndex);
        m_dialog.setAddsFilterExtension(true);
        m_dialog.ShowSave();

        fileStream = std::make_shared<SpFileStream>();
        fileStream->Format()->setType(m_formatList->currentData().toInt());
        const SoundFileType type =
            SaveFileTypes::typeFor(m_dialog.FileName(), m_dialog.FilterIndex());
        fileStream->setFileType(type);
        const QString text = PlaybackControl::spokenText(m_mainTextBox);
        const SpObjectTokenPtr voiceToken = m_voice.Voice();
        fileStream->setTags({SoundFileTags::titleFor(m_dialog.FileName(), text),
                             voiceToken ? voiceToken->GetDescription() : QString()});
        fileStream->Open(m_dialog.FileName(), SpFileStream::kCreateForWrite, false);
        m_voice.setAllowAudioOutputFormatChangesOnNextSet(false);
        m_voice.setAudioOutputStream(fileStream);
        m_speakingIntoFile = true;
        m_log.AppendLogLine(QStringLiteral(".wav файлга саклаш"), QString());
        {
            // A long text keeps the window blocked for many seconds.
            const BusyCursor busy;
            m_voice.Speak(text, m_flags.speakFlags());
            // Its events are handed out while it lasts, so that a book's never pile up in
            // memory until the end.
            while (!m_voice.WaitUntilDone(kEventBatchMs)) {
                m_voice.deliverPendingEvents();
            }
            // The voice's events for this stream are already queued; handle them now so a
            // failure among them is known before the file is kept and success is announced.
            m_voice.deliverPendingEvents();
            m_speakingIntoFile = false;
            m_settings.AudioOutputCB_Click();
            if (speechFailure)
                throw SpeechError(SpeechError::kEngine, *speechFailure);
            fileStream->Close();
            fileStream.reset();
        }
        // A long save frees tens of megabytes that the allocator would keep; handed back once
        // the box is up, so the user does not wait for it.
        QTimer::singleShot(0, &m_voice, [] { returnFreedMemory(); });
        m_boxes.show(SaveFileTypes::savedText(type), QStringLiteral("Файл сакланди"),
                     MessageBoxes::Icon::None);
    } catch (const DialogCancelled&) {
    } catch (const std::exception& e) {
        m_log.AppendLogLine(QStringLiteral("Wave файлга саклашда хато утди: "),
                            PlaybackControl::speakErrorDetail(e, m_flags.speakFlags()));
        // Never leave the voice speaking into a file that is being thrown away.
        if (m_speakingIntoFile) {
            m_speakingIntoFile = false;
            m_settings.AudioOutputCB_Click();
        }
        // Released unclosed, the stream discards its temporary file: a file of that name
        // stays as it was.
        fileStream.reset();
    }
}

} // namespace talvira
