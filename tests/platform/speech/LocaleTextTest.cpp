#include "platform/speech/text/LocaleText.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <clocale>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace talvira;

namespace {

// Switches LC_ALL for one test and restores the process's locale afterwards.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) {
        const char* old = std::setlocale(LC_ALL, nullptr);
        m_old = old ? old : "C";
        m_ok = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_old;
    bool m_ok = false;
};

const QChar kBad(0xFFFD);

} // namespace

TEST(LocaleText, DecodesEachCharacterSetAndReplacesEveryBadByte) {
    struct Case {
        const char* codeset;
        QByteArray bytes;
        QString expected;
    };
    const Case cases[] = {
        {"UTF-8", "Hello, world", QStringLiteral("Hello, world")},
        {"UTF-8", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", QStringLiteral("Привет")},
        {"UTF-8", "", QString()},
        {"UTF-8", QByteArray("a\0b", 3),
         QString(QStringLiteral("a")) + QChar(0) + QLatin1Char('b')},
        // One replacement per bad byte, and decoding goes on right after it.
        {"UTF-8",
         "a\xFF"
         "b",
         QStringLiteral("a") + kBad + QStringLiteral("b")},
        {"UTF-8", "\xC0\xAF", QString(2, kBad)},                          // overlong '/'
        {"UTF-8", "ok\xE2\x82", QStringLiteral("ok") + QString(2, kBad)}, // cut off at the end
        {"UTF-8", "\xED\xA0\x80", QString(3, kBad)},                      // an encoded surrogate
        // A byte-order mark is just more bytes.
        {"UTF-8",
         QByteArray("\xFF\xFE"
                    "a\0",
                    4),
         QString(2, kBad) + QLatin1Char('a') + QChar(0)},
        {"UTF-8", "\xEF\xBB\xBFx", QChar(0xFEFF) + QStringLiteral("x")},
        {"ISO-8859-1", "caf\xE9 \xFF", QStringLiteral("café ÿ")},
        {"CP1251", "\xCF\xF0\xE8\xE2\xE5\xF2", QStringLiteral("Привет")},
        {"CP1252", "\x80 \x81", QStringLiteral("€ ") + kBad}, // 0x81 is unassigned there
        {"ANSI_X3.4-1968", "A\xC3\xA9", QStringLiteral("A") + QString(2, kBad)},
        {"no-such-charset", "\xD1\x8F", QStringLiteral("я")}, // unknown names read as UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codeset) + ": " + c.bytes.toHex(' ').toStdString());
        EXPECT_EQ(decodeBytesFrom(c.codeset, c.bytes), c.expected);
    }
}

TEST(LocaleText, FollowsTheLocalesCharacterSet) {
    const QByteArray bytes("\xD0\xA3\xD0\xB7 \xE9");
    {
        ScopedLocale utf8("C.UTF-8");
        ASSERT_TRUE(utf8.ok());
        EXPECT_EQ(decodeLocaleBytes(bytes), QStringLiteral("Уз ") + kBad);
    }
    {
        ScopedLocale plain("C");
        EXPECT_EQ(decodeLocaleBytes(bytes), QString(4, kBad) + QStringLiteral(" ") + kBad);
    }
}

TEST(LocaleText, ReadsLatin1UnderALatin1Locale) {
    // Built from the installed locale sources, so the test does not depend on which locales
    // the machine happens to have generated.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("en_US.ISO-8859-1"));
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("en_US"), QStringLiteral("-f"),
                     QStringLiteral("ISO-8859-1"), target});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "cannot build a Latin-1 locale (is the locales package there?)";
    struct LocPath { // LOCPATH goes back before the locale does
        QByteArray old = qgetenv("LOCPATH");
        ~LocPath() { old.isNull() ? qunsetenv("LOCPATH") : qputenv("LOCPATH", old); }
    };
    ScopedLocale restore("C");
    LocPath locPath;
    qputenv("LOCPATH", QFile::encodeName(dir.path()));
    ASSERT_NE(std::setlocale(LC_ALL, "en_US.ISO-8859-1"), nullptr);
    EXPECT_EQ(decodeLocaleBytes("\xE9t\xE9 \xD0\xA3"), QStringLiteral("été Ð£"));
    // A text file with a mark is read as the mark says, one without as the locale reads it.
    EXPECT_EQ(decodeTextFileBytes("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9"), QStringLiteral("été"));
    EXPECT_EQ(decodeTextFileBytes(QByteArray("\xFE\xFF\0\xE9\x04\x23", 6)), QStringLiteral("éУ"));
    EXPECT_EQ(decodeTextFileBytes("\xE9t\xE9"), QStringLiteral("été"));
}

TEST(LocaleText, SurvivesArbitraryBytesInEveryKindOfCharacterSet) {
    // Multi-byte, stateful and single-byte sets: none may hang, crash or drop a byte silently.
    std::mt19937 random(7);
    for (const char* codeset : {"UTF-8", "ISO-2022-JP", "SHIFT_JIS", "GB18030", "UTF-16",
                                "ISO-8859-1", "ANSI_X3.4-1968"}) {
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes(static_cast<qsizetype>(random() % 64), '\0');
            for (char& b : bytes)
                b = static_cast<char>(random());
            const QString text = decodeBytesFrom(codeset, bytes);
            const std::string name = codeset;
            // Single-byte sets give one character for every byte, good or bad.
            if (name == "ISO-8859-1" || name == "ANSI_X3.4-1968") {
                EXPECT_EQ(text.size(), bytes.size()) << codeset;
            }
            if (name == "UTF-8") {
                EXPECT_LE(text.size(), bytes.size());
            }
        }
    }
}
