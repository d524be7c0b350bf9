#pragma once

#include "RecordingBoxes.h"
#include "monitor/ActivityLog.h"
#include "monitor/Character.h"
#include "monitor/VoiceEventHandlers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include <gtest/gtest.h>
#include <vector>

namespace talvira::test {

// The monitor's controls on a real (offscreen) window, with the three parts over them.
class MonitorFixture : public ::testing::Test {
protected:
    MonitorFixture();

    // The text as Speak is handed it, set into mainTextBox.
    void setSpokenText(const QString& text) { mainTextBox->setPlainText(text); }
    // The log's lines without their CR LF ends.
    QStringList logLines() const;

    QWidget window;
    QPlainTextEdit* logBox;
    QCheckBox* showEventsCheckBox;
    QPlainTextEdit* mainTextBox;
    QCheckBox* isFileNameCheckBox;
    QLabel* mouthPicture;
    QComboBox* voiceList;
    RecordingBoxes boxes;
    ActivityLog log;
    Character character;
    struct StateCall {
        bool speaking, paused;
    };
    std::vector<StateCall> stateCalls;
    bool pausedFlag = false;
    VoiceEventHandlers handlers;
};

} // namespace talvira::test
