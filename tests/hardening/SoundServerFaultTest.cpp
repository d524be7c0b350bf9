// The sound server killed, or stopped (frozen), while the window speaks, then back again.

#include "HardeningWindow.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>

namespace talvira::test {
namespace {

class SoundServerFault : public HardeningWindow {};

// Takes the entries' texts in list order, so comparing two results catches a missing, an extra and
// a moved device alike.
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

    // Counted once sound is heard, so that lines logged during start-up and the click on Speak are
    // not taken for the outage's.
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
    // The second click puts the switch back, so the Speak that follows runs with the setting it
    // had before.
    QTest::mouseClick(events, Qt::LeftButton);
    EXPECT_EQ(mainText()->toPlainText(), text);

    PulseServer::ensure().start();
    recorder.emplace();
    expectSpeakWorks();
    EXPECT_EQ(items(outputs), outputsBefore);
}

TEST_F(SoundServerFault, StopAnswersAtOnceWhileTheServerIsFrozenAndSpeakWorksWhenItRunsAgain) {
    ASSERT_TRUE(start());
    const QString text =
        QString(QStringLiteral("The server stops answering in the middle of this. ")).repeated(100);
    mainText()->setPlainText(text);
    click("SpeakBtn");
    ASSERT_TRUE(recorder->waitForSound(10000));

    const QString before = logText();
    recorder.reset();
    PulseServer::ensure().freeze();
    QElapsedTimer stopping;
    stopping.start();
    click("StopBtn");
    // libpulse gives up on a request only after half a minute; the window must not wait at all.
    EXPECT_LT(stopping.elapsed(), 5000) << "Stop waited on the frozen server";
    EXPECT_FALSE(speaking());
    bool answered = false;
    // A zero timer fires from the event loop, so answered can turn true only if the loop still
    // runs. With the window as context, the call is dropped should the window be gone.
    QTimer::singleShot(0, window.get(), [&] { answered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));

    // Counts the word Error in what was logged since just before the freeze, so new lines without
    // it do not matter. The slice relies on the log having only grown: a cut at its front would
    // shift it.
    auto errorLines = [&] { return logText().mid(before.size()).count(QStringLiteral("Error")); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return errorLines() > 0; }, 20000))
        << "the engine never gave the server up";
    QCoreApplication::processEvents();
    EXPECT_EQ(errorLines(), 1) << logText().mid(before.size()).toStdString();
    EXPECT_EQ(mainText()->toPlainText(), text);

    PulseServer::ensure().thaw();
    // The recorder was let go before the freeze and is made again only after the thaw, so it never
    // faces a server that does not answer.
    recorder.emplace();
    expectSpeakWorks();
}

} // namespace
} // namespace talvira::test
