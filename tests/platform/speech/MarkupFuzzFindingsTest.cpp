// Inputs the markup fuzz target found, kept small.

#include "platform/speech/text/Markup.h"

#include <gtest/gtest.h>

using namespace talvira;

TEST(MarkupFuzzFindings, ControlCharactersInNamesAreAnXmlErrorNotPassedOn) {
    // The parser accepted these inside element and attribute names, and a NUL then cut the
    // text handed to espeak-ng short.
    const struct {
        QString text;
        const char* message;
    } cases[] = {
        {QStringLiteral("<voice xml:l") + QChar(0) + QStringLiteral("ang=\"uz\">a</voice>"),
         "XML error at line 1, column 13: invalid character"},
        {QStringLiteral("ok\n<s a") + QChar(1) + QStringLiteral("=\"1\">b</s>"),
         "XML error at line 2, column 5: invalid character"},
        {QStringLiteral("<p>") + QChar(0xFFFF) + QStringLiteral("</p>"),
         "XML error at line 1, column 4: invalid character"},
        {QStringLiteral("<p>\U0001F600") + QChar(1) + QStringLiteral("</p>"),
         "XML error at line 1, column 5: invalid character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            const PreparedText p = prepareXmlText(c.text, {});
            ADD_FAILURE() << "accepted as " << p.utf8;
        } catch (const SpeechError& e) {
            EXPECT_EQ(e.number(), SpeechError::kXml);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Tabs and line breaks stay ordinary white space.
    EXPECT_NO_THROW(prepareXmlText(QStringLiteral("<s>a\tb\r\nc</s>"), {}));
}

TEST(MarkupFuzzFindings, ALeadingByteOrderMarkKeepsItsPlaceInTheMap) {
    // A UTF-8 file with a byte-order mark opens with U+FEFF first; losing it on the way to
    // espeak-ng put every word one character off.
    const QString text = QChar(0xFEFF) + QStringLiteral("Hi there");
    for (const PreparedText& p : {preparePlainText(text), prepareXmlText(text, {})}) {
        SCOPED_TRACE(p.ssml ? "xml" : "plain");
        std::size_t codePoints = 0;
        for (unsigned char c : p.utf8)
            codePoints += (c & 0xC0) != 0x80;
        EXPECT_EQ(p.utf16Offset.size(), codePoints + 1);
        const auto at = p.utf8.find("there");
        ASSERT_NE(at, std::string::npos);
        std::size_t before = 0;
        for (std::size_t i = 0; i < at; ++i)
            before += (static_cast<unsigned char>(p.utf8[i]) & 0xC0) != 0x80;
        // espeak-ng's positions are 1-based code points.
        EXPECT_EQ(p.callerOffset(static_cast<int>(before) + 1), 4);
    }
}
