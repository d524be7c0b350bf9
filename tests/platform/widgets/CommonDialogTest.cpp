/*
 * Checks the file dialog control at two levels. Some tests put a scripted asker behind
 * CommonDialog, which records each request and gives a prepared answer, to see how properties
 * travel into a request and back. Others use QtFileDialogAsker itself, either through its static
 * checks of a path or through its real dialog. ask() blocks in the dialog's own event loop, so the
 * simulated user has to be set up before the call and acts from timers inside that loop; what it
 * noted is examined once ask() has returned.
 */
#include "platform/widgets/CommonDialog.h"
#include "ScriptedAsker.h"
#include "TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace talvira;

namespace {

using test::ScriptedAsker;

// Asks Qt's own dialog for request while a timer plays the user every 20 ms: answer gets each
// message box that is up, fill the file dialog while it is shown.
std::optional<FileDialogAnswer> askAsTheUser(const FileDialogRequest& request,
                                             const std::function<void(QMessageBox*)>& answer,
                                             const std::function<void(QFileDialog*)>& fill) {
    QTimer user;
    // A message box opened over the file dialog is the active modal widget, so it is answered
    // before the file dialog is touched again. Ticks go on while one dialog stays open, so fill
    // may be called more than once for it and must keep its own count or flag if that matters.
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            answer(box);
        else if (auto* files = qobject_cast<QFileDialog*>(modal); files && files->isVisible())
            fill(files);
    });
    // Has to run before ask(), which does not return until the dialog is finished.
    user.start(20);
    QtFileDialogAsker asker;
    const std::optional<FileDialogAnswer> chosen = asker.ask(request);
    user.stop();
    return chosen;
}

// Accepts files later, from the event loop: accepting may open the replace question, and a
// timer is not run again while its own slot still waits in a nested loop.
void acceptLater(QFileDialog* files) {
    // accept() is protected in QFileDialog but public in QDialog; being virtual, it still runs
    // QFileDialog's version with its checks. With files as the context object, the queued call is
    // dropped if the dialog is destroyed first.
    QMetaObject::invokeMethod(
        files, [files] { static_cast<QDialog*>(files)->accept(); }, Qt::QueuedConnection);
}

} // namespace

TEST(CommonDialog, KeepsEveryPropertyBetweenUses) {
    ScriptedAsker asker;
    CommonDialog dialog(asker);
    dialog.setFlags(6144);
    dialog.setDialogTitle(QStringLiteral("Текст файлни очиш"));
    dialog.setInitDir(QStringLiteral("/usr/share"));
    dialog.setFilter(QStringLiteral("All (*.*)|*.*|Text (*.txt)|*.txt"));
    // Filter indexes count from 1, so 2 is the Text filter.
    dialog.setFilterIndex(2);
    // No filter index is given, which stands for a user who left the filter alone: the second
    // request below still carries 2.
    asker.choose(QStringLiteral("/usr/share/a.txt"));
    dialog.ShowOpen();
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/usr/share/a.txt"));

    // The second command sets only its title and flags; the rest is what the first left.
    dialog.setFlags(34818);
    dialog.setDialogTitle(QStringLiteral("Save"));
    // Here the user ends on filter 1. The recorded request still shows 2, as it was made before
    // the answer; only the property read afterwards is 1.
    asker.choose(QStringLiteral("/tmp/b.wav"), 1);
    dialog.ShowSave();

    ASSERT_EQ(asker.requests.size(), 2u);
    const FileDialogRequest& second = asker.requests[1];
    EXPECT_EQ(second.mode, FileDialogRequest::Mode::Save);
    EXPECT_EQ(second.flags, 34818);
    EXPECT_EQ(second.title, QStringLiteral("Save"));
    EXPECT_EQ(second.initDir, QStringLiteral("/usr/share"));
    EXPECT_EQ(second.filterIndex, 2);
    // The path chosen in the first dialog is the name the second one starts with.
    EXPECT_EQ(second.fileName, QStringLiteral("/usr/share/a.txt"));
    // The pattern *.* becomes *, which also matches names without a dot.
    EXPECT_EQ(second.nameFilters, QStringList({"All (*)", "Text (*.txt)"}));
    EXPECT_EQ(asker.requests[0].mode, FileDialogRequest::Mode::Open);
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/tmp/b.wav"));
    EXPECT_EQ(dialog.FilterIndex(), 1); // the filter the user ended on
    EXPECT_EQ(dialog.InitDir(), QStringLiteral("/usr/share"));
}

