/*
 * Drives the save command from the menu down to the bytes on disk, and checks what the user is
 * told when it fails. A typical case opens a picture for editing, queues the dialog's answer in
 * the window's platform, triggers the menu item, and then reads the recorded messages, the dialog
 * requests and the directory. The answer has to be queued before the trigger, since the save asks
 * for it while the trigger runs. Two cases go through the real dialog instead, and a timer set
 * beforehand closes it. The helpers list directories, read files back and make writes fail on
 * demand.
 */
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <csignal>

#include "codecs/image_loader.h"
#include "form1_fixture.h"
#include "support/files.h"
#include "support/fuse_card.h"
#include "support/sync_spy.h"
#include "support/test_main.h"
#include "system/native_path.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// A file that cannot be opened reads as empty, so a comparison with the expected bytes also fails
// when the file is gone.
QByteArray contents(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QStringList entries(const QString& dir) {
    // Hidden entries count, so a temporary file left behind by a save shows up. Sorting by name
    // lets listings taken before and after a save be compared directly.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs work with the process's file-size limit lowered: a write past it fails as on a full disk.
template <typename Work>
void withFileSizeLimit(rlim_t bytes, const Work& work) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an
    // error, which is what the save has to handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit goes down. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    rlimit lowered = saved;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
    work();
    // The limit goes back up before the signal's handling is restored, so no write in between can
    // meet the low limit with the default action in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
}

// Runs work with this thread's file-system user nobody where the suite runs as root (as CI does):
// root writes into a read-only directory, as no user does. The other threads keep theirs.
template <typename Work>
void asAnUnprivilegedUser(const Work& work) {
    // Any other user is already bound by the directory's permission bits, so the work runs as it
    // is.
    if (::geteuid() != 0) {
        work();
        return;
    }
    // On Linux, moving the file-system user from 0 to another also takes root's override of
    // permission bits from this thread. Setting it back to 0 returns that override.
    constexpr uid_t kNobody = 65534;  // and its group, nogroup
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    // These calls return the previous id whether or not they succeeded, so their result reports no
    // failure. Passing -1 changes nothing and returns the id now in force, which tells whether the
    // switch took hold.
    const bool dropped =
        int(::setfsuid(uid_t(-1))) == int(kNobody) && int(::setfsgid(gid_t(-1))) == int(kNobody);
    // Still root, the work would write into the read-only directory and test nothing, so it is
    // skipped and the check below fails the case.
    if (dropped) work();
    ::setfsuid(0);
    ::setfsgid(0);
    // Checked once root's ids are back: a failed QVERIFY2 returns at once and would otherwise
    // leave the thread as nobody.
    QVERIFY2(dropped, "could not take the file-system user nobody");
}

}  // namespace

