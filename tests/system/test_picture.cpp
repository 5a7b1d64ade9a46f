#include <QTest>
#include <climits>
#include <cstring>

#include "support/test_main.h"
#include "system/picture.h"
#include "system/picture_memory.h"

Q_DECLARE_METATYPE(lumora::Picture)

using namespace lumora;

namespace {

int cleanups = 0;
void countCleanup(void*) {
    ++cleanups;
}

Picture numbered(int width, int height, PixelFormat format = PixelFormat::Rgb32) {
    Picture picture(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, Rgb(0xFF000000u | Rgb(y * 1000 + x)));
    return picture;
}

}  // namespace

class PictureTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { cleanups = 0; }

    // A copy is a reference: the same pixels until one of them is written, which then writes
    // into pixels of its own and leaves the other as it was.
    void copiesShareUntilOneWrites() {
        Picture a = numbered(5, 3);
        const Picture b = a;
        QCOMPARE(b.constBits(), a.constBits());
        QVERIFY(!a.isDetached());
        a.setPixel(2, 1, 0xFF123456u);
        QVERIFY(a.constBits() != b.constBits());
        QVERIFY(a.isDetached() && b.isDetached());
        QCOMPARE(a.pixel(2, 1), 0xFF123456u);
        QCOMPARE(b.pixel(2, 1), 0xFF000000u | 1002u);
        QCOMPARE(a.pixel(4, 2), b.pixel(4, 2));
        // A picture held once is written where it is.
        const uchar* before = a.constBits();
        a.scanLine(0)[0] = 7;
        QCOMPARE(a.constBits(), before);
    }

    // Memory handed in is given back once, when the last copy goes.
    void theCleanupRunsWhenTheLastCopyGoes() {
        std::vector<Rgb> pixels(12, 0xFF010203u);
        {
            Picture a(reinterpret_cast<uchar*>(pixels.data()), 4, 3, 16, PixelFormat::Rgb32,
                      countCleanup, nullptr);
            {
                const Picture b = a;
                a = Picture();
                QCOMPARE(cleanups, 0);
                QCOMPARE(b.pixel(3, 2), 0xFF010203u);
            }
            QCOMPARE(cleanups, 1);
        }
        QCOMPARE(cleanups, 1);
        // A picture that cannot be made gives the memory back at once.
        {
            const Picture bad(reinterpret_cast<uchar*>(pixels.data()), 4, 3, 8, PixelFormat::Rgb32,
                              countCleanup, nullptr);
            QVERIFY(bad.isNull());
        }
        QCOMPARE(cleanups, 2);
    }

    // Pixels lent read-only are never written: the first write copies them.
    void readOnlyPixelsAreCopiedBeforeAWrite() {
        const std::vector<Rgb> pixels(6, 0xFF0000FFu);
        Picture view(reinterpret_cast<const uchar*>(pixels.data()), 3, 2, 12, PixelFormat::Rgb32);
        QVERIFY(!view.isDetached());
        QCOMPARE(view.constBits(), reinterpret_cast<const uchar*>(pixels.data()));
        view.setPixel(0, 0, 0xFFFF0000u);
        QCOMPARE(pixels[0], 0xFF0000FFu);
        QCOMPARE(view.pixel(0, 0), 0xFFFF0000u);
        QCOMPARE(view.pixel(2, 1), 0xFF0000FFu);
        QVERIFY(view.isDetached());
    }

    void copyTakesThePartInside() {
        const Picture whole = numbered(10, 8);
        const Picture part = whole.copy(QRect(7, 5, 6, 6));  // runs off the right and bottom
        QCOMPARE(part.size(), QSize(3, 3));
        QCOMPARE(part.pixel(0, 0), whole.pixel(7, 5));
        QCOMPARE(part.pixel(2, 2), whole.pixel(9, 7));
        QVERIFY(whole.copy(QRect(20, 20, 2, 2)).isNull());
        const Picture alpha = numbered(9, 2, PixelFormat::Alpha8);
        QCOMPARE(alpha.copy(1, 1, 3, 1).pixel(2, 0), alpha.pixel(3, 1));
    }

    // Equal: the same size, format and pixels; an opaque picture's top byte does not count.
    void equality_data() {
        QTest::addColumn<Picture>("other");
        QTest::addColumn<bool>("equal");
        const Picture base = numbered(4, 4);
        QTest::newRow("itself") << base << true;
        QTest::newRow("a copy") << base.copy() << true;
        Picture top = base.copy();
        top.setPixel(1, 1, top.pixel(1, 1) & 0x00FFFFFFu);
        QTest::newRow("top byte") << top << true;
        Picture colour = base.copy();
        colour.setPixel(3, 3, colour.pixel(3, 3) ^ 1u);
        QTest::newRow("one colour") << colour << false;
        Picture argb = base.copy();
        argb.reinterpretAsFormat(PixelFormat::Argb32);
        QTest::newRow("another format") << argb << false;
        QTest::newRow("another size") << base.copy(0, 0, 4, 3) << false;
        QTest::newRow("null") << Picture() << false;
    }
    void equality() {
        QFETCH(Picture, other);
        QFETCH(bool, equal);
        QCOMPARE(numbered(4, 4) == other, equal);
        Picture translucent = numbered(4, 4);
        translucent.reinterpretAsFormat(PixelFormat::Argb32);
        Picture alphaChanged = translucent.copy();
        alphaChanged.setPixel(0, 0, alphaChanged.pixel(0, 0) & 0x7FFFFFFFu);
        QVERIFY(translucent != alphaChanged);  // with alpha, the top byte counts
    }

    void formatsAndSizes() {
        QVERIFY(Picture(0, 5).isNull());
        QVERIFY(Picture(5, -1).isNull());
        QVERIFY(Picture(INT_MAX, INT_MAX).isNull());  // more bytes than there are: null, no throw
        const Picture alpha(7, 3, PixelFormat::Alpha8);
        QCOMPARE(alpha.bytesPerLine(), qsizetype(8));  // rows on 4-byte boundaries
        QCOMPARE(Picture(7, 3).bytesPerLine(), qsizetype(28));
        Picture p = numbered(3, 3);
        QVERIFY(!p.reinterpretAsFormat(PixelFormat::Alpha8));
        QVERIFY(p.reinterpretAsFormat(PixelFormat::Argb32));
        QVERIFY(p.hasAlphaChannel());
        QCOMPARE(p.pixel(2, 2), 0xFF000000u | 2002u);  // the same bytes
        p.fill(0x80112233u);
        QCOMPARE(p.pixel(1, 1), 0x80112233u);
        QCOMPARE(p.pixel(3, 0), 0u);  // outside
    }

    // A large picture's mapping goes back to be kept when the picture goes: the next picture
    // of its size is made in the same pages.
    void aLargePicturesMemoryIsKeptForTheNext() {
        const uchar* first = nullptr;
        {
            const Picture a = allocateBitmap(2000, 1500);
            QVERIFY(!a.isNull());
            first = a.constBits();
            const Picture b = allocateBitmap(2000, 1500);  // a is still held: fresh pages
            QVERIFY(b.constBits() != first);
        }
        const Picture c = allocateBitmap(2000, 1500);
        QVERIFY(!c.isNull());
        QVERIFY(c.isDetached());
        // The last one let go (b, then a) is the one kept.
        QCOMPARE(c.constBits(), first);
    }
};
LUMORA_REGISTER_TEST(PictureTest)

#include "test_picture.moc"
