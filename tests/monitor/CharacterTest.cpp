/*
 * Checks how a Character object draws mouth pictures and marks the spoken words in the text box,
 * using the controls of the monitor fixture. Picture tests first load the 24 entries and set the
 * two colours, then compare the label's pixels with a picture composed here independently. Range
 * tests put text with CR LF line ends into the box, ask for a range in UTF-16 units and read back
 * the selection, the caret and the log. The last tests cover held updates, which put off drawing
 * and selecting, and the check box that switches selecting off.
 */
#include "MonitorFixture.h"

#include "platform/speech/base/SpeechError.h"

#include <QPixmap>
#include <QTextCursor>

#include <array>
#include <stdexcept>

namespace talvira::test {
namespace {

constexpr QRgb kMask = 0xFFFF00FF;
constexpr QRgb kBack = 0xFFD4D0C8;

// Index i here is list entry i + 1, as the list counts from 1. Names repeat: MIC11 fills entries
// 2, 3, 4, 6, 12 and 22.
const std::array<const char*, 24> kEntryResources{
    "MICFULL", "MIC11", "MIC11", "MIC11", "MIC10", "MIC11", "MIC9",         "MIC2",
    "MIC13",   "MIC9",  "MIC12", "MIC11", "MIC9",  "MIC3",  "MIC6",         "MIC7",
    "MIC8",    "MIC5",  "MIC4",  "MIC7",  "MIC9",  "MIC11", "MICEYECLOSED", "MICEYENARROW"};

QImage resource(const char* name) {
    // QImage treats images of different formats as unequal, so both sides of a comparison are
    // brought to RGB32. This also sets alpha to 0xFF, which the test against kMask relies on.
    return Character::loadResourcePicture(QString::fromLatin1(name))
        .convertToFormat(QImage::Format_RGB32);
}

// base with top over it, top's magenta transparent, base's magenta showing kBack.
QImage composed(const char* top) {
    const QImage b = resource("MICFULL");
    const QImage t = resource(top);
    QImage out(b.size(), QImage::Format_RGB32);
    // The loop runs over the base's size, so an overlay must be at least as large as MICFULL.
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            QRgb p = t.pixel(x, y);
            if (p == kMask)
                p = b.pixel(x, y) == kMask ? kBack : b.pixel(x, y);
            out.setPixel(x, y, p);
        }
    return out;
}

class CharacterTest : public MonitorFixture {
protected:
    void setUpPictures() {
        character.LoadMouthPictures();
        // These must be the colours composed() uses, or the expected and the shown pictures
        // differ.
        character.MouthImgList().setMaskColor(kMask);
        character.MouthImgList().setBackColor(kBack);
    }
    QImage shownPicture() const {
        return mouthPicture->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QString selectedSpokenText() const {
        // Qt returns a line break in a selection as one paragraph separator. Turning it back into
        // CR LF lets the result be compared with a slice of the original text.
        return mainTextBox->textCursor().selectedText().replace(QChar::ParagraphSeparator,
                                                                QStringLiteral("\r\n"));
    }
};

TEST_F(CharacterTest, LoadsTheTwentyFourEntriesInOrderWithTheirKeys) {
    setUpPictures();
    ImageList& list = character.MouthImgList();
    ASSERT_EQ(list.count(), 24);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(list.image(i + 1).convertToFormat(QImage::Format_RGB32),
                  resource(kEntryResources[i]))
            << "entry " << i + 1;
    // Addresses are compared, not pixels: a key and its number must lead to the same stored entry.
    EXPECT_EQ(&list.image("MICFULL"), &list.image(1));
    EXPECT_EQ(&list.image("MICEYECLOSED"), &list.image(23));
    EXPECT_EQ(&list.image("MICEYENARROW"), &list.image(24));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(CharacterTest, LoadFailureShowsDescriptionColonNumberAndKeepsEarlierEntries) {
    int loaded = 0;
    character.setPictureLoader([&loaded](const QString& name) {
        // The tenth load throws, so nine entries stay. The count of ten calls at the end shows
        // that loading stops there and does not go on to the next name.
        if (++loaded == 10)
            throw SpeechError(53, QStringLiteral("File not found"));
        return Character::loadResourcePicture(name);
    });
    character.LoadMouthPictures();

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("File not found:53"));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Расмларни юклашда хато булди"));
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::None);
    EXPECT_EQ(character.MouthImgList().count(), 9);
    EXPECT_EQ(loaded, 10);
}

TEST_F(CharacterTest, RestingPictureIsTheWholeCharacterOnTheButtonFace) {
    setUpPictures();
    character.ShowRestingPicture();
    const QImage shown = shownPicture();
    EXPECT_EQ(shown, composed("MICFULL"));
    EXPECT_EQ(shown.pixel(0, 0), kBack);
    EXPECT_EQ(mouthPicture->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

TEST_F(CharacterTest, VisemesShowTheirPictures) {
    setUpPictures();
    // Viseme number -> the overlay shown over MICFULL.
    const std::array<const char*, 25> kShown{
        "MICFULL", "MICFULL", "MICEYECLOSED", "MIC11", "MIC11", "MICEYENARROW", "MIC11", "MIC9",
        "MICEYECLOSED", "MIC13", "MIC9", "MICEYENARROW", "MIC11", "MIC9", "MICEYECLOSED", "MIC6",
        "MIC7", "MICEYENARROW", "MIC5", "MIC4", "MICEYECLOSED", "MIC9",
        // Beyond the engine's range the list's own entries are used.
        "MIC11", "MICEYENARROW", "MICEYENARROW"};
    // Viseme 9 shows entry 9, MIC13, but each third one from 2 on shows an eye picture instead:
    // closed for 2, 8, 14 and 20, narrow for 5, 11, 17 and 23. Viseme 0 has no entry of its own
    // number and shows MICFULL.
    for (int v = 0; v < int(kShown.size()); ++v) {
        SCOPED_TRACE(v);
        character.ShowVisemePicture(v);
        EXPECT_EQ(shownPicture(), composed(kShown[v])) << kShown[v];
    }
}

TEST_F(CharacterTest, VisemeWithoutAnEntryThrowsAndKeepsThePicture) {
    setUpPictures();
    character.ShowVisemePicture(9);
    const QImage before = shownPicture();
    // 26, -1 and -4 fall in step with the eye visemes 2, 5, 8, yet must throw like 25.
    for (int v : {25, 26, -1, -4}) {
        SCOPED_TRACE(v);
        EXPECT_THROW(character.ShowVisemePicture(v), std::out_of_range);
        EXPECT_EQ(shownPicture(), before);
    }
}

TEST_F(CharacterTest, SelectsRangesOfTheTextAsSpoken) {
    // CR LF counts two characters, the emoji two UTF-16 units.
    const QString text = QStringLiteral("Bir\r\nIkki \U0001F600 uch\r\n\r\nson");
    setSpokenText(text);
    struct Case {
        int start, length;
    };
    // The document stores CR LF as one position, so offset 5 ("Ikki") is position 4 and offset 20
    // ("son") is position 17. Case 3,2 selects just a line break, and 23,0 is an empty range at
    // the very end, which still fits.
    for (const Case c : {Case{0, 3}, Case{5, 4}, Case{10, 2}, Case{13, 3}, Case{20, 3}, Case{3, 2},
                         Case{0, int(text.size())}, Case{23, 0}}) {
        SCOPED_TRACE(testing::Message() << c.start << "," << c.length);
        character.SelectSpokenRange(c.start, c.length);
        EXPECT_EQ(selectedSpokenText(), text.mid(c.start, c.length));
    }
    EXPECT_TRUE(log.text().isEmpty());
}

TEST_F(CharacterTest, RangeThatDoesNotFitWritesTheFixedLine) {
    const QString text = QStringLiteral("one\r\ntwo");
    const QString line =
        QStringLiteral("Гапиришга жуда куп нарса бердингиз. Чакагим огриб кетади-ку.\r\n");
    struct Case {
        int start, length;
        int caretAfter; // document position left, -1: untouched
    };
    // The text has 8 units but its document only 7 positions. A start outside the text (9 or -1)
    // leaves the caret alone. A valid start with a bad length moves it there: 5 becomes position
    // 4, one less for the CR LF. In the last case start plus length exceeds the int range.
    for (const Case c :
         {Case{9, 0, -1}, Case{-1, 2, -1}, Case{5, 4, 4}, Case{2, -1, 2}, Case{1, 2147483647, 1}}) {
        SCOPED_TRACE(testing::Message() << c.start << "," << c.length);
        setSpokenText(text);
        log.Clear();
        QTextCursor start(mainTextBox->document());
        // The caret starts at the end, a place no moved caret is expected at, so "untouched" can
        // be told apart.
        start.setPosition(7);
        mainTextBox->setTextCursor(start);

        character.SelectSpokenRange(c.start, c.length);

        EXPECT_EQ(log.text(), line);
        EXPECT_FALSE(mainTextBox->textCursor().hasSelection());
        EXPECT_EQ(mainTextBox->textCursor().position(), c.caretAfter < 0 ? 7 : c.caretAfter);
    }
}

TEST_F(CharacterTest, RangeOfTextTheUserShortenedWritesTheFixedLine) {
    setSpokenText(QStringLiteral("a long sentence being spoken"));
    character.SelectSpokenRange(7, 8);
    mainTextBox->setPlainText(QStringLiteral("a long"));
    // "being" was at 16 in the old text, but the box now holds 6 characters: the range is judged
    // against the box's present text.
    character.SelectSpokenRange(16, 5);
    EXPECT_EQ(log.text(),
              QStringLiteral("Гапиришга жуда куп нарса бердингиз. Чакагим огриб кетади-ку.\r\n"));
}

TEST_F(CharacterTest, HeldUpdatesShowOnlyTheLastStateButLogAtOnce) {
    setUpPictures();
    const QString text = QStringLiteral("one two three");
    setSpokenText(text);
    character.ShowRestingPicture();
    const QImage resting = shownPicture();
    const QString line =
        QStringLiteral("Гапиришга жуда куп нарса бердингиз. Чакагим огриб кетади-ку.\r\n");

    character.holdUpdates();
    character.holdUpdates(); // holds nest
    character.SelectSpokenRange(0, 3);
    character.ShowVisemePicture(9);
    character.SelectSpokenRange(99, 1); // a bad range is logged as it comes
    EXPECT_EQ(log.text(), line);
    // Holding delays the drawing, not the check of the viseme number.
    EXPECT_THROW(character.ShowVisemePicture(25), std::out_of_range);
    character.SelectSpokenRange(4, 3);
    character.ShowVisemePicture(15);
    // Two holds need two releases, so nothing is shown yet.
    character.releaseUpdates();
    EXPECT_EQ(shownPicture(), resting);
    EXPECT_FALSE(mainTextBox->textCursor().hasSelection());

    character.releaseUpdates();
    // Only the last viseme, 15, and the last range, 4,3, take effect.
    EXPECT_EQ(shownPicture(), composed("MIC6"));
    EXPECT_EQ(selectedSpokenText(), QStringLiteral("two"));
    // Released, updates show at once again.
    character.SelectSpokenRange(8, 5);
    EXPECT_EQ(selectedSpokenText(), QStringLiteral("three"));
    // The resting picture drawn next must appear at once, so a surplus release must not upset
    // later updates.
    character.releaseUpdates(); // one release too many changes nothing
    character.ShowRestingPicture();
    EXPECT_EQ(shownPicture(), resting);
}

TEST_F(CharacterTest, FileNameBoxLeavesTheSelectionAlone) {
    setSpokenText(QStringLiteral("/tmp/some file.wav"));
    QTextCursor user(mainTextBox->document());
    user.setPosition(1);
    user.setPosition(4, QTextCursor::KeepAnchor);
    mainTextBox->setTextCursor(user);
    isFileNameCheckBox->setChecked(true);

    character.SelectSpokenRange(5, 4);
    // Past the end of the text, yet with the box checked not even the log line is written.
    character.SelectSpokenRange(500, 4);

    EXPECT_EQ(mainTextBox->textCursor().selectionStart(), 1);
    EXPECT_EQ(mainTextBox->textCursor().selectionEnd(), 4);
    EXPECT_TRUE(log.text().isEmpty());
}

} // namespace
} // namespace talvira::test