TEST(CommonDialog, CancelRaises32755OnlyWithCancelErrorAndChangesNothing) {
    ScriptedAsker asker;
    CommonDialog dialog(asker);
    // Values set beforehand, so that a cancel that cleared or replaced them would show.
    dialog.setFileName(QStringLiteral("/tmp/kept.txt"));
    dialog.setFilterIndex(2);

    asker.cancel();
    dialog.ShowOpen(); // CancelError off: a quiet return
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/tmp/kept.txt"));

    dialog.setCancelError(true);
    asker.cancel();
    // Caught by hand, as the error number has to be read from the exception. FAIL() leaves the
    // test at once if ShowSave() returns normally.
    try {
        dialog.ShowSave();
        FAIL() << "cancel did not raise";
    } catch (const DialogCancelled& e) {
        EXPECT_EQ(e.number(), 32755);
    }
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/tmp/kept.txt"));
    EXPECT_EQ(dialog.FilterIndex(), 2);
    EXPECT_TRUE(dialog.CancelError());
}

TEST(CommonDialog, MapsFilterTextToQtNameFilters) {
    struct Case {
        QString filter;
        QStringList expected;
    };
    // Text is taken in pairs of description and pattern. A bracketed pattern ending the
    // description gives way to the one built from the pattern part, with semicolons turned into
    // spaces: "Sound|*.wav; *.au" gives "Sound (*.wav *.au)". Brackets elsewhere in the
    // description stay, an empty pattern becomes *, and a description with no pattern part gives
    // no filter.
    const Case cases[] = {
        {QStringLiteral("Хамма файллар (*.*)|*.*|Матн, XML Файллар (*.txt;*.xml)|*.txt;*.xml"),
         {QStringLiteral("Хамма файллар (*)"), QStringLiteral("Матн, XML Файллар (*.txt *.xml)")}},
        {QStringLiteral("Хамма файллар (*.*)|*.*|Wave Файллар (*.wav)|*.wav"),
         {QStringLiteral("Хамма файллар (*)"), QStringLiteral("Wave Файллар (*.wav)")}},
        {QStringLiteral("Sound|*.wav; *.au"), {QStringLiteral("Sound (*.wav *.au)")}},
        {QStringLiteral("Odd (left) name|*.x"), {QStringLiteral("Odd (left) name (*.x)")}},
        {QStringLiteral("Nothing|"), {QStringLiteral("Nothing (*)")}},
        {QStringLiteral("dangling description"), {}},
        {QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.toStdString());
        EXPECT_EQ(CommonDialog::nameFiltersFrom(c.filter), c.expected);
    }
}

