#include "SaveToWave.h"

namespace talvira {

SaveToWave::SaveToWave(CommonDialog& ComDlg, SpVoice& voice, QPlainTextEdit* MainTxtBox,
                       QComboBox* FormatCB, SpeakFlags& flags, VoiceSettings& settings,
                       ActivityLog& log, MessageBoxes& boxes)
    : m_dialog(ComDlg), m_voice(voice), m_MainTxtBox(MainTxtBox), m_FormatCB(FormatCB),
      m_flags(flags), m_settings(settings), m_log(log), m_boxes(boxes) {}

void SaveToWave::menuFileSaveToWave_Click() {}

} // namespace talvira
