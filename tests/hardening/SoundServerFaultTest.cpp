// The sound server killed while the window speaks, then started again.

#include "HardeningWindow.h"

#include <QCheckBox>

namespace talvira::test {
namespace {

class SoundServerFault : public HardeningWindow {};

QStringList items(QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

TEST_F(SoundServerFault, KilledWhileSpeakingLogsOnceAndTheNextSpeakWorksWhenItIsBack) {
    ASSERT_TRUE(start());
    auto* outputs = child<QComboBox>("AudioOutputCB");
    const QStringList outputsBefore = items(outputs);
    const QString text =
        QString(QStringLiteral("The server goes away in the middle of this. ")).repeated(100);
    mainText()->setPlainText(text);
    click("SpeakBtn");
    ASSERT_TRUE(recorder->waitForSound(10000));

    const int linesBefore = logLines();
    recorder.reset();
    PulseServer::ensure().stop();

    EXPECT_TRUE(waitIdle(20000)) << "the window hangs on a dead server";
    // Whatever else was already queued is handled before counting.
    QCoreApplication::processEvents();
    EXPECT_EQ(logLines() - linesBefore, 1) << logText().toStdString();
    // The window answers while the server is away.
    auto* events = child<QCheckBox>("chkShowEvents");
    const bool shown = events->isChecked();
    QTest::mouseClick(events, Qt::LeftButton);
    EXPECT_NE(events->isChecked(), shown);
    QTest::mouseClick(events, Qt::LeftButton);
    EXPECT_EQ(mainText()->toPlainText(), text);

    PulseServer::ensure().start();
    recorder.emplace();
    expectSpeakWorks();
    EXPECT_EQ(items(outputs), outputsBefore);
}

} // namespace
} // namespace talvira::test
