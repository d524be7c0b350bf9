#include "files/SpeakWaveFile.h"

#include "files/SaveFileTypes.h"
#include "monitor/ActivityLog.h"
#include "platform/widgets/CommonDialog.h"
#include "platform/widgets/ControlClicks.h"
#include "playback/PlaybackControl.h"

#include <QPlainTextEdit>

namespace talvira {

SpeakWaveFile::SpeakWaveFile(CommonDialog& fileDialog, QPlainTextEdit* mainTextBox,
                             QCheckBox* isFileNameCheckBox, PlaybackControl& playback,
                             ActivityLog& log)
    : m_dialog(fileDialog), m_mainTextBox(mainTextBox), m_isFileNameCheckBox(isFileNameCheckBox),
      m_playback(playback), m_log(log) {}

void SpeakWaveFile::menuFileSpeakWave_Click() {
    m_dialog.setCancelError(true);
    try {
        m_dialog.setFlags(CommonDialog::kPathMustExist | CommonDialog::kFileMustExist);
        m_dialog.setDialogTitle(QStringLiteral("Wave файлни гапириш"));
        m_dialog.setFilter(SaveFileTypes::playFilter());
        m_dialog.setFilterIndex(2);
        m_dialog.ShowOpen();

        m_log.AppendLogLine(QStringLiteral("Speak .wav file"), QString());
        m_mainTextBox->setPlainText(m_dialog.FileName());
        // Its Click handler runs nested and sets the is-file-name bit.
        ControlClicks::setCheckValue(m_isFileNameCheckBox, 1);
        // Traps and logs its own failures.
        m_playback.SpeakBtn_Click();
    } catch (const DialogCancelled&) {
        m_playback.UpdateControlState(false, m_playback.isPaused());
    } catch (const std::exception& e) {
        m_log.AppendLogLine(QStringLiteral("Wave ни гапиришда хато: "),
                            QString::fromUtf8(e.what()));
        m_playback.UpdateControlState(false, m_playback.isPaused());
    }
}

} // namespace talvira
