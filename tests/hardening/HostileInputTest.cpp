// Input that once took the window down or froze it: pasting from an empty clipboard, a file
// that is one huge line.

#include "HardeningWindow.h"

#include <QAction>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>

#include <functional>

namespace talvira::test {
namespace {

class HostileInput : public HardeningWindow {};

// Every way a user pastes into a box.
struct PasteGesture {
    const char* name;
    std::function<void(QWidget*)> paste;
};

const PasteGesture kPastes[] = {
    {"Ctrl+V", [](QWidget* w) { QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier); }},
    {"Shift+Insert", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Insert, Qt::ShiftModifier); }},
    {"middle click", [](QWidget* w) { QTest::mouseClick(w, Qt::MiddleButton); }},
};

TEST_F(HostileInput, PastingAnEmptyClipboardKeepsTheTextAndAPasteStillWorks) {
    ASSERT_TRUE(start());
    auto* skip = child<QLineEdit>("SkipTxtBox");
    const QString typed = QStringLiteral("Typed by hand, not saved anywhere.");
    mainText()->setPlainText(typed);
    // What an X display offers when nobody owns the clipboard: a source with no formats.
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    for (const PasteGesture& gesture : kPastes) {
        mainText()->setFocus();
        gesture.paste(mainText()->viewport());
        gesture.paste(mainText());
        EXPECT_EQ(mainText()->toPlainText(), typed) << gesture.name;
        skip->setFocus();
        gesture.paste(skip);
        EXPECT_EQ(skip->text(), QStringLiteral("0")) << gesture.name;
    }

    QGuiApplication::clipboard()->setText(QStringLiteral(" Pasted."));
    mainText()->setFocus();
    mainText()->moveCursor(QTextCursor::End);
    QTest::keyClick(mainText(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(mainText()->toPlainText(), typed + QStringLiteral(" Pasted."));
}

TEST_F(HostileInput, OneHugeLineIsOpenedAsReadWhileTheWindowKeepsAnswering) {
    ASSERT_TRUE(start());
    const QByteArray letters(1000000, 'a');
    const QString path = dir.path() + QStringLiteral("/one-line.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(letters), letters.size());
    file.close();

    // Laid out word by word, this line held the window for more than a minute.
    const QDeadlineTimer generous(30000);
    bool answered = false;
    QTimer::singleShot(0, window.get(), [&] { answered = !generous.hasExpired(); });
    asker.choose(path);
    child<QAction>("menuFileOpenText")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 30000)) << "the window froze";
    EXPECT_EQ(mainText()->toPlainText(), QString::fromLatin1(letters));
    QTest::keyClick(mainText(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(mainText(), Qt::Key_Backspace);
    EXPECT_EQ(mainText()->toPlainText().size(), letters.size() - 1);

    // The spoken word is still highlighted in a text that holds such a run.
    const QString text = QStringLiteral("Hello world. ") + QString(2000, QLatin1Char('x'));
    mainText()->setPlainText(text);
    click("SpeakBtn");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QString word = mainText()->textCursor().selectedText();
            return word == QStringLiteral("Hello") || word == QStringLiteral("world");
        },
        10000))
        << mainText()->textCursor().selectedText().left(20).toStdString();
    click("StopBtn");
    EXPECT_TRUE(waitIdle());
    EXPECT_EQ(mainText()->toPlainText(), text);
}

} // namespace
} // namespace talvira::test
