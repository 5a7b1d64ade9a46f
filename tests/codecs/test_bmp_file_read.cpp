// A large BMP of uncompressed rows is read from the file in bands straight into the picture:
// every depth and layout gives the pixels of the in-memory decode of the same bytes, files it
// does not take go to the whole-file decode, and a cancel stops it.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

#include "codecs/bmp_decoder.h"
#include "codecs/image_loader.h"
#include "support/hostile_files.h"
#include "support/test_main.h"
#include "system/file_read.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// Headers, colour table or masks, then rows of made-up bytes (each row padded to 4 bytes).
QByteArray largeBmp(int width, int height, int bpp, int compression, int colours,
                    const QList<quint32>& masks, int headerSize, bool offsetLeavesOutTable) {
    // A count of 0 means the full table for the depth: 8 bits give 256 entries of 4 bytes, 1024 in
    // all, while a count of 200 gives 800. Above 8 bits there is no table.
    const qint64 tableBytes = bpp <= 8 ? 4 * qint64(colours ? colours : 1 << bpp) : 0;
    const qint64 masksBytes = headerSize == 40 ? 4 * masks.size() : 0;
    // With the table left out, an 8-bit file with a 40-byte header claims its pixels start at 54,
    // though the table still lies there and they really start at 1078.
    const quint32 offset =
        quint32(14 + headerSize + (offsetLeavesOutTable ? 0 : tableBytes) + masksBytes);
    QByteArray out = bmpHeaders(quint32(headerSize), width, height, quint16(bpp),
                                quint32(compression), quint32(colours), offset);
    // Masks follow a 40-byte header as separate bytes; a longer header already has room for them
    // at 54, just past its first 40 bytes, so they are written in place and the file does not
    // grow.
    for (int i = 0; i < masks.size(); ++i) {
        if (headerSize == 40)
            put32(out, masks[i]);
        else
            qToLittleEndian(masks[i], out.data() + 54 + 4 * i);
    }
    for (qint64 i = 0; i < tableBytes / 4; ++i)
        put32(out, quint32(i * 0x9E3779B1u) & 0xFFFFFF);
    // Rows round up to whole 32-bit words: 1501 pixels of 24 bits are 4503 bytes and take 4504.
    const qint64 stride = (qint64(width) * bpp + 31) / 32 * 4;
    const qint64 start = out.size();
    out.resize(start + stride * std::abs(height));
    quint32 state = 12345;
    for (qint64 i = start; i < out.size(); ++i) {
        // Unsigned wrap-around is well defined, so the same sizes give the same bytes on every
        // run. The top byte is taken because the low bits of such a generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        out[i] = char(state >> 24);
    }
    return out;
}

}  // namespace

class BmpFileReadTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // Calls share one name, so a new file replaces the last. The QFile closes as it leaves scope,
    // which flushes the bytes before the caller opens the path.
    QString write(const QByteArray& bytes) {
        const QString path = dir_.filePath("large.bmp");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }

  private slots:
    // Rows expected to stream hold at least 4.2 million bytes of pixels, such as 1004 * 4200 =
    // 4216800 for 1 bit; the small one holds 180000. Some widths leave a row's last byte partly
    // used: 8001 one-bit pixels need a single bit of their 1001st byte.
    void theFileGivesTheInMemoryPixels_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");  // negative: top-down
        QTest::addColumn<int>("bpp");
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("colours");
        QTest::addColumn<QList<quint32>>("masks");
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<bool>("offsetLeavesOutTable");
        QTest::addColumn<bool>("fromTheFile");  // false: left to the whole-file decode
        const QList<quint32> none;
        // clang-format off
        QTest::newRow("1 bit")                << 8001 << 4200 << 1  << 0 << 0   << none << 40 << false << true;
        QTest::newRow("4 bits, top-down")     << 2999 << -2800 << 4 << 0 << 0   << none << 40 << false << true;
        QTest::newRow("8 bits, 200 colours")  << 2047 << 2100 << 8  << 0 << 200 << none << 40 << false << true;
        QTest::newRow("8 bits, offset without its table")
                                              << 2047 << 2100 << 8  << 0 << 0   << none << 40 << true  << true;
        QTest::newRow("16 bits 5-5-5")        << 1501 << 1500 << 16 << 0 << 0   << none << 40 << false << true;
        QTest::newRow("16 bits 5-6-5 masks")  << 1501 << -1500 << 16 << 3 << 0
                                              << QList<quint32>{0xF800, 0x07E0, 0x001F} << 40 << false << true;
        QTest::newRow("24 bits")              << 1501 << 1000 << 24 << 0 << 0   << none << 40 << false << true;
        QTest::newRow("24 bits, top-down, 124-byte header")
                                              << 1501 << -1000 << 24 << 0 << 0  << none << 124 << false << true;
        QTest::newRow("32 bits")              << 1100 << 1000 << 32 << 0 << 0   << none << 40 << false << true;
        QTest::newRow("32 bits, 10-bit masks") << 1100 << 1000 << 32 << 3 << 0
                                              << QList<quint32>{0x3FF00000, 0xFFC00, 0x3FF} << 40 << false << true;
        // Large enough, yet its fourth mask gives it alpha, so it is left to the whole-file
        // decode. The 56-byte header ends at 70, right after the four masks at 54 to 69.
        QTest::newRow("32 bits with alpha")   << 1100 << 1000 << 32 << 3 << 0
                                              << QList<quint32>{0xFF0000, 0xFF00, 0xFF, 0xFF000000} << 56 << false << false;
        QTest::newRow("small")                << 300  << 200  << 24 << 0 << 0   << none << 40 << false << false;
        // clang-format on
    }
    void theFileGivesTheInMemoryPixels() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bpp);
        QFETCH(int, compression);
        QFETCH(int, colours);
        QFETCH(QList<quint32>, masks);
        QFETCH(int, headerSize);
        QFETCH(bool, offsetLeavesOutTable);
        QFETCH(bool, fromTheFile);
        const QByteArray bytes = largeBmp(width, height, bpp, compression, colours, masks,
                                          headerSize, offsetLeavesOutTable);
        const LoadedImage inMemory =
            decodeBmp(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
        QVERIFY2(inMemory.ok(), qPrintable(inMemory.error));
        const QString path = write(bytes);
        const std::optional<LoadedImage> streamed = decodeBmpFile(OpenedFile::open(path));
        // No value means the file was declined, not that it failed; loadImage below must still
        // give the same picture for it.
        QCOMPARE(streamed.has_value(), fromTheFile);
        if (streamed) {
            QVERIFY2(streamed->ok(), qPrintable(streamed->error));
            QCOMPARE(streamed->image, inMemory.image);
        }
        const LoadedImage loaded = loadImage(path);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image, inMemory.image);
    }

    // Cut short before the rows end, or its rows cut off by a table the offset left out: the
    // whole-file decode's reasons, as for a small file.
    void aShortFileIsRefusedAsBefore() {
        QByteArray bytes = largeBmp(1501, 1000, 24, 0, 0, {}, 40, false);
        // Only the padding byte of the last stored row goes, 1 of 4504054 in the file, and that is
        // already enough for a refusal.
        bytes.chop(1);
        const QString path = write(bytes);
        QVERIFY(!decodeBmpFile(OpenedFile::open(path)).has_value());
        QCOMPARE(loadImage(path).error, QStringLiteral("truncated: the pixel data ends early"));
    }

    void aCancelStopsTheRead() {
        const QString path = write(largeBmp(1501, 1000, 24, 0, 0, {}, 40, false));
        const std::atomic<bool> cancel{true};
        const std::optional<LoadedImage> streamed = decodeBmpFile(OpenedFile::open(path), &cancel);
        // A cancelled read returns a value carrying an error; an empty optional would instead
        // leave the file to the whole-file decode.
        QVERIFY(streamed.has_value());
        QCOMPARE(streamed->error, QStringLiteral("cancelled"));
    }
};
LUMORA_REGISTER_TEST(BmpFileReadTest)

#include "test_bmp_file_read.moc"
