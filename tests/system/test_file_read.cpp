#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <thread>

#include "support/test_main.h"
#include "system/file_read.h"
#include "system/native_path.h"

using namespace lumora;

namespace {

// Byte i is 7i + i / 4093, cut to eight bits. With 7i alone the bytes would repeat every 256, and
// bands of 4 MiB, a multiple of 256, would all look alike, so a band put in the wrong place would
// pass. The second term tells them apart: 1021 bytes into the first band it adds 0, at the same
// place in the second (4195325 / 4093 = 1025) it adds 1 modulo 256.
QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 4093) & 0xFF);
    return bytes;
}

// Truncates first, so a name can be used again for a shorter file without an old tail. A short
// write counts as failure and is not retried. The close stands before ok in the last line, so the
// descriptor is closed even when the write failed.
bool writeBytes(const QByteArray& name, const QByteArray& bytes) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && ok;
}

// Copies the bytes out, taking the length from file.size; an empty file gives an empty array.
QByteArray contentsOf(const FileContents& file) {
    return QByteArray(reinterpret_cast<const char*>(file.bytes.data()), qsizetype(file.size));
}

}  // namespace

// The loader's read: whole files by their names' bytes, regular files only, never a mapping.
class FileReadTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    // Small files are read by the calling thread, large ones in bands side by side: every size
    // around the band's edges comes back byte for byte.
    void readsEveryByte_data() {
        QTest::addColumn<qint64>("size");
        // 4194304 bytes. The last size, 3 * band + 17 = 12582929, has three whole bands and a rest
        // of 17 bytes.
        const qint64 band = 4 << 20;
        for (qint64 size : {qint64(1), qint64(4095), band - 1, band, band + 1, 3 * band + 17})
            QTest::addRow("%lld bytes", size) << size;
    }
    void readsEveryByte() {
        QFETCH(qint64, size);
        const QByteArray bytes = pattern(size);
        const QByteArray name = QFile::encodeName(dir_.filePath("whole.bin"));
        QVERIFY(writeBytes(name, bytes));
        // The limit of 1 GiB lies far above the largest row, so no row can be refused for its
        // size.
        const FileContents file = readWholeFile(pathFromNative(name), qint64(1) << 30);
        QVERIFY2(file.ok(), qPrintable(file.error));
        QCOMPARE(file.size, size);
        QVERIFY(contentsOf(file) == bytes);
    }

    void aNameThatIsNotUtf8IsReadByItsBytes() {
        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the name is built as bytes and
        // reaches the reader through pathFromNative.
        const QByteArray name = QFile::encodeName(dir_.path()) + "/\xff\xfe.bmp";
        QVERIFY(writeBytes(name, "BM.."));
        const FileContents file = readWholeFile(pathFromNative(name), 1 << 20);
        QVERIFY2(file.ok(), qPrintable(file.error));
        QCOMPARE(contentsOf(file), QByteArray("BM.."));
    }

    void emptyFileIsReadAsEmpty() {
        const QByteArray name = QFile::encodeName(dir_.filePath("empty.bin"));
        // Writing no bytes returns 0, which equals the size, so the file is made and the helper
        // reports success.
        QVERIFY(writeBytes(name, {}));
        const FileContents file = readWholeFile(pathFromNative(name), 1 << 20);
        QVERIFY(file.ok());
        QCOMPARE(file.size, 0);
    }

    // Each refused in one line, at once: nothing here may wait (a FIFO without a writer would
    // block an open for reading forever).
    void whatIsNotARegularFileIsRefusedAtOnce_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "missing"
                                 << "missing: no such file";
        QTest::newRow("missing directory") << "under-missing"
                                           << "missing: no such file";
        QTest::newRow("directory") << "directory"
                                   << "unreadable: it is a directory";
        QTest::newRow("fifo") << "fifo"
                              << "unreadable: a FIFO, not a regular file";
        QTest::newRow("device") << "device"
                                << "unreadable: a device, not a regular file";
        QTest::newRow("socket") << "socket"
                                << "unreadable: a socket, not a regular file";
        QTest::newRow("link to a fifo") << "link"
                                        << "unreadable: a FIFO, not a regular file";
        QTest::newRow("too large") << "large"
                                   << "too large: a file of more than 1 MB";
    }
    void whatIsNotARegularFileIsRefusedAtOnce() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString path = dir_.filePath(kind + ".jpg");
        const QByteArray name = QFile::encodeName(path);
        // Stays -1 in the rows without a socket, so that the close after the read is skipped
        // there.
        int listening = -1;
        if (kind == "fifo" || kind == "link") {
            // The FIFO is made under a second name, then either renamed to the asked name or left
            // there as the target of a link. The link row thus expects the error to tell what the
            // link leads to.
            const QByteArray fifo = QFile::encodeName(dir_.filePath(kind + "-fifo"));
            QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
            QCOMPARE(kind == "fifo" ? ::rename(fifo.constData(), name.constData())
                                    : ::symlink(fifo.constData(), name.constData()),
                     0);
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "socket") {
            listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path has a fixed size, and strcpy also writes the closing zero: the name must be
            // strictly shorter than the array.
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::strcpy(address.sun_path, name.constData());
            QCOMPARE(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        } else if (kind == "large") {
            // 1048577 bytes, one more than the limit given to the read below.
            QVERIFY(writeBytes(name, QByteArray((1 << 20) + 1, 'x')));
        }
        // Making a device node takes privileges, so that row asks for /dev/null. The under-missing
        // row asks for a file in a directory that does not exist, and expects the same error as a
        // missing file.
        const QString asked = kind == "device"          ? QStringLiteral("/dev/null")
                              : kind == "under-missing" ? dir_.filePath("no/such.jpg")
                                                        : path;
        const FileContents file = readWholeFile(asked, 1 << 20);
        if (listening >= 0) ::close(listening);
        QCOMPARE(file.error, error);
        // A refused read hands back no buffer, not even a partly filled one.
        QVERIFY(file.bytes.isNull());
    }

    void aSetCancelFlagStopsTheRead() {
        const QByteArray name = QFile::encodeName(dir_.filePath("cancelled.bin"));
        QVERIFY(writeBytes(name, pattern(9 << 20)));
        // Set before the read begins, so the result does not depend on timing. The 9 MiB file is
        // longer than two bands.
        const std::atomic<bool> cancel{true};
        QCOMPARE(readWholeFile(pathFromNative(name), qint64(1) << 30, &cancel).error,
                 QStringLiteral("cancelled"));
    }

    // A file cut short between its open and its read is refused as truncated, never read as
    // whole: in one band or in many, to nothing, in its last band or in its first.
    void aFileCutShortAfterItsOpenIsRefused_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("cut");  // bytes left
        const qint64 band = 4 << 20;
        QTest::newRow("one band, to nothing") << qint64(5000) << qint64(0);
        QTest::newRow("one band, by a byte") << qint64(5000) << qint64(4999);
        QTest::newRow("bands, in the last") << 3 * band + 17 << 3 * band + 1;
        QTest::newRow("bands, in the first") << 3 * band + 17 << band / 2;
    }
    void aFileCutShortAfterItsOpenIsRefused() {
        QFETCH(qint64, size);
        QFETCH(qint64, cut);
        const QByteArray name = QFile::encodeName(dir_.filePath("cut.bin"));
        QVERIFY(writeBytes(name, pattern(size)));
        const OpenedFile opened = OpenedFile::open(pathFromNative(name));
        QVERIFY2(opened.ok(), qPrintable(opened.error()));
        QCOMPARE(opened.size(), size);
        QCOMPARE(::truncate(name.constData(), off_t(cut)), 0);
        const FileContents file = readWholeFile(opened, qint64(1) << 30);
        QCOMPARE(file.error, QStringLiteral("truncated: the file got shorter while it was read"));
        QVERIFY(file.bytes.isNull());
    }

    // A file cut short and written again while it is read, round after round: every read ends
    // with the file's bytes as far as it got or with "truncated", never with a signal (a mapped
    // file that shrinks under its reader ends the process with SIGBUS). What a read racing a
    // writer sees of the bytes is the system's affair; once the writer stops, the file reads
    // whole again.
    void aFileThatShrinksWhileItIsReadIsRefusedOrRead() {
        const QByteArray bytes = pattern(9 << 20);
        const QByteArray name = QFile::encodeName(dir_.filePath("racing.bin"));
        QVERIFY(writeBytes(name, bytes));
        const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (qint64 round = 1; !done; ++round) {
                const qint64 cut = (round * 1'048'573) % bytes.size();
                if (::ftruncate(fd, off_t(cut)) != 0) break;
                if (::pwrite(fd, bytes.constData() + cut, size_t(bytes.size() - cut), off_t(cut)) !=
                    bytes.size() - cut)
                    break;
            }
        });
        int read = 0, refused = 0;
        for (int round = 0; round < 300; ++round) {
            const FileContents file = readWholeFile(pathFromNative(name), qint64(1) << 30);
            if (file.ok()) {
                QVERIFY(file.size <= bytes.size());
                QCOMPARE(file.bytes.isNull(), file.size == 0);
                ++read;
            } else {
                QVERIFY2(file.error == shrankReason() || file.error == changedReason(),
                         qPrintable(file.error));
                ++refused;
            }
        }
        done = true;
        writer.join();
        ::close(fd);
        qInfo("%d read, %d refused as truncated or changed", read, refused);
        const FileContents after = readWholeFile(pathFromNative(name), qint64(1) << 30);
        QVERIFY(after.ok());
        QVERIFY(contentsOf(after) == bytes);
    }

    // Another program saving over the file in place while it is read, the same size, other
    // bytes: each read gives one version whole, or is refused as changed; never a mix of two.
    void aFileRewrittenInPlaceIsReadWholeOrRefused() {
        const QByteArray first = pattern(9 << 20), second = QByteArray(9 << 20, 'x');
        const QByteArray name = QFile::encodeName(dir_.filePath("rewritten.bin"));
        QVERIFY(writeBytes(name, first));
        const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (qint64 round = 0; !done; ++round) {
                const QByteArray& bytes = round % 2 ? first : second;
                if (::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size()) break;
            }
        });
        int whole = 0, refused = 0, torn = 0;
        for (int round = 0; round < 200; ++round) {
            const FileContents file = readWholeFile(pathFromNative(name), qint64(1) << 30);
            if (!file.ok()) {
                refused += file.error == changedReason();
                continue;
            }
            const QByteArray bytes = contentsOf(file);
            (bytes == first || bytes == second ? whole : torn) += 1;
        }
        done = true;
        writer.join();
        ::close(fd);
        qInfo("%d whole, %d refused as changed, %d torn", whole, refused, torn);
        QCOMPARE(torn, 0);
        QVERIFY(refused > 0);
    }
};
LUMORA_REGISTER_TEST(FileReadTest)

#include "test_file_read.moc"
