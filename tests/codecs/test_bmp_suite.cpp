// The public-domain BMP conformance suite: good files decode to their reference renderings,
// questionable ones decode to theirs or are refused as the table says, bad ones are refused or
// decode the same way every time.
#include <QDir>
#include <QFile>
#include <QTest>

#include "codecs/image_loader.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

QString suite(const QString& name) {
    return QStringLiteral(LUMORA_FIXTURES "/../bmpsuite/") + name;
}

// The reference as the program shows it: opaque, transparent parts laid on white.
Picture reference(const QString& name) {
    const QImage png(suite("reference/" + name));
    if (png.isNull()) return {};
    Picture white(png.size(), PixelFormat::Rgb32);
    white.fill(0xFFFFFFFFu);
    const QImage argb = png.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x) {
            const Rgb p = argb.pixel(x, y);
            const int a = alphaOf(p);
            auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            white.setPixel(x, y, rgbOf(mix(redOf(p)), mix(greenOf(p)), mix(blueOf(p))));
        }
    return white;
}

}  // namespace

class BmpSuiteTest : public QObject {
    Q_OBJECT
  private slots:
    // Good files, each with the rendering it must match within 1 (the references round
    // 16-bit channels, and one palette entry of pal8 differs by 1).
    void goodFilesMatchTheirReferences_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("ref");
        // clang-format off
        const QList<std::pair<const char*, const char*>> rows = {
            {"pal1.bmp", "pal1.png"}, {"pal1wb.bmp", "pal1.png"}, {"pal1bg.bmp", "pal1bg.png"},
            {"pal4.bmp", "pal4.png"}, {"pal4rle.bmp", "pal4.png"},
            {"pal8.bmp", "pal8.png"}, {"pal8-0.bmp", "pal8.png"}, {"pal8rle.bmp", "pal8.png"},
            {"pal8w126.bmp", "pal8w126.png"}, {"pal8w125.bmp", "pal8w125.png"},
            {"pal8w124.bmp", "pal8w124.png"}, {"pal8topdown.bmp", "pal8.png"},
            {"pal8nonsquare.bmp", "pal8nonsquare-e.png"}, {"pal8os2.bmp", "pal8.png"},
            {"pal8v4.bmp", "pal8.png"}, {"pal8v5.bmp", "pal8.png"},
            {"rgb16.bmp", "rgb16.png"}, {"rgb16-565.bmp", "rgb16-565.png"},
            {"rgb16-565pal.bmp", "rgb16-565.png"}, {"rgb24.bmp", "rgb24.png"},
            {"rgb24pal.bmp", "rgb24.png"}, {"rgb32.bmp", "rgb24.png"}, {"rgb32bf.bmp", "rgb24.png"},
        };
        // clang-format on
        for (const auto& [file, ref] : rows)
            QTest::newRow(file) << file << ref;
        // Every good file of the suite is in the table.
        QCOMPARE(QDir(suite("g")).entryList({"*.bmp"}).size(), rows.size());
    }
    void goodFilesMatchTheirReferences() {
        QFETCH(QString, file);
        QFETCH(QString, ref);
        const LoadedImage loaded = loadImage(suite("g/" + file));
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        const Picture expected = reference(ref);
        QVERIFY(!expected.isNull());
        const int difference = largestDifference(loaded.image, expected);
        QVERIFY2(difference >= 0 && difference <= 1,
                 qPrintable(QString("differs by %1").arg(difference)));
    }

    // Our choice for each questionable file: its rendering, or a refusal.
    void questionableFilesAsChosen_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("ref");  // empty: refused
        // clang-format off
        const QList<std::pair<const char*, const char*>> rows = {
            {"pal1p1.bmp", "pal1p1.png"},           // one colour; the missing one is black
            {"pal2.bmp", "pal2.png"},               // 2 bits a pixel
            {"pal4rletrns.bmp", "pal4rletrns-0.png"},  // skipped pixels take colour index 0
            {"pal8rletrns.bmp", "pal8rletrns-0.png"},
            {"pal8offs.bmp", "pal8.png"},           // a gap before the pixels: bfOffBits holds
            {"pal8oversizepal.bmp", "pal8.png"},    // 300 colours: the first 256 count
            {"pal8os2sp.bmp", "pal8.png"},          // a short OS/2 table, bounded by bfOffBits
            {"pal8os2v2.bmp", "pal8.png"},
            {"pal8os2v2-16.bmp", "pal8.png"},
            {"rgb16-231.bmp", "rgb16-231.png"},     // scaled, not shifted
            {"rgba16-4444.bmp", "rgba16-4444.png"}, // alpha laid on white
            {"rgb24largepal.bmp", "rgb24.png"},
            {"rgb24prof.bmp", "rgb24.png"},         // the colour profile is ignored
            {"rgb24lprof.bmp", "rgb24.png"},
            {"rgb24jpeg.bmp", ""},                  // a JPEG inside: refused
            {"rgb24png.bmp", ""},                   // a PNG inside: refused
            {"rgb32-111110.bmp", "rgb24.png"},      // 11-11-10 bits
            {"rgb32bf-xbgr.bmp", "rgb24.png"},
            {"rgb32fakealpha.bmp", "rgb24.png"},    // no alpha mask: the fourth byte is padding
            {"rgba32.bmp", "rgba32.png"},           // alpha laid on white
            {"rgba32abf.bmp", "rgba32.png"},
        };
        // clang-format on
        for (const auto& [file, ref] : rows)
            QTest::newRow(file) << file << ref;
        QCOMPARE(QDir(suite("q")).entryList({"*.bmp"}).size(), rows.size());
    }
    void questionableFilesAsChosen() {
        QFETCH(QString, file);
        QFETCH(QString, ref);
        const LoadedImage loaded = loadImage(suite("q/" + file));
        if (ref.isEmpty()) {
            QVERIFY(!loaded.ok());
            QVERIFY(loaded.error.startsWith(QLatin1String("unsupported")));
            return;
        }
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        const int difference = largestDifference(loaded.image, reference(ref));
        QVERIFY2(difference >= 0 && difference <= 1,
                 qPrintable(QString("differs by %1").arg(difference)));
    }

    void badFilesAreRefusedOrDeterministic_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("decodes");
        // clang-format off
        const QList<std::pair<const char*, bool>> rows = {
            {"badbitcount.bmp", false}, {"badbitssize.bmp", true},  // biSizeImage is not needed
            {"baddens1.bmp", true}, {"baddens2.bmp", true},          // the density is not used
            {"badfilesize.bmp", true},                               // nor is bfSize
            {"badheadersize.bmp", false}, {"badpalettesize.bmp", true},  // table bounded
            {"badplanes.bmp", false}, {"badrle.bmp", true},          // runs past the edge: cut
            {"badwidth.bmp", false}, {"pal8badindex.bmp", true},     // missing colours black
            {"reallybig.bmp", false}, {"rletopdown.bmp", false}, {"shortfile.bmp", false},
        };
        // clang-format on
        for (const auto& [file, decodes] : rows)
            QTest::newRow(file) << file << decodes;
        QCOMPARE(QDir(suite("b")).entryList({"*.bmp"}).size(), rows.size());
    }
    void badFilesAreRefusedOrDeterministic() {
        QFETCH(QString, file);
        QFETCH(bool, decodes);
        const LoadedImage first = loadImage(suite("b/" + file));
        const LoadedImage second = loadImage(suite("b/" + file));
        QCOMPARE(first.ok(), decodes);
        if (decodes)
            QCOMPARE(first.image, second.image);
        else
            QVERIFY(!first.error.isEmpty());
    }
};
LUMORA_REGISTER_TEST(BmpSuiteTest)

#include "test_bmp_suite.moc"
