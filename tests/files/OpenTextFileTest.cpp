/*
 * Runs the open-text command against a scripted file dialog and checks what reaches the text box,
 * the log and the dialog request. The fixture builds one command around an asker, a text box and
 * an activity log; a test scripts an answer, triggers the command and reads the results back. The
 * locale and the settings search folder belong to the whole process, so the fixture pins both for
 * a test and restores them afterwards.
 */
#include "files/OpenTextFile.h"
#include "ScriptedDialog.h"
#include "TempDir.h"
#include "monitor/ActivityLog.h"
#include "platform/widgets/TextBox.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <clocale>
#include <gtest/gtest.h>
#include <string>

using namespace talvira;

namespace {

class OpenTextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A null locale argument just queries. The returned string may be overwritten by the next
        // setlocale call, so it is copied into a std::string first.
        const char* old = std::setlocale(LC_ALL, nullptr);
        m_oldLocale = old ? old : "C";
        // Files without a byte-order mark are decoded from the locale, so the expected texts hold
        // only under UTF-8.
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        mainTextBox.setPlainText(QStringLiteral("before"));
    }
    void TearDown() override { std::setlocale(LC_ALL, m_oldLocale.c_str()); }

    // No settings file anywhere unless a test writes one.
    test::TempDir configDirs;
    // Must follow configDirs, whose path it takes; being destroyed first, it also stops the search
    // there before that folder goes.
    test::ScopedConfigDirs scopedConfig{configDirs.path()};
    test::TempDir files;
    test::ScriptedAsker asker;
    CommonDialog fileDialog{asker};
    TextBox mainTextBox;
    QPlainTextEdit logBox;
    QCheckBox showEventsCheckBox;
    ActivityLog log{&logBox, &showEventsCheckBox};
    OpenTextFile command{fileDialog, &mainTextBox, log};

private:
    std::string m_oldLocale;
};

} // namespace

