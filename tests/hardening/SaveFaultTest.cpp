// Saving where the file cannot be written: a full disk, a read-only folder. The file already
// there survives, no success is shown, the failure is logged and the device comes back.

#include "HardeningWindow.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace talvira::test {
namespace {

const QByteArray kExisting = QByteArrayLiteral("RIFF an older recording the user wants to keep");

bool run(const QStringList& command) {
    QProcess p;
    p.start(command.front(), command.mid(1));
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A small tmpfs of its own (the test runs as root in CI); unmounted at the end.
class SmallDisk {
public:
    SmallDisk(const QString& path, const char* size) : m_path(path) {
        QDir().mkpath(path);
        m_mounted = run({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"),
                         QStringLiteral("-o"), QStringLiteral("size=%1").arg(size),
                         QStringLiteral("tmpfs"), path});
    }
    ~SmallDisk() {
        if (m_mounted)
            run({QStringLiteral("umount"), QStringLiteral("-l"), m_path});
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly() {
        return run(
            {QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,ro"), m_path});
    }

private:
    QString m_path;
    bool m_mounted = false;
};

class SaveFault : public HardeningWindow {
protected:
    void expectKeptAndFailed(const QString& folder) {
        EXPECT_FALSE(successBoxShown());
        QFile kept(folder + QStringLiteral("/keep.wav"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), kExisting);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("keep.wav")});
        EXPECT_TRUE(waitIdle());
        expectSpeakWorks();
    }
};

TEST_F(SaveFault, AFullDiskFailsTheSaveAndKeepsTheFileThatWasThere) {
    SmallDisk disk(dir.filePath(QStringLiteral("small")), "96k");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const QString folder = dir.filePath(QStringLiteral("small"));
    {
        QFile f(folder + QStringLiteral("/keep.wav"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kExisting);
    }
    ASSERT_TRUE(start());
    // Far more than 96 KB of audio.
    mainText()->setPlainText(
        QString(QStringLiteral("This will not fit on the disk. ")).repeated(30));
    const QString logBefore = logText();
    saveTo(folder + QStringLiteral("/keep.wav"));
    const QString added = logText().mid(logBefore.size());
    EXPECT_TRUE(added.contains(QStringLiteral("Wave файлга саклашда хато утди: ")))
        << added.toStdString();
    EXPECT_TRUE(added.contains(QStringLiteral("No space left on device"))) << added.toStdString();
    // The save's own line is the one report of its failure.
    EXPECT_EQ(added.count(QStringLiteral("Wave файлга саклашда хато утди: ")), 1)
        << added.toStdString();
    EXPECT_FALSE(added.contains(QStringLiteral("Speak Error: "))) << added.toStdString();
    expectKeptAndFailed(folder);
}

TEST_F(SaveFault, AReadOnlyFolderIsRefusedAndItsFileKept) {
    SmallDisk disk(dir.filePath(QStringLiteral("ro")), "1m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const QString folder = dir.filePath(QStringLiteral("ro"));
    {
        QFile f(folder + QStringLiteral("/keep.wav"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kExisting);
    }
    ASSERT_TRUE(disk.makeReadOnly());
    ASSERT_TRUE(start());
    mainText()->setPlainText(QStringLiteral("Nowhere to write this."));
    const QString logBefore = logText();
    saveTo(folder + QStringLiteral("/keep.wav"));
    // Either the dialog refuses the folder (it asks again, and the script then cancels) or
    // the save fails with its error line: never a success.
    const QString added = logText().mid(logBefore.size());
    EXPECT_TRUE(asker.asked > 1 ||
                added.contains(QStringLiteral("Wave файлга саклашда хато утди: ")))
        << added.toStdString();
    expectKeptAndFailed(folder);
}

} // namespace
} // namespace talvira::test
