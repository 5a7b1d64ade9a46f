#include <sys/wait.h>
#include <unistd.h>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cerrno>
#include <cstring>

#include "codecs/bmp_writer.h"
#include "codecs/image_loader.h"
#include "support/address_space.h"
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
        const Picture picture = noise(width, height);
        QCOMPARE(saveNewBmp(picture, path).status, WriteOutcome::Written);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.size(), 54 + (width * 3 + 3) / 4 * 4 * height);
        QCOMPARE(quint8(bytes[28]), quint8(24));
        const LoadedImage back = loadImage(path);
        QVERIFY2(back.ok(), qPrintable(back.error));
        QCOMPARE(back.image, picture);
    }
    // A profile goes into a BITMAPV5HEADER, embedded before the pixels; readers that know only
    // the older headers still find the pixels where bfOffBits says.
    void aProfileIsEmbeddedInAV5Header() {
        const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        const Picture picture = noise(5, 3);
        FileWriter out;
        QVERIFY(writeBmp(picture, out, QSizeF(300, 300), profile));
        const QByteArray bytes(out.bytes().data(), qsizetype(out.bytes().size()));
        const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
        QCOMPARE(u32(14), 124u);                                // BITMAPV5HEADER
        QCOMPARE(u32(14 + 56), 0x4D424544u);                    // 'MBED'
        QCOMPARE(u32(14 + 24), quint32(qRound(300 / 0.0254)));  // per metre
        const quint32 at = 14 + u32(14 + 112);                  // from the info header's start
        QCOMPARE(bytes.mid(at, u32(14 + 116)), profile);
        QCOMPARE(u32(10), quint32(14 + 124 + (profile.size() + 3) / 4 * 4));
        QCOMPARE(u32(2), quint32(bytes.size()));
        const LoadedImage back =
            decodeImage(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
        QVERIFY2(back.ok(), qPrintable(back.error));
        QCOMPARE(back.image, picture);
        QCOMPARE(toPicture(QImage::fromData(bytes, "BMP").convertToFormat(QImage::Format_RGB32)),
                 picture);
    }
    // A resolution the header cannot hold (a TIFF may state any) is written as its most, and a
    // tiny one as its least.
    void aResolutionIsHeldToTheHeadersRange() {
        const Picture picture = noise(5, 3);
        FileWriter out;
        QVERIFY(writeBmp(picture, out, QSizeF(1.26e8, 1e-3)));
        const QByteArray bytes(out.bytes().data(), qsizetype(out.bytes().size()));
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 38), 1000000000);
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 42), 1);
    }
    void neverReplacesAFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("taken.BMP");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious");
        }
        QCOMPARE(saveNewBmp(noise(3, 3), path).status, WriteOutcome::Exists);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("precious"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"taken.BMP"});
    }
    // A translucent picture is written as it is, its colours without its alpha: no opaque
    // copy of it is made, so the save fits an address space with no room for one. In a child
    // process, so that the lowered limit stays there.
    void aTranslucentPictureIsSavedWithoutACopy() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer needs an address space no limit leaves it");
#endif
        QTemporaryDir dir;
        const QString path = dir.filePath("big.bmp");
        Picture translucent = filled(8000, 8000, rgbaOf(10, 20, 30, 128));
        QVERIFY(translucent.reinterpretAsFormat(PixelFormat::Argb32));
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            limitAddressSpace(16 << 20);  // room for the bands, not for a 256 MB copy
            ::_exit(saveNewBmp(translucent, path).status == WriteOutcome::Written ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), "the child was killed");
        QCOMPARE(WEXITSTATUS(status), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), 54 + qint64(8000) * 8000 * 3);
        QVERIFY(file.seek(54));
        QCOMPARE(file.read(3), QByteArray("\x1e\x14\x0a"));  // blue, green, red
    }
};
LUMORA_REGISTER_TEST(BmpWriterTest)

#include "test_bmp_writer.moc"