TEST(CommonDialog, RefusesWhatTheFlagsForbid) {
    test::TempDir dir;
    const QString writable = dir.writeFile(QStringLiteral("w.wav"), "x");
    const QString readOnly = dir.writeFile(QStringLiteral("r.wav"), "x");
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    const QString lockedDir = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(lockedDir));
    // Read and execute without write: the directory can be entered and listed, but no file can be
    // created in it.
    QFile::setPermissions(lockedDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString missingDir = dir.filePath(QStringLiteral("none/a.txt"));
    const QString missingFile = dir.filePath(QStringLiteral("none.txt"));

    struct Case {
        int flags;
        QString path;
        bool refused;
    };
    // The same path can pass or fail by flags: a missing file is refused with 6144 but not with
    // 2048, and passes with 34818, where saving would create it. A read-only file is refused with
    // 34818 yet may be opened with 2. A missing directory is refused with both 6144 and 34818.
    const Case cases[] = {
        {6144, writable, false},   {6144, missingFile, true},
        {6144, missingDir, true},  {2048, missingFile, false},
        {34818, writable, false},  {34818, missingFile, false},
        {34818, readOnly, true},   {34818, lockedDir + "/new.wav", true},
        {34818, missingDir, true}, {2, readOnly, false},
    };
    for (const Case& c : cases) {
        FileDialogRequest request;
        // The mode follows from one bit: 34818 is 32768 + 2050, so it makes a Save request, while
        // 6144, 2048 and 2 lie below that bit and make Open requests.
        request.mode =
            (c.flags & 32768) ? FileDialogRequest::Mode::Save : FileDialogRequest::Mode::Open;
        request.flags = c.flags;
        const QString refusal = QtFileDialogAsker::refusalFor(request, c.path);
        // An empty refusal means that the path is accepted; otherwise it is the text explaining
        // why not.
        EXPECT_EQ(!refusal.isEmpty(), c.refused)
            << c.flags << " " << c.path.toStdString() << ": " << refusal.toStdString();
    }
    // Gives write access back before the temporary directory goes out of scope. The loop above
    // uses EXPECT only, so this line is reached even when a case fails.
    QFile::setPermissions(lockedDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(CommonDialog, ShowsQtsOwnDialogWithTheSettings) {
    test::TempDir dir;
    const QString chosen = dir.writeFile(QStringLiteral("song.wav"), "RIFF");
    dir.writeFile(QStringLiteral("notes.txt"), "x");

    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::Open;
    request.flags = 6144;
    request.title = QStringLiteral("Wave файлни гапириш");
    request.nameFilters = CommonDialog::nameFiltersFrom(
        QStringLiteral("Хамма файллар (*.*)|*.*|Wave файллар (*.wav)|*.wav"));
    request.filterIndex = 2;
    request.initDir = dir.path();

    QFileDialog* seen = nullptr;
    QFileDialog::Options options;
    QString title, filter, directory;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    // Queued now, but run only once ask() below has entered its event loop. The dialog may not be
    // up by then, so the slot waits for it, handling events meanwhile.
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([&] {
            seen = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return seen != nullptr;
        });
        if (!seen)
            return;
        // Copied while the dialog is open, as it need not outlive ask(). Afterwards seen is only
        // compared with null.
        options = seen->options();
        title = seen->windowTitle();
        filter = seen->selectedNameFilter();
        directory = seen->directory().absolutePath();
        mode = seen->fileMode();
        seen->selectFile(chosen);
        static_cast<QDialog*>(seen)->accept(); // QFileDialog's own accept checks the choice
    });
    QtFileDialogAsker asker;
    const std::optional<FileDialogAnswer> answer = asker.ask(request);

    ASSERT_NE(seen, nullptr);
    // Qt's own widgets have to be in use: a native dialog could not be found and read as a
    // QFileDialog on screen.
    EXPECT_TRUE(options.testFlag(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(title, request.title);
    EXPECT_EQ(filter, QStringLiteral("Wave файллар (*.wav)"));
    EXPECT_EQ(directory, QDir(dir.path()).absolutePath());
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path, chosen);
    // The index given in the request comes back counted from 1 in the same way, as the user did
    // not change the filter.
    EXPECT_EQ(answer->filterIndex, 2);
}

TEST(CommonDialog, RefusesAReadOnlyFileWithAMessageAndAsksAgain) {
    test::TempDir dir;
    const QString readOnly = dir.writeFile(QStringLiteral("locked.wav"), "x");
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    const QString fresh = dir.filePath(QStringLiteral("fresh.wav"));

    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::Save;
    request.flags = 34818;
    request.title = QStringLiteral("Товуш файлига саклаш");
    request.nameFilters = {QStringLiteral("Wave (*.wav)")};
    request.initDir = dir.path();

    // Plays the user: the locked file first (yes, replace it), then a new name.
    int dialogsShown = 0;
    QStringList messages;
    const std::optional<FileDialogAnswer> answer = askAsTheUser(
        request,
        [&](QMessageBox* box) {
            messages << box->text();
            // button() returns null for a button the box does not have. The replace question has
            // Yes; the refusal has only Ok, so one handler answers both.
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            (yes ? yes : box->button(QMessageBox::Ok))->click();
        },
        [&](QFileDialog* files) {
            // Typed, as selectFile() leaves a focused name box alone.
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // A failed ASSERT in this lambda leaves the lambda only, not the test.
            ASSERT_NE(name, nullptr);
            // The first call types the locked file and later ones the new name, so a count of 2 at
            // the end shows that the refusal brought the dialog up once more.
            name->setText(dialogsShown++ == 0 ? readOnly : fresh);
            acceptLater(files);
        });

    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path, fresh);
    EXPECT_EQ(dialogsShown, 2);
    // Their order matters: Qt's dialog asks about replacing before it accepts, and the read-only
    // refusal comes only after it has closed with that choice.
    ASSERT_EQ(messages.size(), 2) << messages.join(QLatin1String(" | ")).toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("replace"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[1].contains(QStringLiteral("read-only"))) << messages[1].toStdString();
    // Makes the file writable again before its directory goes out of scope.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST(CommonDialog, QtsDialogSaysANameIsTooLongInsteadOfStayingSilent) {
    test::TempDir dir;
    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::Save;
    request.flags = 34818;
    request.nameFilters = {QStringLiteral("Wave (*.wav)")};
    request.initDir = dir.path();
    request.addFilterExtension = true;
    // 150 characters, 300 bytes: within Qt's own count, past the file system's.
    const QString tooLong = QString(150, QChar(0x0443));
    const QString fine = dir.filePath(QStringLiteral("fine.wav"));

    int dialogsShown = 0;
    QStringList messages;
    const std::optional<FileDialogAnswer> answer = askAsTheUser(
        request,
        [&](QMessageBox* box) {
            messages << box->text();
            box->button(QMessageBox::Ok)->click();
        },
        [&](QFileDialog* files) {
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            // The first tick types the long name and raises the count to 1. Later ticks then do
            // nothing until a message has been noted; without that wait the good name could
            // replace the long one before any complaint, and the test would miss a silent dialog.
            // Once the good name is typed the count is 2 and no branch applies.
            if (dialogsShown == 0 || (dialogsShown == 1 && !messages.isEmpty())) {
                name->setText(dialogsShown++ == 0 ? tooLong : fine);
                acceptLater(files);
            }
        });

    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path, fine);
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1String(" | ")).toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("too long"))) << messages[0].toStdString();
    // Only the first 40 of the 150 characters are compared, so the message is free to shorten the
    // rest of the name.
    EXPECT_TRUE(messages[0].startsWith(tooLong.left(40))) << messages[0].toStdString();

    // The file system's own limit, counted in bytes; an existing file is never refused.
    EXPECT_EQ(QtFileDialogAsker::nameRefusalFor(dir.filePath(QString(255, QLatin1Char('a')))),
              QString());
    EXPECT_NE(QtFileDialogAsker::nameRefusalFor(dir.filePath(QString(256, QLatin1Char('a')))),
              QString());
    EXPECT_EQ(QtFileDialogAsker::nameRefusalFor(dir.path()), QString());
}