// The class has no fields, so the cases share nothing through it. Qt Test calls a slot ending in
// _data first, then runs the slot of the same name once for each row.
class SaveTest : public QObject {
    Q_OBJECT
  private slots:
    void aNameGetsBmpAddedWhateverItEndsWith_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        // clang-format off
        QTest::newRow("result")     << "result"     << "result.BMP";
        // An ending already typed is kept and another added, even when the two differ only in
        // case.
        QTest::newRow("result.bmp") << "result.bmp" << "result.bmp.BMP";
        QTest::newRow("photo.jpg")  << "photo.jpg"  << "photo.jpg.BMP";
        // clang-format on
    }
    void aNameGetsBmpAddedWhateverItEndsWith() {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        Window w;
        w.openEdit("photo.bmp");
        w.platform->saveAnswers << w.pictures.filePath(typed);
        w.trigger(MenuItem::mnuSaveImage);
        const LoadedImage saved = loadImage(w.pictures.filePath(written));
        QVERIFY2(saved.ok(), qPrintable(saved.error));
        // The expected picture is generated again here, so noise must give the same pixels for the
        // same arguments.
        QCOMPARE(saved.image, noise(640, 480));
        QCOMPARE(w.platform->messages, QStringList{});
    }

    void theDialogIsSetUpFromTheBrowser() {
        Window w;
        w.openEdit("photo.bmp");
        w.platform->saveAnswers << w.pictures.filePath("first") << w.pictures.filePath("second");
        w.trigger(MenuItem::mnuSaveImage);
        w.trigger(MenuItem::mnuSaveImage);
        QCOMPARE(w.platform->saveRequests.size(), 2);
        for (const auto& request : w.platform->saveRequests) {
            QCOMPARE(request.filter, QStringLiteral("BMP ﾌｧｲﾙ"));
            QCOMPARE(request.initialDirectory, QDir::cleanPath(w.pictures.path()));
            // The proposal is the selected file's name without its ending. The first save's
            // answer, "first", must not take its place in the second request.
            QCOMPARE(request.initialFileName, QStringLiteral("photo"));  // again after a save
            QVERIFY(request.overwritePrompt);
        }
        QVERIFY(QFileInfo::exists(w.pictures.filePath("first.BMP")));
        QVERIFY(QFileInfo::exists(w.pictures.filePath("second.BMP")));
    }

    void withoutASelectedFileTheDialogKeepsItsLastName() {
        Window w;
        w.openEdit("photo.bmp");
        // The second answer cancels the dialog: that save is triggered only to record what it
        // proposes.
        w.platform->saveAnswers << w.pictures.filePath("kept") << std::nullopt;
        w.trigger(MenuItem::mnuSaveImage);
        w.trigger(MenuItem::mnuOpen2);
        // The new directory is empty, so moving into it leaves no file selected, while the picture
        // opened before can still be brought back to actual size.
        QDir(w.pictures.path()).mkdir("sub");
        w.form->dir1()->setPath(w.pictures.filePath("sub"));
        w.trigger(MenuItem::mnuReal);
        w.trigger(MenuItem::mnuSaveImage);
        // What is kept is the whole path the dialog returned, without the .BMP that the save added
        // to it.
        QCOMPARE(w.platform->saveRequests.last().initialFileName, w.pictures.filePath("kept"));
    }

    // A photo whose name is not valid UTF-8 opens, and its save lands beside it under the
    // same bytes.
    void aNameThatIsNotUtf8OpensAndSavesBesideIt() {
        Window w;
        const Picture photo = noise(64, 48, 9);
        const QByteArray base = QFile::encodeName(w.pictures.path());
        // The byte E9 is é in Latin-1. In UTF-8 it would have to be followed by continuation
        // bytes, and a dot is none, so the name is invalid.
        writeBmp(pathFromNative(base + "/caf\xe9.bmp"), photo);
        // The photo was written after the window was built, so the directory is read again to list
        // it.
        w.form->Dir1_Change();
        // The list shows the replacement character U+FFFD for the byte it cannot decode, so the
        // file is picked by that name.
        w.openEdit(QStringLiteral("caf\uFFFD.bmp"));
        QCOMPARE(w.form->picture2().drawnImage(), photo);
        w.platform->saveAnswers << std::nullopt;  // whatever the dialog proposes comes back
        w.trigger(MenuItem::mnuSaveImage);
        const QString proposed = w.platform->saveRequests.last().initialFileName;
        // The proposed text must still turn back into the original byte. Had it become U+FFFD for
        // good, the save would land under another name.
        QCOMPARE(nativePath(proposed), QByteArray("caf\xe9"));
        w.platform->saveAnswers << w.form->dir1()->path() + '/' + proposed;
        w.trigger(MenuItem::mnuSaveImage);
        QCOMPARE(w.platform->messages, QStringList{});
        // The photo ends in .bmp and its save in .BMP, which are two names where case counts, so
        // the first save finds its name free.
        const LoadedImage saved = loadImage(pathFromNative(base + "/caf\xe9.BMP"));
        QVERIFY2(saved.ok(), qPrintable(saved.error));
        QCOMPARE(saved.image, photo);
        // Saved again: the name is taken, and the box says so.
        w.platform->saveAnswers << w.form->dir1()->path() + '/' + proposed;
        w.trigger(MenuItem::mnuSaveImage);
        QCOMPARE(w.platform->messages.size(), 1);
    }

    void anExistingFileIsNeverReplaced() {
        Window w;
        w.openEdit("photo.bmp");
        // The file carries the full name while the answer below is only "result", so the save has
        // to look for the name with its ending already added.
        const QString target = w.pictures.filePath("result.BMP");
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("someone's work");
        }
        const QStringList before = entries(w.pictures.path());
        w.platform->saveAnswers << w.pictures.filePath("result");
        w.trigger(MenuItem::mnuSaveImage);
        QCOMPARE(w.platform->messages, QStringList{"Lumora01|" + target + "　は既に存在します"});
        QCOMPARE(contents(target), QByteArray("someone's work"));
        // An equal listing also shows that the refused save left no temporary file.
        QCOMPARE(entries(w.pictures.path()), before);
    }

    // On a camera card (exFAT or FAT through FUSE, which ignore case) a file or a folder under
    // the name in another case is the name taken: the box says so, and the card is as it was.
    // A name not taken is saved.
    void aSaveOntoACameraCard_data() {
        QTest::addColumn<bool>("fat");
        QTest::addColumn<QString>("taken");
        for (const bool fat : {false, true})
            // A folder gets past the check before the write: the write itself refuses.
            for (const char* taken : {"a file", "a folder", "nothing"})
                QTest::addRow("%s, %s", fat ? "FAT" : "exFAT", taken) << fat << QString(taken);
    }
    void aSaveOntoACameraCard() {
        QFETCH(bool, fat);
        QFETCH(QString, taken);
        QTemporaryDir work;
        // Declared after the directory it is given, the card is destroyed before that directory is
        // removed.
        const FuseCard card(work.path(), 64, fat ? CardFormat::Fat : CardFormat::ExFat);
        if (!card.skipReason().isEmpty()) QSKIP(qPrintable("no card: " + card.skipReason()));
        Window w;
        w.openEdit("photo.bmp");
        // This differs from result.BMP in the case of both its name and its ending, so the two
        // clash only where case is ignored.
        const QString theirs = QDir(card.path()).filePath("RESULT.bmp");
        if (taken == "a folder") QVERIFY(QDir().mkdir(theirs));
        if (taken == "a file") writeBytes(theirs, "someone's work");
        const QStringList before = entries(card.path());
        w.platform->saveAnswers << QDir(card.path()).filePath("result");
        w.trigger(MenuItem::mnuSaveImage);
        const QString target = QDir(card.path()).filePath("result.BMP");
        if (taken == "nothing") {
            QCOMPARE(w.platform->messages, QStringList{});
            // The listing holds exactly this one entry: the case is kept as asked, and nothing
            // temporary remains.
            QCOMPARE(entries(card.path()), QStringList{"result.BMP"});
            QCOMPARE(loadImage(target).image, noise(640, 480));
            return;
        }
        QCOMPARE(w.platform->messages, QStringList{"Lumora01|" + target + "　は既に存在します"});
        QCOMPARE(entries(card.path()), before);
        if (taken == "a file") QCOMPARE(contents(theirs), QByteArray("someone's work"));
    }

    // A name that turns out to exist only when the file is written (here a dangling link,
    // which the check before the write cannot see) gets the same box, and stays as it was.
    void aNameTakenWhileWritingGetsTheSameBox() {
        Window w;
        w.openEdit("photo.bmp");
        const QString target = w.pictures.filePath("raced.BMP");
        // An existence check follows the link to a file that is not there and reports nothing, yet
        // the name itself is occupied.
        QVERIFY(QFile::link(w.pictures.filePath("nowhere"), target));
        const QStringList before = entries(w.pictures.path());
        w.platform->saveAnswers << w.pictures.filePath("raced");
        w.trigger(MenuItem::mnuSaveImage);
        QCOMPARE(w.platform->messages, QStringList{"Lumora01|" + target + "　は既に存在します"});
        // The link is checked on its own because QDir leaves broken links out of a listing unless
        // asked for system entries, so the comparison below would not notice its loss.
        QCOMPARE(QFileInfo(target).symLinkTarget(), w.pictures.filePath("nowhere"));
        QCOMPARE(entries(w.pictures.path()), before);
    }

    // The real dialog: its filter shows the description alone, and nothing it remembers is
    // written where the user keeps settings.
    void theRealDialogShowsTheFilterAloneAndKeepsNothing() {
        QTemporaryDir home;
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        // The settings directory is pointed at a path that does not exist yet, so its mere
        // existence afterwards would show that something was written.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
        QString shownFilter;
        bool detailsHidden = false;
        // The call below does not return while the dialog is open, so the timer is set first and
        // fires inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                    detailsHidden = dialog->testOption(QFileDialog::HideNameFilterDetails);
                    // This is the object name Qt gives the filter box in its own dialog; a native
                    // dialog would have no such child.
                    if (auto* types = dialog->findChild<QComboBox*>("fileTypeCombo"))
                        shownFilter = types->currentText();
                    // Rejecting the dialog is what lets saveFileName return.
                    dialog->reject();
                }
        });
        Form1Platform platform;
        const auto chosen = platform.saveFileName(
            nullptr, {QStringLiteral("BMP ﾌｧｲﾙ"), home.path(), QStringLiteral("photo"), true});
        // The environment is restored before the checks, since a failed one leaves the slot at
        // once. A null array means the variable was not set, so it is removed rather than set
        // empty.
        if (config.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", config);
        QVERIFY(!chosen);
        QVERIFY(detailsHidden);
        QCOMPARE(shownFilter, QStringLiteral("BMP ﾌｧｲﾙ"));
        QVERIFY(!QFileInfo::exists(home.filePath("config")));
    }

    // The real dialog, accepted with the name it proposes: a name that is not valid UTF-8
    // comes back byte for byte.
    void theRealDialogGivesBackAName_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("UTF-8") << QByteArray("photo");
        QTest::newRow("Latin-1") << QByteArray("caf\xe9");
    }
    void theRealDialogGivesBackAName() {
        QFETCH(QByteArray, name);
        QTemporaryDir dir;
        QTimer::singleShot(0, [&] {
            // QFileDialog::accept is protected, so it is invoked by name through the meta-object.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
                    QMetaObject::invokeMethod(dialog, "accept");
        });
        Form1Platform platform;
        const auto chosen = platform.saveFileName(
            nullptr, {QStringLiteral("BMP ﾌｧｲﾙ"), dir.path(), pathFromNative(name), true});
        QVERIFY(chosen);
        // The bytes are compared, not the text, and no ending is expected: .BMP is added by the
        // save, not by the dialog.
        QCOMPARE(nativePath(*chosen), QFile::encodeName(dir.path()) + '/' + name);
    }

    void cancelWritesAndShowsNothing() {
        Window w;
        w.openEdit("photo.bmp");
        const QStringList before = entries(w.pictures.path());
        w.platform->saveAnswers << std::nullopt;
        w.trigger(MenuItem::mnuSaveImage);
        QCOMPARE(entries(w.pictures.path()), before);
        QCOMPARE(w.platform->messages, QStringList{});
    }

    void theFileHoldsWhatTheCanvasShows() {
        Window w;
        w.openEdit("photo.bmp");
        markCircle(w.canvas(), 100, 100, 130, 100);
        w.platform->saveAnswers << w.pictures.filePath("outlined");
        w.trigger(MenuItem::mnuSaveImage);
        QCOMPARE(loadImage(w.pictures.filePath("outlined.BMP")).image,
                 w.form->picture2().drawnImage());
        // Guards the comparison above: had no outline been drawn, it would hold without showing
        // that the outline is saved.
        QVERIFY(w.form->picture2().drawnImage() != noise(640, 480));
        w.trigger(MenuItem::mnuLumorablue);
        w.platform->saveAnswers << w.pictures.filePath("effect");
        w.trigger(MenuItem::mnuSaveImage);
        const Picture saved = loadImage(w.pictures.filePath("effect.BMP")).image;
        QCOMPARE(saved, w.form->picture2().picture());  // the result, no outline
        // This is the second point given to markCircle, so a leftover of the outline would be
        // looked for here.
        QCOMPARE(saved.pixel(130, 100), w.form->picture2().picture().pixel(130, 100));
    }

    void failedWritesAreToldAndLeaveNoFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a directory at the target") << "directory";
        QTest::newRow("no such directory") << "missing";
        QTest::newRow("a full disk") << "full";
        QTest::newRow("a read-only directory") << "readonly";
    }
    void failedWritesAreToldAndLeaveNoFile() {
        QFETCH(QString, kind);
        Window w;
        w.openEdit("photo.bmp");
        QString place = w.pictures.path();
        if (kind == "directory") QVERIFY(QDir(place).mkdir("taken.BMP"));
        // The directory is never created, and the unchanged listing further down shows that the
        // save does not create it either.
        if (kind == "missing") place += "/gone";
        if (kind == "readonly") {
            // Readable and searchable by anyone, writable by no one.
            const auto readable = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadOther | QFileDevice::ExeOther;
            // The user nobody must be able to pass through this directory to reach the locked one
            // inside, so others get read and search permission here too.
            QVERIFY(QFile::setPermissions(place, readable | QFileDevice::WriteOwner));
            QVERIFY(QDir(place).mkdir("locked"));
            place += "/locked";
            // Only now is the owner's write permission left out as well, so the refusal also holds
            // when the suite runs as an ordinary user.
            QVERIFY(QFile::setPermissions(place, readable));
        }
        const QStringList before = entries(w.pictures.path());
        const QString target = place + "/taken.BMP";
        w.platform->saveAnswers << place + "/taken";
        if (kind == "full")
            withFileSizeLimit(4096, [&] { w.trigger(MenuItem::mnuSaveImage); });
        else if (kind == "readonly")
            asAnUnprivilegedUser([&] {
                struct stat reached {};  // so the write is refused for the directory's mode alone
                QCOMPARE(::stat(QFile::encodeName(place).constData(), &reached), 0);
                w.trigger(MenuItem::mnuSaveImage);
            });
        else
            w.trigger(MenuItem::mnuSaveImage);
        QCOMPARE(w.platform->messages.size(), 1);
        // A directory of that name is a name that exists: the box says so.
        const QString expected = kind == "directory"
                                     ? "Lumora01|" + target + "　は既に存在します"
                                     : "Lumora01|" + target + "　に保存できませんでした（";
        // Only the start is compared: for a failed write, the reason follows the opening bracket
        // and depends on the case.
        QVERIFY2(w.platform->messages[0].startsWith(expected), qPrintable(w.platform->messages[0]));
        QCOMPARE(entries(w.pictures.path()), before);
        if (kind == "readonly") {
            // The listing above covers only the outer directory, so the locked one is looked into
            // separately.
            QCOMPARE(entries(place), QStringList{});
            QFile::setPermissions(
                place, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // A listing gives names alone, so this makes sure that the directory was not replaced by a
        // file of the same name.
        if (kind == "directory") QVERIFY(QFileInfo(target).isDir());
    }

    // Written, but its directory's sync failed: a power cut may take the name, so the save
    // failed, and the box says why.
    void aSaveWhoseDirectoryCannotBeSyncedIsTold() {
        Window w;
        w.openEdit("photo.bmp");
        const QString place = w.pictures.path();
        const QString target = place + "/unsynced.BMP";
        w.platform->saveAnswers << place + "/unsynced";
        {
            // The spy lives in this block so that it covers the save and is gone before the
            // checks.
            const SyncSpy spy("fsync-directory");
            w.trigger(MenuItem::mnuSaveImage);
        }
        QCOMPARE(w.platform->messages.size(), 1);
        const QString expected =
            "Lumora01|" + target + "　に保存できませんでした（the directory's sync failed";
        QVERIFY2(w.platform->messages[0].startsWith(expected), qPrintable(w.platform->messages[0]));
    }

    void saveRules() {
        // The results match dropping four characters: "photo.jpg" leaves "photo", ".bmp" leaves an
        // empty name, and "a.b" is too short. No value is not the same as an empty name: it means
        // there is nothing to propose.
        QCOMPARE(initialSaveName("photo.jpg"), std::optional<QString>("photo"));
        QCOMPARE(initialSaveName(".bmp"), std::optional<QString>(""));
        QCOMPARE(initialSaveName("a.b"), std::nullopt);
        QCOMPARE(initialSaveName(""), std::nullopt);
        QCOMPARE(saveTargetPath("/d/result.bmp"), QStringLiteral("/d/result.bmp.BMP"));
    }
};
LUMORA_REGISTER_TEST(SaveTest)

#include "test_save.moc"
