// CMYK, YCCK and grey pictures with their ICC profiles come out as sRGB through the profile, and
// the profile goes no further; an RGB picture keeps its profile. Checked against LittleCMS's own
// transform of the same colours.
// jpeglib.h needs stdio's FILE and size_t declared first.
#include <cstdio>

#include <jpeglib.h>
#include <lcms2.h>
#include <QColorSpace>
#include <QFile>
#include <QTest>
#include <vector>

#include "codecs/colour_convert.h"
#include "codecs/image_loader.h"
#include "support/test_main.h"

using namespace lumora;

namespace {

const QString kProfiles = QStringLiteral("/usr/share/color/icc/ghostscript/");

QByteArray profileBytes(const QString& name) {
    QFile file(kProfiles + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A JPEG of one row of pixels, each `components` bytes (grey, RGB, or CMYK as 255 - ink, the way
// Adobe's files store it: libjpeg marks every CMYK and YCCK file with Adobe's segment).
QByteArray jpegOf(const std::vector<uchar>& pixels, int components, J_COLOR_SPACE space,
                  J_COLOR_SPACE stored, const QByteArray& profile) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(pixels.size() / size_t(components));
    cinfo.image_height = 1;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    if (!profile.isEmpty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(profile.constData()),
                               unsigned(profile.size()));
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data());
    jpeg_write_scanlines(&cinfo, &row, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

// What LittleCMS makes of the file's own decoded samples through the profile.
std::vector<QRgb> expected(const QByteArray& profile, cmsUInt32Number format,
                           const std::vector<uchar>& samples, int count) {
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, format, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<uchar> rgb(size_t(count) * 3);
    cmsDoTransform(t, samples.data(), rgb.data(), cmsUInt32Number(count));
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(in);
    std::vector<QRgb> out;
    for (int i = 0; i < count; ++i)
        out.push_back(qRgb(rgb[size_t(3 * i)], rgb[size_t(3 * i + 1)], rgb[size_t(3 * i + 2)]));
    return out;
}

// The samples libjpeg decodes from the file (what the loader starts from), in its own space.
std::vector<uchar> decodedSamples(const QByteArray& jpeg, J_COLOR_SPACE out, int* components) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = out;
    jpeg_start_decompress(&cinfo);
    *components = cinfo.output_components;
    std::vector<uchar> samples(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    JSAMPROW row = samples.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_compress(reinterpret_cast<j_compress_ptr>(&cinfo));
    return samples;
}

int largestChannelDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace

class ColourProfileTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        if (profileBytes("default_cmyk.icc").isEmpty())
            QSKIP("the ICC profiles of Debian's libgs-common are not installed");
    }

    void cmykThroughItsProfile_data() {
        QTest::addColumn<int>("stored");
        QTest::newRow("CMYK") << int(JCS_CMYK);
        QTest::newRow("YCCK") << int(JCS_YCCK);
    }
    void cmykThroughItsProfile() {
        QFETCH(int, stored);
        // Paper, full cyan, full magenta, full yellow, full black, a mixed tone; as 255 - ink.
        std::vector<uchar> ink{0, 0, 0,   0, 255, 0, 0, 0,   0,  255, 0,  0,
                               0, 0, 255, 0, 0,   0, 0, 255, 60, 120, 30, 20};
        for (uchar& v : ink)
            v = uchar(255 - v);
        const QByteArray profile = profileBytes("default_cmyk.icc");
        const QByteArray jpeg = jpegOf(ink, 4, JCS_CMYK, J_COLOR_SPACE(stored), profile);
        const LoadedImage loaded =
            decodeImage(reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size());
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.iccProfile, QByteArray());  // not passed on to RGB pixels
        int components = 0;
        const std::vector<uchar> samples = decodedSamples(jpeg, JCS_CMYK, &components);
        QCOMPARE(components, 4);
        const std::vector<QRgb> want = expected(profile, TYPE_CMYK_8_REV, samples, 6);
        for (int x = 0; x < 6; ++x)
            QVERIFY2(largestChannelDifference(loaded.image.pixel(x, 0), want[size_t(x)]) <= 1,
                     qPrintable(QStringLiteral("pixel %1: %2 against %3")
                                    .arg(x)
                                    .arg(loaded.image.pixel(x, 0), 8, 16)
                                    .arg(want[size_t(x)], 8, 16)));
        // Not the plain formula: full cyan through a press profile is far from (0, 255, 255).
        QVERIFY(largestChannelDifference(loaded.image.pixel(1, 0), qRgb(0, 255, 255)) > 20);
    }

    void greyThroughItsProfile() {
        const std::vector<uchar> grey{0, 64, 128, 192, 255};
        const QByteArray profile = profileBytes("default_gray.icc");
        QVERIFY(!profile.isEmpty());
        const QByteArray jpeg = jpegOf(grey, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, profile);
        const LoadedImage loaded =
            decodeImage(reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size());
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.iccProfile, QByteArray());
        int components = 0;
        const std::vector<uchar> samples = decodedSamples(jpeg, JCS_GRAYSCALE, &components);
        const std::vector<QRgb> want = expected(profile, TYPE_GRAY_8, samples, 5);
        for (int x = 0; x < 5; ++x)
            QVERIFY2(largestChannelDifference(loaded.image.pixel(x, 0), want[size_t(x)]) <= 1,
                     qPrintable(QString::number(x)));
    }