TEST(CommonDialog, SaveGivesANameWithoutExtensionTheChosenFiltersOne) {
    ScriptedAsker asker;
    CommonDialog dialog(asker);
    dialog.setFilter(QStringLiteral("All (*.*)|*.*|Wave (*.wav)|*.wav|FLAC (*.flac)|*.flac|"
                                    "Odd|*.tar.gz;*.tgz"));
    dialog.setFilterIndex(2);
    struct Case {
        QString typed;
        int filterIndex; // 0: the user kept the one set
        bool adds;
        QString expected;
    };
    // Filter 3 turns /tmp/speech into /tmp/speech.flac but leaves /tmp/speech.mp3, which already
    // has an extension. The dot in /tmp/v1.2/speech belongs to a directory and does not count as
    // one. Filter 4 starts with *.tar.gz, so nothing is added.
    const Case cases[] = {
        {QStringLiteral("/tmp/speech"), 0, true, QStringLiteral("/tmp/speech.wav")},
        {QStringLiteral("/tmp/speech"), 3, true, QStringLiteral("/tmp/speech.flac")},
        {QStringLiteral("/tmp/speech.mp3"), 3, true, QStringLiteral("/tmp/speech.mp3")},
        {QStringLiteral("/tmp/v1.2/speech"), 3, true, QStringLiteral("/tmp/v1.2/speech.flac")},
        // "All files" and a pattern that is not a plain extension add nothing.
        {QStringLiteral("/tmp/speech"), 1, true, QStringLiteral("/tmp/speech")},
        {QStringLiteral("/tmp/speech"), 4, true, QStringLiteral("/tmp/speech")},
        {QStringLiteral("/tmp/speech"), 3, false, QStringLiteral("/tmp/speech")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + " " + std::to_string(c.filterIndex));
        // ShowSave() leaves the property at the filter the user ended on, so it is set again to
        // keep a case from depending on the one before.
        dialog.setFilterIndex(2);
        dialog.setAddsFilterExtension(c.adds);
        asker.choose(c.typed, c.filterIndex);
        dialog.ShowSave();
        EXPECT_EQ(dialog.FileName(), c.expected);
        // The setting also goes out with the request, so that the asker can check the name that
        // will really be written.
        EXPECT_EQ(asker.requests.back().addFilterExtension, c.adds);
    }
    // Opening takes the name as it is.
    dialog.setAddsFilterExtension(true);
    asker.choose(QStringLiteral("/tmp/speech"), 3);
    dialog.ShowOpen();
    EXPECT_EQ(dialog.FileName(), QStringLiteral("/tmp/speech"));
    // The property is still on, but an Open request does not carry it.
    EXPECT_FALSE(asker.requests.back().addFilterExtension);
}

