// Inputs the markup fuzz target found, kept small.

#include "Markup.h"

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