    // A grey picture with alpha (a PNG's grey and alpha) keeps each pixel's alpha through its
    // profile; only the colour changes, as for the same picture opaque.
    void greyKeepsItsAlpha() {
        const QByteArray profile = profileBytes("default_gray.icc");
        QVERIFY(!profile.isEmpty());
        Picture translucent(4, 1, PixelFormat::Rgb32);
        Picture opaque(4, 1, PixelFormat::Rgb32);
        const int greys[] = {0, 90, 160, 255}, alphas[] = {0, 1, 128, 255};
        for (int x = 0; x < 4; ++x) {
            auto* t = reinterpret_cast<QRgb*>(translucent.scanLine(0));
            auto* o = reinterpret_cast<QRgb*>(opaque.scanLine(0));
            t[x] = qRgba(greys[x], greys[x], greys[x], alphas[x]);
            o[x] = qRgba(greys[x], greys[x], greys[x], 255);
        }
        QVERIFY(greyToSrgb(translucent, profile));
        QVERIFY(greyToSrgb(opaque, profile));
        for (int x = 0; x < 4; ++x) {
            const QRgb t = reinterpret_cast<const QRgb*>(translucent.constScanLine(0))[x];
            const QRgb o = reinterpret_cast<const QRgb*>(opaque.constScanLine(0))[x];
            QCOMPARE(qAlpha(t), alphas[x]);
            QCOMPARE(t & 0xFFFFFF, o & 0xFFFFFF);
        }
    }

    // A CMYK picture with an RGB profile (a broken file): the plain formula, and no profile.
    // An RGB picture keeps its profile byte for byte.
    void otherProfiles() {
        const std::vector<uchar> ink{0, 255, 255, 255};  // full cyan, as 255 - ink
        const QByteArray rgbProfile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        const QByteArray wrong = jpegOf(ink, 4, JCS_CMYK, JCS_CMYK, rgbProfile);
        const LoadedImage plain =
            decodeImage(reinterpret_cast<const uchar*>(wrong.constData()), wrong.size());
        QVERIFY(plain.ok());
        QCOMPARE(plain.iccProfile, QByteArray());
        QCOMPARE(plain.image.pixel(0, 0), qRgb(0, 255, 255));
        const std::vector<uchar> rgb{200, 100, 50};
        const QByteArray jpeg = jpegOf(rgb, 3, JCS_RGB, JCS_YCbCr, rgbProfile);
        const LoadedImage kept =
            decodeImage(reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size());
        QCOMPARE(kept.iccProfile, rgbProfile);
    }
};
LUMORA_REGISTER_TEST(ColourProfileTest)

#include "test_colour_profiles.moc"