TEST(CommonDialog, QtsDialogAsksAboutReplacingTheNameWithTheFiltersExtension) {
    test::TempDir dir;
    const QString existing = dir.writeFile(QStringLiteral("speech.flac"), "fLaC");

    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::Save;
    request.flags = 34818;
    request.nameFilters =
        CommonDialog::nameFiltersFrom(QStringLiteral("Wave (*.wav)|*.wav|FLAC (*.flac)|*.flac"));
    request.filterIndex = 1;
    request.initDir = dir.path();
    request.addFilterExtension = true;

    // Plays the user: picks the second type in the list, types a bare name, agrees to replace.
    QStringList messages;
    bool typed = false;
    const std::optional<FileDialogAnswer> answer = askAsTheUser(
        request,
        [&](QMessageBox* box) {
            messages << box->text();
            box->button(QMessageBox::Yes)->click();
        },
        [&](QFileDialog* files) {
            // The timer may call again while the dialog is still open; a second round would press
            // Down and type once more.
            if (typed)
                return;
            typed = true;
            // Found by the object names that Qt gives the widgets inside its own dialog.
            auto* types = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(types, nullptr);
            ASSERT_NE(name, nullptr);
            // A key press counts as the user's choice and makes the combo box emit activated(),
            // which setCurrentIndex() does not. It moves from filter 1 to filter 2, the FLAC one.
            QTest::keyClick(types, Qt::Key_Down);
            name->setText(QStringLiteral("speech"));
            acceptLater(files);
        });

    ASSERT_TRUE(answer.has_value());
    // The user typed only "speech", yet the answer is the existing speech.flac: the extension has
    // to be added before the dialog looks for a file to replace, or no question would come up.
    EXPECT_EQ(answer->path, existing);
    EXPECT_EQ(answer->filterIndex, 2);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("speech.flac"))) << messages[0].toStdString();
}
