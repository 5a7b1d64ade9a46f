#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "support/files.h"
#include "support/fuse_card.h"
#include "support/test_main.h"
#include "system/native_path.h"
#include "system/new_file.h"
#include "system/temporary_owner.h"

using namespace lumora;
using namespace lumora::testing;

Q_DECLARE_METATYPE(lumora::NewFileMode)

namespace {

bool writeTwoBytes(FileWriter& out) {
    return out.write("BM", 2);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

}  // namespace

// The never-replace writer: a file gets its name only when it is complete, and never a name
// that is taken.
class NewFileTest : public QObject {
    Q_OBJECT
  private slots:
    // Killed in the middle of a save, the process leaves nothing in the folder: the file has
    // no name until it is complete.
    void aSaveKilledMidWayLeavesNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath("killed.BMP");
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            writeNewFile(path, [](FileWriter& out) {
                const std::vector<char> block(1 << 20, 'x');
                for (int i = 0; i < 8; ++i)
                    out.write(block.data(), block.size());
                out.flush();
                ::kill(::getpid(), SIGKILL);
                return true;
            });
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A termination in the middle of a save into a hidden temporary (a file system without
    // unnamed files) leaves nothing, when the handler clears the temporaries before it ends
    // the process; SIGHUP and SIGINT alike.
    void aSaveEndedBySignalLeavesNoTemporary_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("SIGTERM, cleared") << int(SIGTERM) << true;
        QTest::newRow("SIGHUP, cleared") << int(SIGHUP) << true;
        QTest::newRow("SIGINT, cleared") << int(SIGINT) << true;
        QTest::newRow("SIGTERM, no handler") << int(SIGTERM) << false;
    }
    void aSaveEndedBySignalLeavesNoTemporary() {
        QFETCH(int, signal);
        QFETCH(bool, cleared);
        QTemporaryDir dir;
        const QString path = dir.filePath("ended.BMP");
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (cleared) {
                struct sigaction action {};
                action.sa_handler = [](int received) {
                    removeLiveTemporaries();
                    ::signal(received, SIG_DFL);
                    ::raise(received);
                };
                ::sigaction(signal, &action, nullptr);
            }
            writeNewFile(
                path,
                [&](FileWriter& out) {
                    out.write("BM", 2);
                    out.flush();
                    (void)!::write(ready[1], "x", 1);
                    for (;;)
                        ::pause();
                    return true;
                },
                NewFileMode::NamedTemporary);
            ::_exit(0);
        }
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), 1);
        const auto entries = [&] {
            return QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        QCOMPARE(entries().size(), 1);  // the hidden temporary, being written
        QVERIFY(entries().first().startsWith(".ended.BMP."));
        QCOMPARE(::kill(child, signal), 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        ::close(ready[1]);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        QCOMPARE(entries().isEmpty(), cleared);
    }

    // Without unnamed files the hidden temporary does the same job and goes away after.
    void theNamedTemporaryStillWorks() {
        QTemporaryDir dir;
        const QString path = dir.filePath("named.BMP");
        const auto write = [&] {
            return writeNewFile(
                path, [](FileWriter& out) { return out.write("BM", 2); },
                NewFileMode::NamedTemporary);
        };
        QCOMPARE(write().status, WriteOutcome::Written);
        QCOMPARE(write().status, WriteOutcome::Exists);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"named.BMP"});
    }

    void aDirectoryAtThePathIsNotReplaced() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("sub.BMP"));
        const WriteOutcome outcome = writeNewFile(dir.filePath("sub.BMP"), writeTwoBytes);
        QVERIFY(outcome.status != WriteOutcome::Written);
        QVERIFY(QFileInfo(dir.filePath("sub.BMP")).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
    void failureLeavesNoFile() {
        QTemporaryDir dir;
        const WriteOutcome missing = writeNewFile(dir.filePath("no/such/dir/x.BMP"), writeTwoBytes);
        QCOMPARE(missing.status, WriteOutcome::Failed);
        QVERIFY(!missing.error.isEmpty());
        const WriteOutcome refused = writeNewFile(dir.filePath("x.BMP"), [](FileWriter& out) {
            out.write("abc", 3);
            return false;
        });
        QCOMPARE(refused.status, WriteOutcome::Failed);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
    // Every way of writing gives the new file a new file's mode: 0666 less the umask.
    void newFileHasTheUsualPermissions_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("mask");
        // clang-format off
        QTest::newRow("unnamed")              << "unnamed"   << 022;
        QTest::newRow("unnamed, 077")         << "unnamed"   << 077;
        QTest::newRow("named temporary")      << "temporary" << 022;
        QTest::newRow("named temporary, 077") << "temporary" << 077;
        QTest::newRow("in a group")           << "group"     << 022;
        QTest::newRow("in a group, 027")      << "group"     << 027;
        QTest::newRow("replacing")            << "replace"   << 002;
        // clang-format on
    }
    void newFileHasTheUsualPermissions() {
        QFETCH(QString, way);
        QFETCH(int, mask);
        QTemporaryDir dir;
        const QString path = dir.filePath("p.BMP");
        const mode_t before = ::umask(mode_t(mask));
        WriteOutcome outcome;
        if (way == "group") {
            std::vector<UnnamedFile> group{writeUnnamedFile(path, writeTwoBytes).file};
            outcome = nameUnnamedFiles(group).front();
        } else if (way == "replace") {
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
            outcome = writeNewFile(path, writeTwoBytes, NewFileMode::Unnamed, IfExists::Replace);
        } else {
            outcome = writeNewFile(
                path, writeTwoBytes,
                way == "temporary" ? NewFileMode::NamedTemporary : NewFileMode::Unnamed);
        }
        ::umask(before);
        QCOMPARE(outcome.status, WriteOutcome::Written);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0666 & ~mask);
    }
    // A name that is not valid UTF-8 is written byte for byte, relative (as typed) or not, in
    // every way of writing, and refused once it exists: caf\xe9 stays caf\xe9, and x\xfe and
    // x\xff are two files.
    void aNameThatIsNotUtf8KeepsItsBytes_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("relative");
        for (const char* way : {"unnamed", "temporary", "group", "replace"}) {
            QTest::addRow("%s, absolute", way) << QString(way) << false;
            QTest::addRow("%s, relative", way) << QString(way) << true;
        }
    }
    void aNameThatIsNotUtf8KeepsItsBytes() {
        QFETCH(QString, way);
        QFETCH(bool, relative);
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path());
        struct WorkingDirectory {
            QByteArray before = QFile::encodeName(QDir::currentPath());
            ~WorkingDirectory() { QCOMPARE(::chdir(before.constData()), 0); }
        } restored;
        if (relative) QCOMPARE(::chdir(base.constData()), 0);
        const QList<QByteArray> names{"caf\xe9.png", "x\xfe.jpg", "x\xff.jpg"};
        const auto write = [&](const QString& path) {
            if (way == "group") {
                std::vector<UnnamedFile> group{writeUnnamedFile(path, writeTwoBytes).file};
                return nameUnnamedFiles(group).front().status;
            }
            return writeNewFile(
                       path, writeTwoBytes,
                       way == "temporary" ? NewFileMode::NamedTemporary : NewFileMode::Unnamed,
                       way == "replace" ? IfExists::Replace : IfExists::Refuse)
                .status;
        };
        for (const QByteArray& name : names) {
            const QString path = pathFromNative(relative ? name : base + "/" + name);
            QCOMPARE(write(path), WriteOutcome::Written);
            QCOMPARE(write(path), way == "replace" ? WriteOutcome::Written : WriteOutcome::Exists);
        }
        // The folder's own bytes (Qt's listing would not show them), and no temporary.
        QList<QByteArray> listed;
        DIR* folder = ::opendir(base.constData());
        QVERIFY(folder);
        while (const dirent* entry = ::readdir(folder))
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                listed << QByteArray(entry->d_name);
        ::closedir(folder);
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed, names);
        for (const QByteArray& name : names)
            QCOMPARE(::unlink((base + "/" + name).constData()), 0);
    }

    // On a camera card (exFAT or FAT through FUSE: no unnamed files, no refusing rename, no hard
    // links, names that ignore case; FAT keeps no file modes) every way of writing writes, a taken
    // name is refused (in any case, and someone else's file is left as it is), a failed write
    // leaves nothing, and no temporary or placeholder stays behind.
    void onACameraCard_data() {
        QTest::addColumn<bool>("fat");
        QTest::addColumn<QString>("way");
        for (const bool fat : {false, true})
            for (const char* way : {"unnamed", "temporary", "group", "replace"})
                QTest::addRow("%s, %s", fat ? "FAT" : "exFAT", way) << fat << QString(way);
    }
    void onACameraCard() {
        QFETCH(bool, fat);
        QFETCH(QString, way);
        QTemporaryDir dir;
        const FuseCard card(dir.path(), 64, fat ? CardFormat::Fat : CardFormat::ExFat);
        if (!card.skipReason().isEmpty()) QSKIP(qPrintable("no card: " + card.skipReason()));
        const auto write = [&](const QString& name, const QByteArray& bytes, bool ok = true) {
            const QString path = QDir(card.path()).filePath(name);
            const auto produce = [&](FileWriter& out) {
                return out.write(bytes.constData(), size_t(bytes.size())) && ok;
            };
            if (way == "group") {
                PreparedFile prepared = writeUnnamedFile(path, produce);
                if (prepared.file.fd < 0) return prepared.outcome.status;
                std::vector<UnnamedFile> group{prepared.file};
                return nameUnnamedFiles(group).front().status;
            }
            return writeNewFile(
                       path, produce,
                       way == "temporary" ? NewFileMode::NamedTemporary : NewFileMode::Unnamed,
                       way == "replace" ? IfExists::Replace : IfExists::Refuse)
                .status;
        };
        const QString card1 = QDir(card.path()).filePath("IMG_0001.BMP");
        QCOMPARE(write("IMG_0001.BMP", "first"), WriteOutcome::Written);
        QCOMPARE(contents(card1), QByteArray("first"));
        const WriteOutcome::Status again =
            way == "replace" ? WriteOutcome::Written : WriteOutcome::Exists;
        QCOMPARE(write("IMG_0001.BMP", "second"), again);
        QCOMPARE(write("img_0001.bmp", "third"), again);  // the same name to this file system
        QCOMPARE(contents(card1), way == "replace" ? QByteArray("third") : QByteArray("first"));
        writeBytes(QDir(card.path()).filePath("theirs.bmp"), "someone else's");
        QCOMPARE(write("theirs.bmp", "ours"), again);
        QCOMPARE(contents(QDir(card.path()).filePath("theirs.bmp")),
                 way == "replace" ? QByteArray("ours") : QByteArray("someone else's"));
        QCOMPARE(write("failed.bmp", "half", false), WriteOutcome::Failed);
        // (A replacing rename gives the file the new name's case.)
        QCOMPARE(
            QDir(card.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{way == "replace" ? "img_0001.bmp" : "IMG_0001.BMP", "theirs.bmp"}));
    }

    // Replacing: the old file stays whole until the new one is complete, a failed write leaves
    // it as it was, and a symbolic link at the name is replaced, not followed.
    void replacing_data() {
        QTest::addColumn<NewFileMode>("mode");
        QTest::newRow("unnamed") << NewFileMode::Unnamed;
        QTest::newRow("named temporary") << NewFileMode::NamedTemporary;
    }
    void replacing() {
        QFETCH(NewFileMode, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath("r.BMP");
        const auto write = [&](const QByteArray& bytes, bool ok = true) {
            return writeNewFile(
                path,
                [&](FileWriter& out) {
                    return out.write(bytes.constData(), size_t(bytes.size())) && ok;
                },
                mode, IfExists::Replace);
        };
        QCOMPARE(write("first").status, WriteOutcome::Written);
        QCOMPARE(write("second").status, WriteOutcome::Written);
        QCOMPARE(contents(path), QByteArray("second"));
        QCOMPARE(write("half", false).status, WriteOutcome::Failed);
        QCOMPARE(contents(path), QByteArray("second"));
        // A link to a file elsewhere: the link goes, the file it named stays as it was.
        const QString elsewhere = dir.filePath("elsewhere.txt");
        QVERIFY(QFile(elsewhere).open(QIODevice::WriteOnly));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(elsewhere, path));
        QCOMPARE(write("third").status, WriteOutcome::Written);
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(contents(path), QByteArray("third"));
        QCOMPARE(contents(elsewhere), QByteArray());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"elsewhere.txt", "r.BMP"}));
        // A directory is not replaced.
        QVERIFY(QDir(dir.path()).mkdir("sub.BMP"));
        QVERIFY(
            writeNewFile(dir.filePath("sub.BMP"), writeTwoBytes, mode, IfExists::Replace).status !=
            WriteOutcome::Written);
        QVERIFY(QFileInfo(dir.filePath("sub.BMP")).isDir());
    }

    // Ended by SIGINT, SIGTERM or SIGHUP in the middle of a write through the hidden
    // temporary, a program whose handler calls removeLiveTemporaries leaves nothing behind.
    // A later replacing write into the directory removes the hidden names that runs killed
    // there left, and only those: a file marked by a process that has ended, for the very
    // output its name is for; not one of a live process, nor one without a mark, nor one whose
    // mark names another output.
    void aHiddenNameLeftByAnEndedRunIsRemoved() {
        QTemporaryDir dir;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        const std::string ended = ownerStamp(child);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QVERIFY(!ended.empty());
        const std::string live = ownerStamp(::getpid());
        const auto hidden = [&](const char* name, const std::string& mark) {
            const QString path = dir.filePath(name);
            writeBytes(path, "a killed run's whole output");
            return mark.empty() || ::setxattr(nativePath(path).constData(), kOwnerAttribute,
                                              mark.data(), mark.size(), 0) == 0;
        };
        if (!hidden(".a.bmp.Ab12Cd", ended + " a.bmp"))
            QSKIP("this file system keeps no extended attributes");
        QVERIFY(hidden(".b.bmp.Ef34Gh", live + " b.bmp"));
        QVERIFY(hidden(".c.bmp.Ij56Kl", ""));
        QVERIFY(hidden(".d.bmp.Mn78Op", ended + " other.bmp"));
        const WriteOutcome written = writeNewFile(dir.filePath("new.bmp"), writeTwoBytes,
                                                  NewFileMode::Unnamed, IfExists::Replace);
        QCOMPARE(written.status, WriteOutcome::Written);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({".b.bmp.Ef34Gh", ".c.bmp.Ij56Kl", ".d.bmp.Mn78Op", "new.bmp"}));
        // The output it replaced with carries no mark.
        char mark[512];
        QCOMPARE(::getxattr(nativePath(dir.filePath("new.bmp")).constData(), kOwnerAttribute, mark,
                            sizeof mark),
                 ssize_t(-1));
    }

    // Whose a mark is: this host's runs alone are judged, another boot's have ended, and in this
    // boot a process has ended when none runs with its id or another does.
    void whenAMarksProcessHasEnded_data() {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("ended");
        const QString mine = "host boot-1 42 1000";
        QTest::newRow("running") << mine << mine << false;
        QTest::newRow("gone") << mine << "" << true;
        QTest::newRow("its id another's") << mine << "host boot-1 42 2000" << true;
        QTest::newRow("another boot") << "host boot-0 42 1000"
                                      << "" << true;
        QTest::newRow("another host") << "other boot-1 42 1000"
                                      << "" << false;
        QTest::newRow("no stamp") << "host boot-1 forty-two 1000"
                                  << "" << false;
        QTest::newRow("words after it") << "host boot-1 42 1000 more"
                                        << "" << false;
    }
    void whenAMarksProcessHasEnded() {
        QFETCH(QString, stamp);
        QFETCH(QString, current);
        QFETCH(bool, ended);
        QCOMPARE(ownerHasEnded(stamp.toStdString(), "host", "boot-1", current.toStdString()),
                 ended);
    }

    void aSignalRemovesTheHiddenTemporary_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aSignalRemovesTheHiddenTemporary() {
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString path = dir.filePath("signalled.BMP");
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const auto end = [](int number) {
                removeLiveTemporaries();
                ::signal(number, SIG_DFL);
                ::raise(number);
            };
            ::signal(signal, end);
            writeNewFile(
                path,
                [signal](FileWriter& out) {
                    const std::vector<char> block(1 << 20, 'x');
                    out.write(block.data(), block.size());
                    out.flush();
                    ::kill(::getpid(), signal);
                    return true;
                },
                NewFileMode::NamedTemporary);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The bytes reach the file as written, whatever the sizes of the writes: past the small
    // first buffer, past the full one, blocks larger than either after buffered bytes.
    void writesOfAnySizeKeepTheirOrder_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("one byte") << QList<int>{1};
        QTest::newRow("small writes past both buffers") << QList<int>(40000, 37);
        QTest::newRow("the first buffer exactly, then one byte") << QList<int>{65536, 1};
        QTest::newRow("a block over the first buffer after a few bytes") << QList<int>{3, 70000, 5};
        QTest::newRow("a block over the full buffer after a few bytes")
            << QList<int>{100, 1500000, 7, 65535, 2};
    }
    void writesOfAnySizeKeepTheirOrder() {
        QFETCH(QList<int>, sizes);
        QTemporaryDir dir;
        QByteArray expected;
        for (const int size : sizes) {
            QByteArray piece(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                piece[i] = char((expected.size() + i) * 7 + (expected.size() + i) / 251);
            expected += piece;
        }
        const WriteOutcome outcome = writeNewFile(dir.filePath("out.bin"), [&](FileWriter& out) {
            qsizetype at = 0;
            for (const int size : sizes) {
                if (!out.write(expected.constData() + at, size_t(size))) return false;
                at += size;
            }
            return true;
        });
        QCOMPARE(outcome.status, WriteOutcome::Written);
        QVERIFY(contents(dir.filePath("out.bin")) == expected);
    }

    // Files written unnamed and named as a group: none has a name before the group is named,
    // each then has its bytes; a taken name is refused for that file alone, or replaced with
    // Replace.
    void aGroupIsNamedTogether() {
        QTemporaryDir dir;
        QVERIFY(QFile(dir.filePath("taken.BMP")).open(QIODevice::WriteOnly));
        QVERIFY(QFile(dir.filePath("replaced.BMP")).open(QIODevice::WriteOnly));
        const QStringList names{"a.BMP", "taken.BMP", "b.BMP", "replaced.BMP"};
        std::vector<UnnamedFile> group;
        for (const QString& name : names) {
            const QByteArray bytes = name.toUtf8();
            PreparedFile prepared = writeUnnamedFile(
                dir.filePath(name),
                [&](FileWriter& out) { return out.write(bytes.constData(), size_t(bytes.size())); },
                name == "replaced.BMP" ? IfExists::Replace : IfExists::Refuse);
            QVERIFY(prepared.file.fd >= 0);  // this file system has unnamed files
            group.push_back(prepared.file);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"replaced.BMP", "taken.BMP"}));
        const std::vector<WriteOutcome> outcomes = nameUnnamedFiles(group);
        QCOMPARE(outcomes.size(), size_t(4));
        QCOMPARE(outcomes[0].status, WriteOutcome::Written);
        QCOMPARE(outcomes[1].status, WriteOutcome::Exists);
        QCOMPARE(outcomes[2].status, WriteOutcome::Written);
        QCOMPARE(outcomes[3].status, WriteOutcome::Written);
        QCOMPARE(contents(dir.filePath("a.BMP")), QByteArray("a.BMP"));
        QCOMPARE(contents(dir.filePath("taken.BMP")), QByteArray());
        QCOMPARE(contents(dir.filePath("replaced.BMP")), QByteArray("replaced.BMP"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"a.BMP", "b.BMP", "replaced.BMP", "taken.BMP"}));
        for (const UnnamedFile& file : group)
            QCOMPARE(file.fd, -1);  // closed
    }
};
LUMORA_REGISTER_TEST(NewFileTest)

#include "test_new_file.moc"