TEST_F(OpenTextFileTest, LoadsTheWholeFileDecodedAsItsMarkSaysOrFromTheLocale) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // Traced for utf16le.txt: FF FE is the mark, 23 04 gives U+0423, 37 04 gives U+0437, then come
    // a newline and "<". Arrays with zero bytes inside need the explicit length, as a C string
    // would end at the first zero.
    const Case cases[] = {
        {"plain.txt", "Hello, world.\r\nSecond line.",
         QStringLiteral("Hello, world.\nSecond line.")},
        {"uzbek.txt", "\xD0\xA1\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xBC, \xD0\xB4\xD1\x83\xD0\xBD\xD1\x91!",
         QStringLiteral("Салом, дунё!")},
        {"broken.txt", "ok \xFF end", QStringLiteral("ok \uFFFD end")},
        {"speech.xml", "<speak>Hi</speak>", QStringLiteral("<speak>Hi</speak>")},
        {"empty.txt", "", QString()},
        {"no-extension", "x", QStringLiteral("x")},
        // A byte-order mark says how the file is written and is not part of the text.
        {"utf8-bom.txt", "\xEF\xBB\xBF\xD0\xA3\xD0\xB7 \xFF", QStringLiteral("Уз \uFFFD")},
        {"utf16le.txt", QByteArray("\xFF\xFE\x23\x04\x37\x04\n\0<\0", 10),
         QStringLiteral("Уз\n<")},
        {"utf16be.xml", QByteArray("\xFE\xFF\0<\0s\0/\0>", 10), QStringLiteral("<s/>")},
        // A lone surrogate is kept as it is and the rest stays in step; an odd last byte is
        // one bad character.
        {"utf16-odd.txt", QByteArray("\xFF\xFE\x00\xD8\x41\x00\x42", 7),
         QString(QChar(0xD800)) + QStringLiteral("A\uFFFD")},
        {"bom-only.txt", "\xFF\xFE", QString()},
        // Marks anywhere else are text like any other.
        {"late-mark.txt", "a\xEF\xBB\xBF", QStringLiteral("a\uFEFF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so a load that did nothing shows "before" and not the previous
        // case's text; empty.txt depends on this.
        mainTextBox.setPlainText(QStringLiteral("before"));
        asker.choose(files.writeFile(QString::fromLatin1(c.name), c.bytes));
        command.menuFileOpenText_Click();
        EXPECT_EQ(mainTextBox.toPlainText(), c.expected);
    }
    EXPECT_EQ(log.text(), QString()); // success logs nothing

    const FileDialogRequest& request = asker.requests.front();
    EXPECT_EQ(request.mode, FileDialogRequest::Mode::Open);
    EXPECT_EQ(request.flags, 6144);
    EXPECT_EQ(request.title, QStringLiteral("Текст файлни очиш"));
    EXPECT_EQ(request.nameFilters,
              QStringList({QStringLiteral("Хамма файллар (*)"),
                           QStringLiteral("Матн, XML Файллар (*.txt *.xml)")}));
    // Filters count from 1, so 2 is the text and XML entry.
    EXPECT_EQ(request.filterIndex, 2);
    EXPECT_TRUE(fileDialog.CancelError());
}

TEST_F(OpenTextFileTest, CancelChangesNothingAndLogsNothing) {
    asker.cancel();
    command.menuFileOpenText_Click();
    EXPECT_EQ(mainTextBox.toPlainText(), QStringLiteral("before"));
    EXPECT_EQ(log.text(), QString());
    // Shows that the dialog was asked; a command that did nothing would pass the checks above too.
    EXPECT_EQ(asker.requests.size(), 1u);
}

TEST_F(OpenTextFileTest, AFileThatCannotBeReadIsLoggedAndTheBoxKeepsItsText) {
    // As root no permission bit stops a read, so the failures are a folder chosen through the
    // all-files filter and a file that went away between the dialog and the read.
    const QString folder = files.filePath(QStringLiteral("a-folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString gone = files.writeFile(QStringLiteral("gone.txt"), "soon gone");
    ASSERT_TRUE(QFile::remove(gone));

    asker.choose(folder);
    command.menuFileOpenText_Click();
    asker.choose(gone);
    command.menuFileOpenText_Click();

    EXPECT_EQ(mainTextBox.toPlainText(), QStringLiteral("before"));
    // A folder fails at the read and a missing file at the open, hence the two wordings. Both
    // paths go into one arg call, so a percent sign in the first is not taken for a placeholder.
    EXPECT_EQ(log.text(), QStringLiteral("Open file: Cannot read %1: Is a directory\r\n"
                                         "Open file: Cannot open %2: No such file or directory\r\n")
                              .arg(folder, gone));
}

TEST_F(OpenTextFileTest, StartsInTheSamplesFolderNamedBySDKPath) {
    struct Case {
        const char* settings; // nullptr: no settings file at all
        QString expectedInitDir;
    };
    const Case cases[] = {
        {"[General]\nSDKPath=/opt/talvira/\n", QStringLiteral("/opt/talvira/samples/common")},
        // Used as it stands, so a missing "/" glues the folder to the last component.
        {"[General]\nSDKPath=/opt/talvira\n", QStringLiteral("/opt/talvirasamples/common")},
        {"[General]\nOther=1\n", QString()},
        {nullptr, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no settings file");
        test::TempDir config;
        if (c.settings) {
            ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("talvira"))));
            config.writeFile(QStringLiteral("talvira/speech.conf"), c.settings);
        }
        // Overrides the fixture's folder for this case; its destructor brings that one back before
        // the next round.
        test::ScopedConfigDirs dirs(config.path());
        EXPECT_EQ(OpenTextFile::GetDirectory(), c.expectedInitDir);

        // A new dialog for each case, because an unset SDKPath leaves the start folder alone and a
        // shared dialog would still hold the previous case's.
        CommonDialog fresh(asker);
        OpenTextFile open(fresh, &mainTextBox, log);
        asker.cancel();
        open.menuFileOpenText_Click();
        EXPECT_EQ(asker.requests.back().initDir, c.expectedInitDir);
    }
    EXPECT_EQ(log.text(), QString());
}

TEST_F(OpenTextFileTest, AnUnsetSDKPathLeavesTheLastFolderInPlace) {
    // The fixture's settings folder is empty, so SDKPath is unset here.
    fileDialog.setInitDir(QStringLiteral("/where/the/last/command/left/it"));
    asker.cancel();
    command.menuFileOpenText_Click();
    EXPECT_EQ(asker.requests.back().initDir, QStringLiteral("/where/the/last/command/left/it"));
}
