// Long use: a long text with every event logged, a storm of random commands and settings
// against the real engine, and leaving the program while it saves.

#include "HardeningWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSlider>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace talvira::test {
namespace {

constexpr int kLogThreshold = 64000;
// PauseBtn carries this text while speech is paused, and the tests read the paused state from it.
const QString kResume = QStringLiteral("Давом...");

// Takes the window's state from two controls, StopBtn for speaking and the text of PauseBtn for
// paused, and holds the other controls against them. Tests can therefore check or end any state
// without knowing which commands led to it.
class LongUse : public HardeningWindow {
protected:
    // The control table, read off the controls themselves.
    void expectControlsConsistent() {
        // While paused, for example, both values are true: Speak and Pause must be enabled, and
        // Skip, save and open disabled. A failed ASSERT leaves only this function, so a caller
        // that must stop has to ask HasFatalFailure().
        const bool speaking = child("StopBtn")->isEnabled();
        const bool paused = child<QPushButton>("PauseBtn")->text() == kResume;
        ASSERT_TRUE(child("SpeakBtn")->isEnabled());
        ASSERT_EQ(child("PauseBtn")->isEnabled(), speaking);
        ASSERT_EQ(child("SkipBtn")->isEnabled(), speaking && !paused);
        ASSERT_EQ(child<QAction>("menuFileSaveToWave")->isEnabled(), !speaking);
        ASSERT_EQ(child<QAction>("menuFileOpenText")->isEnabled(), !speaking);
    }
    // Stops whatever is going on, through the controls, and waits for idle.
    void settle() {
        // The text alone does not prove that speech is paused, since the table above accepts the
        // resume text on a disabled PauseBtn.
        if (child<QPushButton>("PauseBtn")->text() == kResume && child("PauseBtn")->isEnabled())
            click("PauseBtn");
        // Read again here, because the state may have changed with the click above.
        if (child("StopBtn")->isEnabled())
            click("StopBtn");
        EXPECT_TRUE(waitIdle(20000));
    }
};

TEST_F(LongUse, ALongTextWithEventsLoggedKeepsTheLogBoundedAndTheWindowAnswering) {
    ASSERT_TRUE(start());
    auto* log = child<QPlainTextEdit>("DebugTxtBox");
    qsizetype longest = 0;
    qsizetype longestLine = 0;
    int cuts = 0;
    qsizetype last = 0;
    QObject::connect(log, &QPlainTextEdit::textChanged, log, [&] {
        const QString t = log->toPlainText();
        longest = std::max(longest, t.size());
        // Starting two from the end steps over the break that closes the last line. For
        // "ab\ncd\n", of size 6, the search starts at 4 and finds the break at 2, giving 4: the
        // line, its own break and the one before it.
        const qsizetype lastBreak = t.lastIndexOf(QLatin1Char('\n'), t.size() - 2);
        longestLine = std::max(longestLine, t.size() - lastBreak);
        // A text shorter than at the previous change counts as one cut of the log.
        if (t.size() < last)
            ++cuts;
        last = t.size();
    });

    QTest::mouseClick(child("chkShowEvents"), Qt::LeftButton);
    ASSERT_TRUE(child<QCheckBox>("chkShowEvents")->isChecked());
    // Faster speech brings the events sooner, so the log reaches its limit within the wait below.
    child<QSlider>("RateSldr")->triggerAction(QAbstractSlider::SliderToMaximum);
    QString text;
    // Stops at the first size of 204800 characters or more, which takes about 3400 sentences.
    for (int i = 0; text.size() < 200 * 1024; ++i)
        text += QStringLiteral("Sentence %1 of a very long text, spoken with every event. ").arg(i);
    mainText()->setPlainText(text);
    click("SpeakBtn");
    ASSERT_TRUE(speaking());

    // Long enough for the log to pass its limit and be cut a few times.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cuts >= 3; }, 90000)) << "log reached " << longest;
    // The limit may be passed by one line, the longest seen, so a change signalled before the log
    // is cut does not fail the test.
    EXPECT_LE(longest, kLogThreshold + longestLine);
    // The window answers while the events pour in.
    auto* punctuation = child<QCheckBox>("chkSpFlagNLPSpeakPunc");
    const bool before = punctuation->isChecked();
    QTest::mouseClick(punctuation, Qt::LeftButton);
    EXPECT_NE(punctuation->isChecked(), before);
    click("PauseBtn");
    EXPECT_EQ(child<QPushButton>("PauseBtn")->text(), kResume);
    click("PauseBtn");
    EXPECT_TRUE(speaking());
    settle();
    EXPECT_EQ(mainText()->toPlainText(), text);
    EXPECT_LE(log->toPlainText().size(), kLogThreshold + longestLine);
}

TEST_F(LongUse, AStormOfRandomCommandsAndSettingsKeepsTheControlsConsistent) {
    ASSERT_TRUE(start());
    // The fixed seed gives the same series of numbers on each run, which helps to repeat a failure
    // at a reported step.
    std::mt19937 random(20261222);
    // Gives 0 to n - 1. n must be above zero, or the remainder divides by zero.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const QStringList texts = {
        QStringLiteral("Hello world. A second sentence. And a third one here."),
        QStringLiteral("<speak>Some <emphasis>marked</emphasis> text <mark name=\"3\"/> "
                       "with a <break time=\"50ms\"/> pause.</speak>"),
        QStringLiteral("<volume level=\"40\"/>Quiet <rate absspeed=\"5\"/>and fast."),
        QStringLiteral("Broken <markup & stuff"),
        QStringLiteral("Salom, bu o'zbekcha matn. Yana bir gap."),
        QString(),
    };
    // Asynchronous speech and text-as-path stay as they are: a synchronous Speak would hold
    // the window for the whole text, a path would never be spoken.
    const char* flagBoxes[] = {"chkSpFlagPurgeBeforeSpeak", "chkSpFlagIsXML", "chkSpFlagPersistXML",
                               "chkSpFlagNLPSpeakPunc", "chkShowEvents"};
    // Speak is listed three times, so three of seven button clicks on average start speech and the
    // other buttons often have something to act on.
    const char* buttons[] = {"SpeakBtn", "SpeakBtn", "SpeakBtn", "StopBtn",
                             "PauseBtn", "SkipBtn",  "ResetBtn"};
    const char* lists[] = {"VoiceCB", "FormatCB", "AudioOutputCB"};
    const char* sliders[] = {"RateSldr", "VolumeSldr"};
    const QAbstractSlider::SliderAction moves[] = {
        QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderSingleStepSub,
        QAbstractSlider::SliderPageStepAdd,   QAbstractSlider::SliderPageStepSub,
        QAbstractSlider::SliderToMinimum,     QAbstractSlider::SliderToMaximum};

