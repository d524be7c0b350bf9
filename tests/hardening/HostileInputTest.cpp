// Input that once took the window down or froze it: pasting from an empty clipboard.

#include "HardeningWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>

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

} // namespace
} // namespace talvira::test
