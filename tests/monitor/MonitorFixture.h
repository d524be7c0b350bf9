#pragma once

#include "ActivityLog.h"
#include "Character.h"
#include "MessageBoxes.h"
#include "VoiceEventHandlers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include <gtest/gtest.h>
#include <vector>

namespace talvira::test {

// Records message boxes instead of showing them.
class RecordingBoxes final : public MessageBoxes {
public:
    struct Box {
        QString text, title;
        Icon icon;
    };
    void show(const QString& text, const QString& title, Icon icon) override {
        boxes.push_back({text, title, icon});
    }
    std::vector<Box> boxes;
};

// The monitor's controls on a real (offscreen) window, with the three parts over them.
class MonitorFixture : public ::testing::Test {
protected:
    MonitorFixture();

    // The text as Speak is handed it, set into MainTxtBox.
    void setSpokenText(const QString& text) { MainTxtBox->setPlainText(text); }
    // The log's lines without their CR LF ends.
    QStringList logLines() const;

    QWidget window;
    QPlainTextEdit* DebugTxtBox;
    QCheckBox* chkShowEvents;
    QPlainTextEdit* MainTxtBox;
    QCheckBox* chkSpFlagIsFilename;
    QLabel* VisemePicture;
    QComboBox* VoiceCB;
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
