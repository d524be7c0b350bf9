#include "playback/SpeakFlags.h"

#include "platform/speech/voice/SpVoice.h"
#include "platform/widgets/ControlClicks.h"

#include <QCheckBox>
#include <QThread>

namespace talvira {
namespace {

// A box's value as the flags word counts it: 0 unchecked, 1 checked, 2 grayed.
int boxValue(const QCheckBox* box) {
    switch (box->checkState()) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    }
    return 0;
}

} // namespace

SpeakFlags::SpeakFlags(Boxes boxes) : m_boxes(boxes) {}

int SpeakFlags::ApplyFlagBit(int value, int flags, int bit) {
    return value != 0 ? (flags | bit) : (flags & ~bit);
}

void SpeakFlags::chkSpFlagAync_Click() {
    m_speakFlags = ApplyFlagBit(boxValue(m_boxes.asyncCheckBox), m_speakFlags, SpVoice::kAsync);
}

void SpeakFlags::chkSpFlagPurgeBeforeSpeak_Click() {
    m_speakFlags =
        ApplyFlagBit(boxValue(m_boxes.purgeCheckBox), m_speakFlags, SpVoice::kPurgeBeforeSpeak);
}

void SpeakFlags::chkSpFlagIsFilename_Click() {
    m_speakFlags =
        ApplyFlagBit(boxValue(m_boxes.isFileNameCheckBox), m_speakFlags, SpVoice::kIsFilename);
}

void SpeakFlags::chkSpFlagIsXML_Click() {
    // One box holds both bits, so exactly one of "XML" and "not XML" is ever set.
    if (boxValue(m_boxes.isXmlCheckBox) == 0)
        m_speakFlags = (m_speakFlags & ~SpVoice::kIsXML) | SpVoice::kIsNotXML;
    else
        m_speakFlags = (m_speakFlags & ~SpVoice::kIsNotXML) | SpVoice::kIsXML;
}

void SpeakFlags::chkSpFlagPersistXML_Click() {
    m_speakFlags =
        ApplyFlagBit(boxValue(m_boxes.persistXmlCheckBox), m_speakFlags, SpVoice::kPersistXML);
}

void SpeakFlags::chkSpFlagNLPSpeakPunc_Click() {
    m_speakFlags = ApplyFlagBit(boxValue(m_boxes.speakPunctuationCheckBox), m_speakFlags,
                                SpVoice::kNLPSpeakPunc);
}

void SpeakFlags::SetDefaults(bool reset) {
    Q_ASSERT(QThread::currentThread() == m_boxes.asyncCheckBox->thread());
    // The word first: 11 agrees with the boxes' targets, so it ends at 11 whichever handlers
    // run for the boxes that change.
    m_speakFlags = kDefaultFlags;
    ControlClicks::setCheckValue(m_boxes.asyncCheckBox, 1);
    ControlClicks::setCheckValue(m_boxes.purgeCheckBox, 1);
    ControlClicks::setCheckValue(m_boxes.isXmlCheckBox, 1);
    if (!reset)
        return; // at start-up the other three boxes are still unchecked, as created
    ControlClicks::setCheckValue(m_boxes.isFileNameCheckBox, 0);
    ControlClicks::setCheckValue(m_boxes.speakPunctuationCheckBox, 0);
    ControlClicks::setCheckValue(m_boxes.persistXmlCheckBox, 0);
}

} // namespace talvira
