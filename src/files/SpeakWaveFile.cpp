#include "SpeakWaveFile.h"

namespace talvira {

SpeakWaveFile::SpeakWaveFile(CommonDialog& ComDlg, QPlainTextEdit* MainTxtBox,
                             QCheckBox* chkSpFlagIsFilename, PlaybackControl& playback,
                             ActivityLog& log)
    : m_dialog(ComDlg), m_MainTxtBox(MainTxtBox), m_chkSpFlagIsFilename(chkSpFlagIsFilename),
      m_playback(playback), m_log(log) {}

void SpeakWaveFile::menuFileSpeakWave_Click() {}

} // namespace talvira
