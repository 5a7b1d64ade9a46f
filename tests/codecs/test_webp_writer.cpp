// The WebP writer from a picture handed over (its rows turned into the encoder's YUV in their
// own memory) against the one from a picture kept (libwebp's own import): the same file.
#include <webp/decode.h>
#include <QTest>
#include <cstdio>
#include <functional>

#include "codecs/webp_writer.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

QByteArray written(const std::function<bool(FileWriter&)>& write) {
    QByteArray bytes;
    FILE* file = std::tmpfile();
    {
        FileWriter out(fileno(file));
        if (!write(out) || !out.flush()) {
            std::fclose(file);
            return {};
        }
    }
    std::rewind(file);
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return bytes;
}

enum class Alpha { None, Opaque, Translucent, LowerHalf };

// Noise, with alpha as asked: none (Rgb32), all opaque, varied everywhere, or varied only in
// the rows from 70 on (past the first band the writer converts).
Picture picture(QSize size, Alpha alpha) {
    Picture image = noise(size.width(), size.height(), quint32(size.width() * 31 + size.height()));
    if (alpha == Alpha::None) return image;
    image.reinterpretAsFormat(PixelFormat::Argb32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool varied =
                alpha == Alpha::Translucent || (alpha == Alpha::LowerHalf && y >= 70);
            const Rgb a = varied ? Rgb((x * 37 + y * 11) % 256) : 255;
            image.setPixel(x, y, (image.pixel(x, y) & 0xFFFFFFu) | a << 24);
        }
    return image;
}

}  // namespace

Q_DECLARE_METATYPE(Alpha)

class WebpWriterTest : public QObject {
    Q_OBJECT
  private slots:
    // Sizes odd and even, one row or column, across the bands of 64 rows; lossy and lossless.
    void aPictureHandedOverWritesTheSameFile_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<Alpha>("alpha");
        QTest::addColumn<bool>("lossless");
        const QSize sizes[] = {{1, 1}, {2, 1},  {1, 2},    {7, 1},
                               {3, 3}, {17, 9}, {64, 130}, {33, 129}};
        for (const QSize size : sizes)
            for (const Alpha alpha : {Alpha::None, Alpha::Opaque, Alpha::Translucent})
                QTest::addRow("%dx%d alpha %d", size.width(), size.height(), int(alpha))
                    << size << alpha << false;
        QTest::newRow("alpha below the first band") << QSize(50, 141) << Alpha::LowerHalf << false;
        QTest::newRow("lossless") << QSize(33, 129) << Alpha::Translucent << true;
    }
    void aPictureHandedOverWritesTheSameFile() {
        QFETCH(QSize, size);
        QFETCH(Alpha, alpha);
        QFETCH(bool, lossless);
        const Picture image = picture(size, alpha);
        const QByteArray kept =
            written([&](FileWriter& out) { return writeWebp(image, 80, lossless, {}, out); });
        QVERIFY(!kept.isEmpty());
        Picture handed = image.copy();
        QVERIFY(handed.isDetached());
        const QByteArray fromHanded = written(
            [&](FileWriter& out) { return writeWebp(std::move(handed), 80, lossless, {}, out); });
        QVERIFY(handed.isNull());
        QCOMPARE(fromHanded, kept);
        // A picture handed over while another copy shares it is read, not written.
        Picture shared = image;
        const QByteArray fromShared = written(
            [&](FileWriter& out) { return writeWebp(std::move(shared), 80, lossless, {}, out); });
        QCOMPARE(fromShared, kept);
        QCOMPARE(image, picture(size, alpha));
        int width = 0, height = 0;
        QVERIFY(WebPGetInfo(reinterpret_cast<const uint8_t*>(kept.constData()), size_t(kept.size()),
                            &width, &height));
        QCOMPARE(QSize(width, height), size);
    }

    // libwebp's low-memory mode codes the picture otherwise (bytes of its own), with the same
    // in-place planes from a picture handed over as from libwebp's import; lossless is the same
    // either way (the mode does not help it).
    void theLowMemoryMode_data() {
        QTest::addColumn<Alpha>("alpha");
        QTest::addColumn<bool>("lossless");
        QTest::newRow("opaque") << Alpha::None << false;
        QTest::newRow("translucent") << Alpha::Translucent << false;
        QTest::newRow("lossless") << Alpha::Translucent << true;
    }
    void theLowMemoryMode() {
        QFETCH(Alpha, alpha);
        QFETCH(bool, lossless);
        const Picture image = picture(QSize(64, 130), alpha);
        const auto lowFrom = [&](auto&& source) {
            return written([&](FileWriter& out) {
                return writeWebp(std::forward<decltype(source)>(source), 80, lossless, {}, out,
                                 WebpMemory::Low);
            });
        };
        const QByteArray kept = lowFrom(image);
        QVERIFY(!kept.isEmpty());
        QCOMPARE(lowFrom(image.copy()), kept);
        const QByteArray usual =
            written([&](FileWriter& out) { return writeWebp(image, 80, lossless, {}, out); });
        QCOMPARE(kept == usual, lossless);
        int width = 0, height = 0;
        QVERIFY(WebPGetInfo(reinterpret_cast<const uint8_t*>(kept.constData()), size_t(kept.size()),
                            &width, &height));
        QCOMPARE(QSize(width, height), QSize(64, 130));
    }

    // In the low-memory mode libwebp guesses the size of the prediction modes (a partition of
    // at most 512 KB) from a first pass; on noise of 24 megapixels it guesses short and the
    // partition overflows. The picture is written all the same, the modes cut to fit.
    void noiseOf24MegapixelsInTheLowMemoryMode() {
        Picture image = noise(6000, 4000, 24);
        const QByteArray bytes = written([&](FileWriter& out) {
            return writeWebp(std::move(image), 90, false, {}, out, WebpMemory::Low);
        });
        int width = 0, height = 0;
        QVERIFY(WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.constData()),
                            size_t(bytes.size()), &width, &height));
        QCOMPARE(QSize(width, height), QSize(6000, 4000));
    }
};

LUMORA_REGISTER_TEST(WebpWriterTest)

#include "test_webp_writer.moc"
