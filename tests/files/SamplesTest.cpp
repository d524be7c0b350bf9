/*
 * Checks that the sample texts in the source tree decode as UTF-8 and that the XML ones are
 * accepted by the markup parser as SSML.
 */
#include "platform/speech/text/LocaleText.h"
#include "platform/speech/text/Markup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace talvira;

namespace {

// Found relative to this source file, so the tests need the source tree where it was compiled.
QDir samplesFolder() {
    return QDir(QFileInfo(QStringLiteral(__FILE__)).absolutePath() +
                QStringLiteral("/../../resources/samples"));
}

} // namespace

TEST(Samples, AreUtf8TextAndWellFormedMarkup) {
    const QDir folder = samplesFolder();
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    // A missing folder lists no names, and the loop would then pass without checking anything.
    ASSERT_GE(names.size(), 5) << folder.absolutePath().toStdString();
    int markupFiles = 0;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = decodeBytesFrom("UTF-8", file.readAll());
        // U+FFFD stands in for undecodable bytes.
        EXPECT_FALSE(text.contains(QChar(0xFFFD)));
        if (name.endsWith(QLatin1String(".xml"))) {
            ++markupFiles;
            try {
                const PreparedText prepared = prepareXmlText(text, MarkupState{});
                EXPECT_TRUE(prepared.ssml);
                EXPECT_FALSE(prepared.utf8.empty());
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
    EXPECT_GE(markupFiles, 3);
}