    constexpr int kSteps = 3000;
    for (int step = 0; step < kSteps; ++step) {
        // Values 5 to 9 fall to the default case, so about half of the steps click a button and
        // each other case gets about a tenth.
        switch (pick(10)) {
        case 0:
            mainText()->setPlainText(texts[pick(static_cast<int>(texts.size()))]);
            break;
        case 1:
            QTest::mouseClick(child(flagBoxes[pick(std::size(flagBoxes))]), Qt::LeftButton);
            break;
        case 2: {
            auto* list = child<QComboBox>(lists[pick(std::size(lists))]);
            // An empty list would hand pick() a zero.
            if (list->count() > 0 && list->isEnabled()) {
                const int index = pick(list->count());
                list->setCurrentIndex(index);
                // setCurrentIndex() does not send activated(), which Qt keeps for a choice by the
                // user, so it is sent by hand.
                emit list->activated(index);
            }
            break;
        }
        case 3:
            child<QSlider>(sliders[pick(std::size(sliders))])->triggerAction(moves[pick(6)]);
            break;
        case 4:
            // Gives -3 to 3, so backward, zero and forward skips all occur.
            child<QLineEdit>("SkipTxtBox")->setText(QString::number(pick(7) - 3));
            break;
        default:
            QTest::mouseClick(child(buttons[pick(std::size(buttons))]), Qt::LeftButton);
            break;
        }
        // Lets queued events run first, so the controls are compared after their effects.
        QCoreApplication::processEvents();
        expectControlsConsistent();
        // Ends the storm at the first bad step; otherwise the same failure could repeat for the
        // rest of the 3000.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "at step " << step;
            return;
        }
    }
    // Plain, known settings again, then the voice must still speak and be heard.
    settle();
    // A click toggles the box, and the storm may have left it either way.
    if (child<QCheckBox>("chkSpFlagIsXML")->isChecked())
        QTest::mouseClick(child("chkSpFlagIsXML"), Qt::LeftButton);
    click("ResetBtn");
    auto* outputs = child<QComboBox>("AudioOutputCB");
    outputs->setCurrentIndex(0);
    emit outputs->activated(0);
    // The storm may have left the volume at its minimum, and the check below needs sound that can
    // be recorded.
    child<QSlider>("VolumeSldr")->triggerAction(QAbstractSlider::SliderToMaximum);
    settle();
    expectSpeakWorks();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(LongUse, ExitAndTheCloseBoxDuringASaveEndAfterTheSaveWithTheFileComplete) {
    for (const bool viaExit : {true, false}) {
        SCOPED_TRACE(viaExit ? "Exit" : "close box");
        ASSERT_TRUE(start());
        const QString target = dir.filePath(QStringLiteral("out%1.wav").arg(viaExit));
        mainText()->setPlainText(
            QString(QStringLiteral("Saved while the user leaves the program. ")).repeated(40));
        // The save holds the window's thread; the request to leave is queued from another
        // thread while it writes, and is handled once the save has ended.
        std::atomic<bool> asked{false};
        // The thread uses this bare pointer, so it must be joined before the window is reset.
        QObject* w = window.get();
        std::thread leaver([&] {
            // The time limit lets the thread end even if no file shows up; join() then returns and
            // asked, still false, fails the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline) {
                // With no file open the size is -1, so the request waits until the save has really
                // written data.
                if (savingFileSize(dir.path()) > 4096) {
                    if (viaExit)
                        QMetaObject::invokeMethod(
                            w,
                            [w] {
                                w->findChild<QAction*>(QStringLiteral("menuFileExit"))->trigger();
                            },
                            Qt::QueuedConnection);
                    else
                        QMetaObject::invokeMethod(w, "close", Qt::QueuedConnection);
                    // Set once the request is queued, not once it is handled.
                    asked = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // This call blocks until the save ends, so the thread has to be running already.
        saveTo(target);
        leaver.join();
        ASSERT_TRUE(asked);
        EXPECT_TRUE(successBoxShown());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
        EXPECT_EQ(window->voice(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([] { return runningWorkers().empty(); }, 10000));
        // That is 4400 bytes, more than the 4096 at which the request to leave could go out.
        EXPECT_GT(QFileInfo(target).size(), 44 * 100);
        window.reset();
        // The boxes outlive the window, and the success box of the first round would otherwise
        // satisfy the check in the second.
        boxes.shown.clear();
        // Exit also asked the application to quit; a later loop must run again.
        QCoreApplication::processEvents();
    }
}

} // namespace
} // namespace talvira::test
