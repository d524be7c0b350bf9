#pragma once

#include "platform/speech/voice/SpVoice.h"

class QCheckBox;

namespace talvira {

// The speak-flags word passed unchanged to every Speak of the user's text, kept equal to six
// check boxes by their Click handlers. The window registers the handlers with ControlClicks and
// connects the boxes; this class only reads the boxes and sets them through ControlClicks.
// Window thread only.
class SpeakFlags {
public:
    struct Boxes {
        QCheckBox* asyncCheckBox;
        QCheckBox* purgeCheckBox;
        QCheckBox* isFileNameCheckBox;
        QCheckBox* isXmlCheckBox;
        QCheckBox* persistXmlCheckBox;
        QCheckBox* speakPunctuationCheckBox;
    };

    static constexpr int kDefaultFlags =
        SpVoice::kAsync | SpVoice::kPurgeBeforeSpeak | SpVoice::kIsXML; // 11

    explicit SpeakFlags(Boxes boxes);

    int speakFlags() const { return m_speakFlags; }
    void setSpeakFlags(int flags) { m_speakFlags = flags; }

    // flags with bit set when value is not 0, cleared when it is 0.
    static int ApplyFlagBit(int value, int flags, int bit);

    void chkSpFlagAync_Click();
    void chkSpFlagPurgeBeforeSpeak_Click();
    void chkSpFlagIsFilename_Click();
    void chkSpFlagIsXML_Click();
    void chkSpFlagPersistXML_Click();
    void chkSpFlagNLPSpeakPunc_Click();

    // The defaults for start-up (reset false) and Reset (reset true): the word becomes 11, then
    // the boxes are set through ControlClicks, so each box that changes runs its handler.
    void SetDefaults(bool reset);

private:
    Boxes m_boxes;
    int m_speakFlags = 0;
};

} // namespace talvira
