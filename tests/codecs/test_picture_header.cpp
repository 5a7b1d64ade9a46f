#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "codecs/image_loader.h"
#include "codecs/picture_header.h"
#include "support/files.h"
#include "support/header_size.h"
#include "support/hostile_files.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

class PictureHeaderTest : public QObject {
    Q_OBJECT
  private slots:
    // Every picture the loader accepts has the size its header says, turned upright, and each
    // that it gives translucent pixels has an alpha channel by its header (the working memory
    // of an output that keeps them counts their encoding from that).
    void agreesWithTheLoaderOnEveryGoodFile() {
        int compared = 0, translucent = 0;
        for (const QString& root :
             {QStringLiteral(LUMORA_FIXTURES "/../bmpsuite/g"),
              QStringLiteral(LUMORA_FIXTURES "/../bmpsuite/q"),
              QStringLiteral(LUMORA_REGRESSIONS "/../corpus"), QStringLiteral(LUMORA_REGRESSIONS),
              QStringLiteral(LUMORA_FIXTURES)}) {
            QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                const LoadedImage loaded = loadImageOrPng(path, AlphaInput::Kept);
                if (!loaded.ok()) continue;
                const std::optional<QSize> size = headerSize(path);
                QVERIFY2(size.has_value(), qPrintable(path));
                if (!loaded.alpha.isNull()) {
                    QVERIFY2(pictureHeader(path)->mayHaveAlpha,
                             qPrintable(path + ": translucent, no alpha by its header"));
                    ++translucent;
                }
                QVERIFY2(*size == loaded.image.size(),
                         qPrintable(QStringLiteral("%1: %2 x %3 from the header, %4 x %5 loaded")
                                        .arg(path)
                                        .arg(size->width())
                                        .arg(size->height())
                                        .arg(loaded.image.width())
                                        .arg(loaded.image.height())));
                ++compared;
            }
        }
        QVERIFY(compared > 40);
        QVERIFY(translucent > 0);
    }

    void readsHeadersWithoutThePixels_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QSize>("size");
        const QByteArray jpeg =
            readAll(QStringLiteral(LUMORA_REGRESSIONS "/../corpus/jpeg/baseline.jpg"));
        const QSize jpegSize =
            loadImage(QStringLiteral(LUMORA_REGRESSIONS "/../corpus/jpeg/baseline.jpg"))
                .image.size();
        // A comment segment of `payload` bytes first: what follows lies where the header's first
        // read of the file (16 KiB) ends, or beyond it.
        const auto afterComment = [](const QByteArray& file, int payload) {
            QByteArray segment = QByteArray::fromHex("fffe");
            char length[2];
            qToBigEndian(quint16(payload + 2), length);
            segment.append(length, 2);
            return file.left(2) + segment + QByteArray(payload, 'c') + file.mid(2);
        };
        const QByteArray turned = withExifOrientation(jpeg, 6, 3, true);
        // clang-format off
        QTest::newRow("bmp too wide for jpeg") << bmpHeaders(40, 66000, 200, 24, 0, 0, 54) << QSize(66000, 200);
        QTest::newRow("bmp top-down")          << bmpHeaders(40, 300, -20, 24, 0, 0, 54)   << QSize(300, 20);
        QTest::newRow("jpeg turned by exif")   << withExifOrientation(jpeg, 6, 3, true)   << jpegSize.transposed();
        QTest::newRow("jpeg upright by exif")  << withExifOrientation(jpeg, 3, 4, false)  << jpegSize;
        QTest::newRow("jpeg cut before frame") << jpeg.left(4)                            << QSize();
        QTest::newRow("exif across 16 KiB")    << afterComment(turned, 16376)             << jpegSize.transposed();
        QTest::newRow("exif past 16 KiB")      << afterComment(turned, 40000)             << jpegSize.transposed();
        QTest::newRow("cut past 16 KiB")       << afterComment(jpeg, 40000).left(40100)   << QSize();
        QTest::newRow("not a picture")         << QByteArray("just words\n")              << QSize();
        QTest::newRow("bmp zero width")        << bmpHeaders(40, 0, 20, 24, 0, 0, 54)     << QSize();
        // clang-format on
    }
    void readsHeadersWithoutThePixels() {
        QFETCH(QByteArray, file);
        QFETCH(QSize, size);
        const std::optional<QSize> read = headerSizeOfBytes(file);
        QCOMPARE(read.value_or(QSize()), size);
    }

    // Like the loader, the header's reader opens only a regular file: a FIFO or a device is
    // refused unopened (a FIFO's writer would see its reader come and go; a device's open may do
    // something). inotify tells of every open of the name, as it happens.
    void opensNothingButARegularFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("device") << "device";
        QTest::newRow("regular file") << "file";
    }
    void opensNothingButARegularFile() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath("picture.bmp");
        if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == "device") {
            // A node of its own for /dev/null's device: no other process opens it meanwhile.
            if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("no device nodes can be made here (not root)");
        }
        if (kind == "file") writeBytes(path, bmpHeaders(40, 300, 20, 24, 0, 0, 54));
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN) >= 0);
        const std::optional<PictureHeader> header = pictureHeader(path);
        char events[4096];
        const bool opened = ::read(watch, events, sizeof events) > 0;
        ::close(watch);
        QCOMPARE(opened, kind == "file");
        QCOMPARE(header.has_value(), kind == "file");
    }
};
LUMORA_REGISTER_TEST(PictureHeaderTest)

#include "test_picture_header.moc"
