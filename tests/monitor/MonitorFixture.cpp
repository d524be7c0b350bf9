/*
 * Builds the monitor's widgets as children of one window and hands them to the log, the character
 * and the handlers, whose state calls are recorded in the fixture.
 */
#include "MonitorFixture.h"

#include "resources.h"

namespace talvira::test {

MonitorFixture::MonitorFixture()
    : logBox(new QPlainTextEdit(&window)),
      showEventsCheckBox(new QCheckBox(QStringLiteral("жараён"), &window)),
      mainTextBox(new QPlainTextEdit(&window)), isFileNameCheckBox(new QCheckBox(&window)),
      mouthPicture(new QLabel(&window)), voiceList(new QComboBox(&window)),
      log(logBox, showEventsCheckBox),
      character(mouthPicture, mainTextBox, isFileNameCheckBox, log, boxes),
      handlers(log, character, mainTextBox, voiceList,
               {[this](bool speaking, bool paused) {
                    stateCalls.push_back({speaking, paused});
                },
                [this] { return pausedFlag; }}) {
    talviraInitResources();
}

QStringList MonitorFixture::logLines() const {
    QStringList lines = log.text().split(QStringLiteral("\r\n"));
    // Log lines end in CR LF, so the split leaves an empty last piece: "a\r\n" gives "a" and "".
    // An empty log gives an empty list.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

} // namespace talvira::test
