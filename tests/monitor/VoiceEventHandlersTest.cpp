/*
 * Checks how speech events turn into log lines, text selection, mouth pictures, voice list choices
 * and state calls. The tests call the handlers directly, in the engine's place, then read the
 * widgets and what the fixture recorded. The mouth pictures are loaded and the voice list is
 * filled before each test body runs. The list's own click handler writes a line to the same log,
 * so the log shows whether an event was logged before it was acted on.
 */
#include "MonitorFixture.h"

#include "platform/widgets/ControlClicks.h"

#include <QPixmap>
#include <QTextCursor>
#include <QVariantList>

#include <functional>

namespace talvira::test {
namespace {

// The id is the same for every token, so voices can be told apart by description alone.
SpObjectTokenPtr voiceToken(const QString& description) {
    return std::make_shared<const SpObjectToken>(SpObjectToken::Kind::Voice, QStringLiteral("id"),
                                                 description);
}

class VoiceEventHandlersTest : public MonitorFixture {
protected:
    VoiceEventHandlersTest() {
        character.LoadMouthPictures();
        character.MouthImgList().setMaskColor(0xFFFF00FF);
        character.MouthImgList().setBackColor(0xFFD4D0C8);
        // "Uzbek" stands at rows 1 and 3 and "uzbek" at row 2, so a match that ignored case or
        // took the last entry would land on a different row.
        voiceList->addItems({QStringLiteral("English (Great Britain)"), QStringLiteral("Uzbek"),
                             QStringLiteral("uzbek"), QStringLiteral("Uzbek")});
        // Row 0 is chosen before the click handler is set, so the setup itself records no click.
        voiceList->setCurrentIndex(0);
        ControlClicks::setHandler(voiceList, [this] {
            voiceClicks.push_back(voiceList->currentIndex());
            log.AppendLogLine(QStringLiteral("VoiceCB_Click"), QString());
        });
    }
    QImage picture() const { return mouthPicture->pixmap().toImage(); }
    // The expected picture comes from the character's own image list, with the same mask and back
    // colours, so a comparison shows whether the right images were put together.
    QImage composed(const ImageList::Ref& top) {
        return character.MouthImgList().Overlay("MICFULL", top);
    }
    std::vector<int> voiceClicks;
};

TEST_F(VoiceEventHandlersTest, EachEventWritesItsExactLine) {
    showEventsCheckBox->setChecked(true);
    setSpokenText(QStringLiteral("Salom dunyo"));
    struct Case {
        std::function<void(VoiceEventHandlers&)> raise;
        const char* line;
    };
    // Negative and large values check that numbers are written whole: 9000000000 does not fit in
    // 32 bits. The third Phoneme argument, 120, has no place in the line. The lowest int is
    // written as -2147483647 - 1 because 2147483648 alone is not an int.
    const std::vector<Case> cases{
        {[](auto& h) { h.StartStream(1, 0); }, "  Event: StartStream, StreamNum=1, StreamPos=0"},
        {[](auto& h) { h.Word(1, 0, 0, 5); },
         "  Event: Суз, Формат номери=1, StreamPos=0, Нукта=0, узунлик=5"},
        {[](auto& h) { h.Sentence(-2, 4410, 6, -5); },
         "  Event: Гап, Формат=-2, Формат нуктаси=4410, Позиция=6, Узунлик=-5"},
        {[](auto& h) { h.Phoneme(3, 88200, 120, -7, 4, 32767); },
         "  Event: Фонема, Формат номери=3, StreamPosition=88200, Кейинги нукта=-7, "
         "хоссаси=4, Хозирги нукта=32767"},
        {[](auto& h) { h.Viseme(1, 9000000000LL, 85, 19, -1, 0); },
         "  Event: Viseme, StreamNum=1, StreamPos=9000000000, Duration=85, VisemeType=19, "
         "Feature=-1, VisemeId=0"},
        {[](auto& h) { h.Bookmark(2, 100, QString(), 0); },
         "  Event: BookMark, StreamNumber=2, StreamPosition=100, Bookmark=, BookmarkId=0"},
        {[](auto& h) { h.Bookmark(2, 100, QStringLiteral("b 7"), -7); },
         "  Event: BookMark, StreamNumber=2, StreamPosition=100, Bookmark=b 7, BookmarkId=-7"},
        {[](auto& h) { h.AudioLevel(1, -1, 100); },
         "  Event: AudioLevel, StreamNumber=1, StreamPosition=-1, AudioLevel=100"},
        {[](auto& h) { h.EnginePrivate(1, -2147483647 - 1, QVariant(42)); },
         "  Event: EnginePrivate, StreamNumber=1, StreamPosition=-2147483648, lParam=42"},
        {[](auto& h) { h.EnginePrivate(1, 5, QVariant(QStringLiteral("beep.wav"))); },
         "  Event: EnginePrivate, StreamNumber=1, StreamPosition=5, lParam=beep.wav"},
        {[](auto& h) { h.VoiceChange(1, 0, voiceToken(QStringLiteral("Nobody"))); },
         "  Event: Товуш узгарди, Формат №=1, StreamPos=0, Олинди=Nobody"},
        {[](auto& h) { h.EndStream(1, 48000); },
         "  Event: EndStream, StreamNum=1, StreamPos=48000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Clearing first leaves one event's line in the log. "Nobody" is not in the voice list, so
        // VoiceChange adds no click line that would spoil the exact comparison.
        log.Clear();
        c.raise(handlers);
        EXPECT_EQ(log.text(), QString::fromUtf8(c.line) + QStringLiteral("\r\n"));
    }
}

TEST_F(VoiceEventHandlersTest, WithLoggingOffEveryActionStillHappens) {
    setSpokenText(QStringLiteral("Bir\r\nikki"));
    // Both state calls have to pass this on: the handlers ask for the paused state through the
    // fixture's callback.
    pausedFlag = true;

    handlers.StartStream(1, 0);
    // Positions count CR and LF separately: "Bir" is 0 to 2, CR is 3, LF is 4, so "ikki" starts at
    // 5. The document holds the line break as one character, so the handler has to convert.
    handlers.Word(1, 0, 5, 4);
    EXPECT_EQ(mainTextBox->textCursor().selectedText(), QStringLiteral("ikki"));
    // The last argument, the viseme id, picks the overlay; the type and feature before it are 0
    // and would give another picture.
    handlers.Viseme(1, 0, 10, 0, 0, 9);
    EXPECT_EQ(picture(), composed(9));
    handlers.VoiceChange(1, 0, voiceToken(QStringLiteral("Uzbek")));
    EXPECT_EQ(voiceList->currentIndex(), 1);
    handlers.Sentence(1, 0, 0, 3);
    handlers.Phoneme(1, 0, 1, 2, 3, 4);
    handlers.Bookmark(1, 0, QStringLiteral("m"), 1);
    handlers.AudioLevel(1, 0, 50);
    handlers.EnginePrivate(1, 0, QVariant(1));
    handlers.EndStream(1, 0);

    // Only the list handler's own line: no event lines.
    EXPECT_EQ(log.text(), QStringLiteral("VoiceCB_Click\r\n"));
    // One call comes from StartStream and one from EndStream; the events between them report no
    // state.
    ASSERT_EQ(stateCalls.size(), 2u);
    EXPECT_TRUE(stateCalls[0].speaking);
    EXPECT_TRUE(stateCalls[0].paused);
    EXPECT_FALSE(stateCalls[1].speaking);
    EXPECT_TRUE(stateCalls[1].paused);
    // The whole text as spoken: CR LF counts two characters.
    const QTextCursor all = mainTextBox->textCursor();
    EXPECT_EQ(all.selectionStart(), 0);
    // characterCount includes the document's closing paragraph mark, which cannot be selected,
    // hence the minus one.
    EXPECT_EQ(all.selectionEnd(), mainTextBox->document()->characterCount() - 1);
    EXPECT_EQ(picture(), composed("MICFULL"));
}

TEST_F(VoiceEventHandlersTest, LogsBeforeActing) {
    showEventsCheckBox->setChecked(true);
    setSpokenText(QStringLiteral("abc"));
    // Choosing the voice runs the list's click handler, whose line has to come after the event's
    // line.
    handlers.VoiceChange(4, 8, voiceToken(QStringLiteral("Uzbek")));
    // The range starts at 2 and is 5 long, but "abc" has three characters. The event is logged as
    // it came, and the complaint about too much text follows.
    handlers.Word(1, 0, 2, 5);
    EXPECT_EQ(logLines(),
              (QStringList{
                  QStringLiteral("  Event: Товуш узгарди, Формат №=4, StreamPos=8, Олинди=Uzbek"),
                  QStringLiteral("VoiceCB_Click"),
                  QStringLiteral("  Event: Суз, Формат номери=1, StreamPos=0, Нукта=2, узунлик=5"),
                  QStringLiteral("Гапиришга жуда куп нарса бердингиз. Чакагим огриб кетади-ку.")}));
}

TEST_F(VoiceEventHandlersTest, VoiceChangeSelectsTheFirstExactMatchOnly) {
    struct Case {
        const char* description;
        int selected; // -1: no change and no handler run
    };
    for (const Case c : {Case{"Uzbek", 1}, Case{"uzbek", 2}, Case{"UZBEK", -1},
                         Case{"English (Great Britain) ", -1}, Case{"", -1}}) {
        SCOPED_TRACE(c.description);
        // Going back to row 0 may itself record a click, so voiceClicks is cleared after this line
        // and not before it.
        voiceList->setCurrentIndex(0);
        voiceClicks.clear();
        handlers.VoiceChange(1, 0, voiceToken(QString::fromUtf8(c.description)));
        if (c.selected < 0) {
            EXPECT_EQ(voiceList->currentIndex(), 0);
            EXPECT_TRUE(voiceClicks.empty());
        } else {
            // Checks two things at once: the handler saw the expected row, and it ran exactly
            // once.
            EXPECT_EQ(voiceClicks, std::vector<int>{c.selected});
        }
    }
}

TEST_F(VoiceEventHandlersTest, EndStreamWithFileNameBoxLeavesSelectionButRestsAndStops) {
    setSpokenText(QStringLiteral("/data/a.wav"));
    // Puts the caret where a user might have left it; EndStream must not move it while the box
    // says the text is a file name.
    QTextCursor user(mainTextBox->document());
    user.setPosition(2);
    mainTextBox->setTextCursor(user);
    isFileNameCheckBox->setChecked(true);
    // Gives the mouth another shape first, so that finding MICFULL at the end shows EndStream put
    // it back.
    handlers.Viseme(1, 0, 10, 0, 0, 15);

    handlers.EndStream(1, 0);

    EXPECT_EQ(mainTextBox->textCursor().position(), 2);
    EXPECT_FALSE(mainTextBox->textCursor().hasSelection());
    EXPECT_EQ(picture(), composed("MICFULL"));
    ASSERT_EQ(stateCalls.size(), 1u);
    EXPECT_FALSE(stateCalls[0].speaking);
}

TEST_F(VoiceEventHandlersTest, EnginePrivateWithoutATextFormThrowsAndLogStaysUsable) {
    showEventsCheckBox->setChecked(true);
    const QVariant list = QVariantList{1, 2};
    // Qt can turn a list of one string into a QString, so this case shows that the handler refuses
    // lists even then.
    const QVariant strings = QStringList{QStringLiteral("a")};
    EXPECT_THROW(handlers.EnginePrivate(1, 0, list), std::invalid_argument);
    EXPECT_THROW(handlers.EnginePrivate(1, 0, strings), std::invalid_argument);
    // An invalid QVariant is written as empty text. The log then holds this line alone, so the two
    // calls that threw left nothing behind.
    handlers.EnginePrivate(1, 0, QVariant());
    EXPECT_EQ(
        log.text(),
        QStringLiteral("  Event: EnginePrivate, StreamNumber=1, StreamPosition=0, lParam=\r\n"));
}

TEST_F(VoiceEventHandlersTest, VisemeWithoutAnEntryReachesTheCallerAfterLogging) {
    showEventsCheckBox->setChecked(true);
    // No picture exists for id 30. The exception passes through the handler to the caller, and the
    // single log line shows that the event was written before the lookup failed.
    EXPECT_THROW(handlers.Viseme(1, 0, 0, 0, 0, 30), std::out_of_range);
    EXPECT_EQ(logLines().size(), 1);
}

} // namespace
} // namespace talvira::test
