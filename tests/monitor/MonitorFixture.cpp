#include "MonitorFixture.h"

#include "resources.h"

namespace talvira::test {

MonitorFixture::MonitorFixture()
    : DebugTxtBox(new QPlainTextEdit(&window)),
      chkShowEvents(new QCheckBox(QStringLiteral("жараён"), &window)),
      MainTxtBox(new QPlainTextEdit(&window)), chkSpFlagIsFilename(new QCheckBox(&window)),
      VisemePicture(new QLabel(&window)), VoiceCB(new QComboBox(&window)),
      log(DebugTxtBox, chkShowEvents),
      character(VisemePicture, MainTxtBox, chkSpFlagIsFilename, log, boxes),
      handlers(log, character, MainTxtBox, VoiceCB,
               {[this](bool speaking, bool paused) {
                    stateCalls.push_back({speaking, paused});
                },
                [this] { return pausedFlag; }}) {
    talviraInitResources();
}

QStringList MonitorFixture::logLines() const {
    QStringList lines = log.text().split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

} // namespace talvira::test
