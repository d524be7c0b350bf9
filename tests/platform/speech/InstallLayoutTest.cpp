/*
 * Checks how an install's folders are derived from the path of its program, and how the settings
 * folder joins the desktop's search list. The first test only compares strings; the second changes
 * an environment variable and the search folders shared by the process, and so has to put both
 * back.
 */
#include "platform/speech/base/InstallLayout.h"
#include "platform/speech/voice/SpObjectTokenCategory.h"

#include <QByteArray>
#include <gtest/gtest.h>

using namespace talvira;

TEST(InstallLayout, FindsWorkersAndSettingsFromTheProgramsOwnPlace) {
    struct Case {
        const char* program;
        const char* prefix;
        const char* workers;
        const char* settings;
    };
    // The prefix is what stands before the bin folder, and the results end in a slash. Doubled
    // slashes and "." are dropped, so "/opt/t/./bin//talvira-say" gives "/opt/t/". A name without
    // a folder gives empty strings.
    const Case cases[] = {
        // The system's own install keeps its settings where the desktop looks by default.
        {"/usr/bin/talvira", "/usr/", "/usr/libexec/talvira/", "/etc/xdg/"},
        {"/usr/local/bin/talvira", "/usr/local/", "/usr/local/libexec/talvira/",
         "/usr/local/etc/xdg/"},
        {"/home/u/apps/bin/talvira", "/home/u/apps/", "/home/u/apps/libexec/talvira/",
         "/home/u/apps/etc/xdg/"},
        // A package unpacked into a folder of its own is another prefix, not the system's.
        {"/tmp/root/usr/bin/talvira", "/tmp/root/usr/", "/tmp/root/usr/libexec/talvira/",
         "/tmp/root/usr/etc/xdg/"},
        {"/opt/t/./bin//talvira-say", "/opt/t/", "/opt/t/libexec/talvira/", "/opt/t/etc/xdg/"},
        {"", "", "", ""},
        {"talvira", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const InstallLayout layout(c.program);
        EXPECT_EQ(layout.prefix(), c.prefix);
        EXPECT_EQ(layout.workerFolder(), c.workers);
        EXPECT_EQ(layout.settingsFolder(), c.settings);
    }
}

TEST(InstallLayout, SettingsAreSearchedAlongTheDesktopsFoldersThenInTheInstallsOwn) {
    const QByteArray old = qgetenv("XDG_CONFIG_DIRS");
    // The search list has no trailing slash, so it is cut off here.
    const QString own = QString::fromStdString(InstallLayout::current().settingsFolder()).chopped(1);
    ASSERT_FALSE(own.isEmpty());

    qputenv("XDG_CONFIG_DIRS", "/a:/b");
    EXPECT_EQ(SpObjectTokenCategory::searchFolders(), (QStringList{"/a", "/b", own}));
    qputenv("XDG_CONFIG_DIRS", own.toLocal8Bit() + ":/a");
    // The install's own folder is not added twice; it keeps the place the variable gives it.
    EXPECT_EQ(SpObjectTokenCategory::searchFolders(), (QStringList{own, "/a"}));
    qunsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(SpObjectTokenCategory::searchFolders().front(), QStringLiteral("/etc/xdg"));

    // Tests name their folders and see nothing else.
    SpObjectTokenCategory::setSearchFolders(QStringList{"/only/here"});
    EXPECT_EQ(SpObjectTokenCategory::searchFolders(), QStringList{"/only/here"});
    // Ends the override, so that later tests search the usual folders again.
    SpObjectTokenCategory::setSearchFolders(std::nullopt);

    // A variable that was not set is removed again, not left as an empty one.
    if (old.isNull())
        qunsetenv("XDG_CONFIG_DIRS");
    else
        qputenv("XDG_CONFIG_DIRS", old);
}
