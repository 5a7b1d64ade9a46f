// The JPEG writer's strips: a picture encoded in strips on several threads and joined as restart
// intervals must decode to exactly the pixels of the same picture encoded in one piece, in
// libjpeg-turbo, Qt's reader, Pillow and ImageMagick, with its restart markers in order, its ICC
// profile kept, and the same bytes whatever the thread count.
#include <fcntl.h>
#include <unistd.h>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs stdio's FILE declared first.
#include <jpeglib.h>

#include "codecs/jpeg_decoder.h"
#include "codecs/jpeg_errors.h"
#include "codecs/jpeg_parallel_encoder.h"
#include "codecs/jpeg_writer.h"
#include "support/images.h"
#include "support/pillow.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// Copies the bytes, so the result outlives the writer. For a writer made without a descriptor this
// is the whole file.
QByteArray bytesOf(const FileWriter& out) {
    return QByteArray(out.bytes().data(), qsizetype(out.bytes().size()));
}

QByteArray striped(const Picture& image, int quality, const QByteArray& icc = {}) {
    FileWriter out;
    return writeJpeg(image, quality, {.iccProfile = icc}, out) ? bytesOf(out) : QByteArray();
}

// The one-piece file that the strips are measured against. Like striped(), it gives an empty array
// on failure, so callers check for that before they compare.
QByteArray unstriped(const Picture& image, int quality, const QByteArray& icc = {}) {
    FileWriter out;
    return writeJpegUnstriped(image, quality, {.iccProfile = icc}, out) ? bytesOf(out)
                                                                        : QByteArray();
}

// libjpeg-turbo's own reading, with every warning (a restart marker out of place is one)
// counted.
struct Read {
    // Null when the decode failed, so two failed reads would compare equal; samePixels rules that
    // out first.
    Picture image;
    int warnings = 0;
    // Counted in MCUs, not rows, and 0 when the file sets no interval.
    int restartInterval = 0;
};

bool decodeInto(jpeg_decompress_struct* cinfo, JpegErrors* errors, const QByteArray* file,
                Read* read) {
    // Set before the first libjpeg call, so an error in any of the calls below jumps back here and
    // returns false. The structures belong to the caller and are passed by pointer, so they are
    // still valid after the jump and libjpegRead can release them.
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const uchar*>(file->constData()),
                 static_cast<unsigned long>(file->size()));
    jpeg_read_header(cinfo, TRUE);
    read->restartInterval = int(cinfo->restart_interval);
    // Has to come after jpeg_read_header, which sets the default output colours, and before
    // jpeg_start_decompress, which uses the choice. It makes libjpeg write four bytes a pixel
    // straight into the picture's rows.
    cinfo->out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(cinfo);
    read->image = Picture(int(cinfo->output_width), int(cinfo->output_height), PixelFormat::Rgb32);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = read->image.scanLine(int(cinfo->output_scanline));
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    // Reads on to the end-of-image marker, so trouble after the last row still adds to the
    // warnings.
    jpeg_finish_decompress(cinfo);
    return true;
}

Read libjpegRead(const QByteArray& file) {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors;
    cinfo.err = jpegErrorsFor(errors);
    Read read;
    if (!decodeInto(&cinfo, &errors, &file, &read)) read.image = Picture();
    // Runs after success and failure alike. The warning count lives in errors, not in cinfo, so it
    // can be read afterwards.
    jpeg_destroy_decompress(&cinfo);
    read.warnings = errors.warnings;
    return read;
}

// The restart markers' numbers in the order they stand in the entropy-coded data.
QList<int> restartMarkers(const QByteArray& file) {
    QList<int> numbers;
    // Starts behind the start-of-scan marker, because tables or a colour profile in the headers
    // could hold the same byte pairs. Inside the scan a data byte FF is followed by 00, so FF D0
    // to FF D7 can only be a restart marker.
    const qsizetype scan = file.indexOf("\xFF\xDA");
    for (qsizetype at = scan + 2; at + 1 < file.size(); ++at)
        if (uchar(file[at]) == 0xFF && (uchar(file[at + 1]) & 0xF8) == 0xD0)
            numbers.append(uchar(file[at + 1]) - 0xD0);
    return numbers;
}

// A photograph-like picture: smooth gradients with a little noise, so that every coefficient
// band is used without making the files as large as pure noise would.
Picture picture(int width, int height) {
    Picture image = noise(width, height, 11);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Rgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const Rgb n = row[x];
            // Noise adds up to 31 to a ramp from 0 to 255, and the sum wraps: 255 + 31 = 286
            // becomes 30, which gives some hard edges near the right and bottom sides. std::max
            // keeps a side of one pixel from dividing by zero.
            row[x] = rgbOf((x * 255 / std::max(1, width - 1) + redOf(n) / 8) & 255,
                           (y * 255 / std::max(1, height - 1) + greenOf(n) / 8) & 255,
                           ((x + y) % 256 + blueOf(n) / 8) & 255);
        }
    }
    return image;
}

