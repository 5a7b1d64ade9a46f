/*
 * Checks that saving puts a complete new file at a path or leaves nothing behind. saveNewBmp
 * writes a picture as a 24-bit BMP, while writeNewFile takes a callback that produces the bytes
 * and says by its result whether to keep them. Besides the status, most tests list the folder with
 * hidden entries shown, so a forgotten temporary file would be found.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/bmp_writer.h"
#include "platform/image_loader.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

class BmpWriterTest : public QObject {
    Q_OBJECT
  private slots:
    void writesEveryPixelAt24Bits_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("padded rows") << 5 << 3;
        QTest::newRow("one pixel") << 1 << 1;
        QTest::newRow("wide") << 333 << 2;
    }
    void writesEveryPixelAt24Bits() {
        QFETCH(int, width);
        QFETCH(int, height);
        QTemporaryDir dir;
        const QString path = dir.filePath("out.bmp");
        const QImage picture = noise(width, height);
        QCOMPARE(saveNewBmp(picture, path).status, WriteOutcome::Written);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The headers take 14 + 40 = 54 bytes, and each row is padded to a multiple of four. At
        // width 5 a row has 15 bytes, stored as 16, so three rows make 102 bytes in all.
        QCOMPARE(bytes.size(), 54 + (width * 3 + 3) / 4 * 4 * height);
        QCOMPARE(quint8(bytes[28]), quint8(24));
        const LoadedImage back = loadImage(path);
        QVERIFY2(back.ok(), qPrintable(back.error));
        QCOMPARE(back.image, picture);
    }
    // Killed in the middle of a save, the process leaves nothing in the folder: the file has
    // no name until it is complete.
    void aSaveKilledMidWayLeavesNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath("killed.BMP");
        const pid_t child = fork();
        QVERIFY(child >= 0);
        // The child must not return into the test runner. If the kill failed to happen, _exit
        // would end it without running destructors, so the folder the parent still needs would
        // stay, and the parent would see a normal exit and fail.
        if (child == 0) {
            writeNewFile(path, [](FileWriter& out) {
                const std::vector<char> block(1 << 20, 'x');
                for (int i = 0; i < 8; ++i)
                    out.write(block.data(), block.size());
                // Hands buffered bytes on before the kill, so the process dies with data already
                // written. SIGKILL cannot be caught, so no clean-up code in the child gets to run.
                out.flush();
                ::kill(::getpid(), SIGKILL);
                return true;
            });
            ::_exit(0);
        }
        int status = 0;
        // Waits for the child's end, so the folder is listed only when nothing can write there any
        // more.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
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
        // The second save finds the file made by the first and must report it instead of replacing
        // it.
        QCOMPARE(write().status, WriteOutcome::Exists);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"named.BMP"});
    }

    void neverReplacesAFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("taken.BMP");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file closes at the end of this block, which flushes the text before the save is
            // tried.
            f.write("precious");
        }
        QCOMPARE(saveNewBmp(noise(3, 3), path).status, WriteOutcome::Exists);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("precious"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"taken.BMP"});
    }
    void aDirectoryAtThePathIsNotReplaced() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("sub.BMP"));
        const WriteOutcome outcome = saveNewBmp(noise(3, 3), dir.filePath("sub.BMP"));
        // Either of the other outcomes will do here; what counts is that the directory stays. The
        // listing below takes in files only, so the directory itself does not appear in it.
        QVERIFY(outcome.status != WriteOutcome::Written);
        QVERIFY(QFileInfo(dir.filePath("sub.BMP")).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
    void failureLeavesNoFile() {
        QTemporaryDir dir;
        const WriteOutcome missing = saveNewBmp(noise(3, 3), dir.filePath("no/such/dir/x.BMP"));
        QCOMPARE(missing.status, WriteOutcome::Failed);
        QVERIFY(!missing.error.isEmpty());
        // The callback returns false after writing three bytes, which must discard them and leave
        // no file under the name.
        const WriteOutcome refused = writeNewFile(dir.filePath("x.BMP"), [](FileWriter& out) {
            out.write("abc", 3);
            return false;
        });
        QCOMPARE(refused.status, WriteOutcome::Failed);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
    void newFileHasTheUsualPermissions() {
        QTemporaryDir dir;
        const QString path = dir.filePath("p.BMP");
        QCOMPARE(saveNewBmp(noise(2, 2), path).status, WriteOutcome::Written);
        // The mask can only be read by setting it, so it is changed for a moment and put back at
        // once.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The & 0777 drops the file type bits. With the common mask 022 the expected permissions
        // are 0644.
        QCOMPARE(st.st_mode & 0777, 0666 & ~mask);
    }
};
LUMORA_REGISTER_TEST(BmpWriterTest)

#include "test_bmp_writer.moc"