// A decoder outside the program: the command that prints a file's pixels on its output.
QStringList externalDecoder(const QString& tool, const QString& file) {
    if (tool == "Pillow") {
        const QString python = pythonWithPillow();
        if (python.isEmpty()) return {};
        return {python, "-c",
                "import sys; from PIL import Image; "
                "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())",
                file};
    }
    if (tool == "ImageMagick") {
        const QString convert = QStandardPaths::findExecutable("convert");
        if (convert.isEmpty()) return {};
        return {convert, file, "-depth", "8", "rgb:-"};
    }
    const QString djpeg = QStandardPaths::findExecutable("djpeg");
    if (djpeg.isEmpty()) return {};
    return {djpeg, "-ppm", file};
}

// The command must not be empty. A tool that fails to start, crashes, reports an error or takes
// over a minute gives an empty result.
QByteArray run(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

}  // namespace

// The strip counts and row numbers written into these tests follow from jpegStripRows, so a change
// to its formula means working out the tables and picture sizes again.
class JpegStripsTest : public QObject {
    Q_OBJECT

  private slots:
    void stripRows_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rows");
        // ceil(2^18 / (16 x width)) sixteen-row groups, at most 65535 MCUs of 8 x 8 a strip.
        QTest::newRow("1000 wide") << 1000 << 272;
        // 262144 / (16 x 6000) = 2.73, rounded up to 3 groups, or 48 rows.
        QTest::newRow("6000 wide") << 6000 << 48;
        QTest::newRow("12247 wide") << 12247 << 32;
        QTest::newRow("one pixel") << 1 << 262144;
        QTest::newRow("widest: one group of 16 rows") << 65500 << 16;
    }
    void stripRows() {
        QFETCH(int, width);
        QFETCH(int, rows);
        QCOMPARE(jpegStripRows(width), rows);
        // A JPEG stores the restart interval in 16 bits. Blocks of 8 x 8 give the most MCUs a
        // strip: 272 rows at width 1000 make 34 x 125 = 4250, and one pixel of width makes 32768.
        QVERIFY(qint64(rows / 8) * ((width + 7) / 8) <= 65535);
    }

    void samePixels_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("strips");
        // The strip count is the height over the strip rows, rounded up: 1000 / 272 gives 4.
        QTest::newRow("4:4:4 at quality 95") << 1000 << 1000 << 95 << 4;
        QTest::newRow("4:2:0 at quality 85") << 1000 << 1000 << 85 << 4;
        QTest::newRow("sides not multiples of 16, 4:2:0") << 1001 << 999 << 85 << 4;
        QTest::newRow("sides not multiples of 16, 4:4:4") << 1001 << 999 << 90 << 4;
        QTest::newRow("exactly one strip: one piece") << 1000 << 272 << 90 << 1;
        QTest::newRow("a last strip of one row") << 1000 << 273 << 85 << 2;
        // 3000 / 272 gives 12 strips and so 11 markers, numbered 0 to 7 and then 0 to 2.
        QTest::newRow("more than 8 strips: the numbers wrap") << 1000 << 3000 << 85 << 12;
        QTest::newRow("narrow and tall") << 40 << 20000 << 90 << 4;
        QTest::newRow("widest, 4:4:4: the longest interval") << 65500 << 40 << 95 << 3;
        QTest::newRow("widest, 4:2:0") << 65500 << 40 << 85 << 3;
        QTest::newRow("lowest quality") << 700 << 1500 << 1 << 4;
    }
    void samePixels() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, quality);
        QFETCH(int, strips);
        const Picture image = picture(width, height);
        const QByteArray whole = unstriped(image, quality), parts = striped(image, quality);
        QVERIFY(!whole.isEmpty() && !parts.isEmpty());
        const Read a = libjpegRead(whole), b = libjpegRead(parts);
        QVERIFY(!a.image.isNull() && !b.image.isNull());
        QCOMPARE(b.warnings, 0);
        QCOMPARE(b.image.size(), image.size());
        QVERIFY(a.image == b.image);
        QList<int> expected;
        // Markers stand only between strips, so there is one fewer than strips, and a single strip
        // has none.
        for (int i = 0; i + 1 < strips; ++i)
            expected.append(i % 8);
        QCOMPARE(restartMarkers(parts), expected);
        if (strips == 1) {
            QCOMPARE(parts, whole);
        } else {
            // From quality 90 the MCU is 8 pixels a side, below that 16. At width 1000 the
            // interval is 34 x 125 = 4250 MCUs at quality 95 and 17 x 63 = 1071 at 85.
            const int mcu = quality >= 90 ? 8 : 16;
            QCOMPARE(b.restartInterval, jpegStripRows(width) / mcu * ((width + mcu - 1) / mcu));
        }
        // Qt's reader sees the same pixels in both files.
        QVERIFY(QImage::fromData(parts, "JPEG") == QImage::fromData(whole, "JPEG"));
        // The thread count changes nothing in the file.
        FileWriter one;
        // Encodes one strip as a complete small JPEG of its own; encodeJpegInStrips joins these
        // into one file.
        const auto part = [&](const Picture& strip, bool, FileWriter& to) {
            return writeJpegUnstriped(strip, quality, {}, to);
        };
        QVERIFY(encodeJpegInStrips(image, part, one, 1));
        QCOMPARE(bytesOf(one), parts);
    }

    void iccProfileKeptOnce() {
        const Picture image = picture(600, 2000);
        // 3000 bytes fit into one JPEG segment, so the file should name ICC_PROFILE once. A
        // profile too long for one segment would be split and the count below would no longer
        // hold. The picture makes 5 strips of up to 448 rows.
        QByteArray profile(3000, '\0');
        for (int i = 0; i < profile.size(); ++i)
            profile[i] = char(i * 7);
        const QByteArray file = striped(image, 90, profile);
        QVERIFY(restartMarkers(file).size() > 1);
        const LoadedImage loaded =
            decodeJpeg(reinterpret_cast<const uchar*>(file.constData()), file.size());
        QVERIFY(loaded.error.isEmpty());
        QCOMPARE(loaded.iccProfile, profile);
        QCOMPARE(file.count("ICC_PROFILE"), 1);  // only the first strip's headers are kept
        QVERIFY(libjpegRead(file).image == libjpegRead(unstriped(image, 90, profile)).image);
    }

    void aPictureWithoutColoursIsRefused() {
        // An alpha plane is no picture to encode, in strips or whole.
        Picture alpha(500, 1500, PixelFormat::Alpha8);
        alpha.fill(0x80);
        FileWriter parts, whole;
        QVERIFY(!writeJpeg(alpha, 85, {}, parts));
        QVERIFY(!writeJpegUnstriped(alpha, 85, {}, whole));
        QCOMPARE(parts.error(), EINVAL);
        QCOMPARE(whole.error(), EINVAL);
    }

    void fullDiskFails() {
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fd < 0) QSKIP("no /dev/full here");
        FileWriter out(fd);
        const Picture image = noise(1500, 3000);
        // The writer may hold data back, so the error can appear during the encoding or only at
        // the flush; either counts as the failure.
        QVERIFY(!(writeJpeg(image, 95, {}, out) && out.flush()));
        QCOMPARE(out.error(), ENOSPC);
        ::close(fd);
    }

    void failingStripFailsTheFile() {
        const Picture image = picture(800, 2000);
        FileWriter out;
        const auto part = [&](const Picture& strip, bool, FileWriter& to) {
            // Picks out the third strip, which starts at row 2 x 336 = 672, by the address of its
            // first pixel. This relies on strips pointing into the picture's own memory; with
            // copied strips nothing would fail and the test would.
            if (strip.constBits() == image.constScanLine(jpegStripRows(800) * 2)) {
                to.fail(ENOMEM);
                return false;
            }
            return writeJpegUnstriped(strip, 90, {}, to);
        };
        QVERIFY(!encodeJpegInStrips(image, part, out, 4));
        QCOMPARE(out.error(), ENOMEM);
        // Nothing from the failed strip on reached the file (the strips before it may or may not
        // have been written when the failure stopped the pipeline), and no EOI ends it.
        QVERIFY(!bytesOf(out).endsWith("\xFF\xD9"));
        // At most the first two strips were written, with a single marker between them.
        QVERIFY(restartMarkers(bytesOf(out)).size() <= 1);
    }

    void otherDecoders_data() {
        QTest::addColumn<QString>("tool");
        QTest::newRow("Pillow") << "Pillow";
        QTest::newRow("ImageMagick") << "ImageMagick";
        QTest::newRow("djpeg") << "djpeg";
    }
    void otherDecoders() {
        QFETCH(QString, tool);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // 2999 rows at 272 a strip make 12 strips, so the outside decoders also meet marker
        // numbers that wrap.
        const Picture image = picture(1001, 2999);
        for (const int quality : {85, 95}) {
            const QString whole = dir.filePath("whole.jpg"), parts = dir.filePath("parts.jpg");
            // Both names are used again for the second quality, so the old files go first and
            // cannot be decoded in place of new ones.
            QFile::remove(whole);
            QFile::remove(parts);
            const auto save = [](const QString& path, const QByteArray& bytes) {
                QFile file(path);
                return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
            };
            QVERIFY(save(whole, unstriped(image, quality)) && save(parts, striped(image, quality)));
            const QStringList wholeCommand = externalDecoder(tool, whole);
            if (wholeCommand.isEmpty()) QSKIP(qPrintable(tool + " is not installed"));
            const QByteArray expected = run(wholeCommand);
            // Without this check two failed runs, both empty, would pass as equal. The size is a
            // lower bound because djpeg's output also has a header.
            QVERIFY(expected.size() >= qsizetype(1001) * 2999 * 3);
            QVERIFY(run(externalDecoder(tool, parts)) == expected);
        }
    }
};
LUMORA_REGISTER_TEST(JpegStripsTest)

#include "test_jpeg_parallel_encoder.moc"
