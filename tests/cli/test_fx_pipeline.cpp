// lumora-fx's engine in the process: pictures streamed in strips give the whole-picture
// path's files byte for byte, and the batch pipeline's bounds.
#include <fcntl.h>
#include <png.h>
#include <sys/inotify.h>
#include <tiffio.h>
#include <unistd.h>
#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "cli/fx_metadata.h"
#include "cli/fx_run.h"
#include "cli/fx_stream.h"
#include "codecs/bmp_writer.h"
#include "codecs/exif_block.h"
#include "codecs/image_loader.h"
#include "codecs/jpeg_writer.h"
#include "codecs/png_writer.h"
#include "codecs/tiff_writer.h"
#include "support/files.h"
#include "support/images.h"
#include "support/jpeg_files.h"
#include "support/png_chunks.h"
#include "support/test_main.h"
#include "support/tiff_files.h"
#include "system/worker_pool.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// A smooth picture with some texture: what a camera gives, rather than noise, which no coder
// likes.
Picture photoLike(int width, int height) {
    // The picture depends on nothing but its size, so two calls with the same sides give the same
    // pixels. The tests lean on this: input() keeps a file by name while its picture is made anew
    // on each call.
    Picture image(width, height, PixelFormat::Rgb32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<Rgb*>(image.scanLine(y));
        // The mask makes a channel wrap rather than clamp. At x = 1002 of a width of 1003 the ramp
        // gives 254, and where y % 7 is 6 the texture adds 6: 260 & 255 = 4, so a few near-black
        // reds sit in the brightest edge.
        for (int x = 0; x < width; ++x)
            row[x] = rgbOf((x * 255 / width + (x * y) % 7) & 255, (y * 255 / height) & 255,
                           ((x + y) * 3 + (x ^ y) % 11) & 255);
    }
    return image;
}

// A JPEG from libjpeg itself in one piece, without restart markers (progressive or not).
QByteArray libjpegFile(const Picture& image, bool progressive, bool grey = false) {
    // The JpegMaking argument in the last line picks the support library's overload, so the
    // function does not call itself. The defaults of that struct that are not set here are left as
    // they are.
    JpegMaking making;
    making.restartRows = 0;
    making.progressive = progressive;
    making.grey = grey;
    return libjpegFile(image, making);
}

// A progressive file with a second JFIF segment between its first two scans, stating 300 dpi
// where the first states none.
QByteArray secondJfifBetweenScans(const QByteArray& progressive) {
    // 0xFFDA starts a scan. Within the coded data a 0xFF is followed by a stuffed zero, so the
    // search from first + 2 runs over the first scan's data without a false match and stops at the
    // next scan's own marker.
    const qsizetype first = progressive.indexOf("\xFF\xDA");
    const qsizetype second = progressive.indexOf("\xFF\xDA", first + 2);
    // A file with fewer than two scans, such as a baseline one with all its components
    // interleaved, has no place between scans and gives an empty array.
    if (first < 0 || second < 0) return {};
    const QByteArray app0 = QByteArray::fromHex("ffe000104a46494600010101012c012c0000");
    // The segment goes directly before the second scan's marker, after any tables written for that
    // scan. The bytes on either side stay as they were, so the picture's coded data is untouched.
    return progressive.left(second) + app0 + progressive.mid(second);
}

// Encodes into a FileWriter without a descriptor, which collects the file in memory. The bytes are
// copied out because the writer ends with this function. A failed write gives an empty array, as
// in the other makers below.
QByteArray ourJpeg(const Picture& image, int quality) {
    FileWriter bytes;
    if (!writeJpeg(image, quality, {}, bytes)) return {};
    return QByteArray(bytes.bytes().data(), qsizetype(bytes.bytes().size()));
}

// The bottom-up file comes straight from writeBmp(). The top-down one is cut from those same
// bytes, so the two differ in the sign of the height and the order of the rows and in nothing
// else.
QByteArray bmpFile(const Picture& image, bool topDown) {
    FileWriter bytes;
    if (!writeBmp(image, bytes)) return {};
    QByteArray file(bytes.bytes().data(), qsizetype(bytes.bytes().size()));
    if (!topDown) return file;
    // The same rows stored from the top, the height negative.
    const qint64 stride = bmpStride(image.width());
    // 54 bytes are the 14 of the file header and the 40 of the info header. The height lies at
    // offset 22 of the file, and the pixel rows follow the headers at once.
    QByteArray flipped = file.left(54);
    qToLittleEndian(qint32(-image.height()), flipped.data() + 22);
    // The last stored row is the top of the picture, so it is copied first. With 23 rows the first
    // piece is taken at 54 + stride * 22 and the last at 54. Whole strides are copied, so the
    // padding at a row's end goes along.
    for (int y = image.height() - 1; y >= 0; --y)
        flipped += file.mid(54 + stride * y, stride);
    return flipped;
}

QByteArray ourTiff(const Picture& image) {
    FileWriter bytes;
    if (!writeTiff(image, bytes)) return {};
    return QByteArray(bytes.bytes().data(), qsizetype(bytes.bytes().size()));
}

QByteArray ourPng(const Picture& image) {
    FileWriter bytes;
    if (!writePng(image, {}, bytes)) return {};
    return QByteArray(bytes.bytes().data(), qsizetype(bytes.bytes().size()));
}

// How a PNG from libpng stores the picture: its colour type, depth, interlace.
struct PngMaking {
    // The callers fill this struct by position, as in {PNG_COLOR_TYPE_RGB, 8, true}, so the order
    // of the three fields matters. Fields left out take the defaults given here.
    int colourType = PNG_COLOR_TYPE_RGB;  // RGB, RGBA (a translucent diagonal band) or grey
    int depth = 8;                        // 8 or 16
    bool interlaced = false;
};

// The picture as libpng writes it.
QByteArray libpngFile(const Picture& image, const PngMaking& making) {
    // No error handler is given, so libpng's own is used: it prints its message and jumps to the
    // place set by setjmp() below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    QByteArray file;
    // A missing info struct is tested first, so png_jmpbuf() is not reached with a null png. An
    // error in a later libpng call comes back to this line with setjmp() not zero, and the caller
    // gets an empty array rather than half a file.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    // libpng is given the address of the array as its I/O pointer and hands each piece of output
    // to the callback, which appends it. This must be set before png_write_info(), the first call
    // here that puts out bytes.
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, size_t size) {
            static_cast<QByteArray*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<const char*>(data), qsizetype(size));
        },
        nullptr);
    const int w = image.width(), h = image.height();
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), making.depth, making.colourType,
                 making.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The count must agree with the colour type given to png_set_IHDR(), since libpng works out
    // from that type how many bytes to read from each row.
    const int channels = making.colourType == PNG_COLOR_TYPE_RGBA  ? 4
                         : making.colourType == PNG_COLOR_TYPE_RGB ? 3
                                                                   : 1;
    const int bytes = making.depth / 8;
    // The rows are all made before the writing starts because png_write_image() wants a pointer to
    // each of them, and for an interlaced file it goes through them once per pass. No row is
    // resized after its address is taken, so the pointers hold.
    std::vector<std::vector<png_byte>> rows(size_t(h),
                                            std::vector<png_byte>(size_t(w) * channels * bytes));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const Rgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // The fourth value is the alpha, used for RGBA alone. Of each 200 diagonals 40 are
            // translucent: at x = 10, y = 5 the sum 15 is below 40 and the alpha is 70; at x =
            // 100, y = 0 it is 255, opaque.
            const int values[4] = {redOf(in[x]), greenOf(in[x]), blueOf(in[x]),
                                   (x + y) % 200 < 40 ? (x * 7) % 256 : 255};
            for (int c = 0; c < channels; ++c) {
                // Grey is mixed from red and green with weights 3 and 5. They add up to 8, so the
                // result stays within 0 to 255: both at 255 give 2040 / 8 = 255.
                const int v = channels == 1 ? (values[0] * 3 + values[1] * 5) / 8 : values[c];
                png_byte* at = &rows[size_t(y)][(size_t(x) * channels + c) * bytes];
                // PNG stores 16-bit samples with the high byte first, so the 8-bit value goes here
                // and the low byte after it. The value 6 becomes 0x06DE, or 1758: dropping the low
                // byte gives 6, while scaling by 257 and rounding gives 7. A decoder that reduces
                // the depth in two different ways would show it.
                at[0] = png_byte(v);
                if (bytes == 2) at[1] = png_byte((v * 37) & 255);  // low bits that round
            }
        }
        pointers.push_back(rows[size_t(y)].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    // Frees both structs on the path that succeeds; the error path above has its own call. The
    // array is complete by now, as png_write_end() has put out the closing chunk.
    png_destroy_write_struct(&png, &info);
    return file;
}

// Turns a test row's text into options. The effects keep the order in which they are named.
// Skipping empty parts matters for rows without effects: an empty string would otherwise split
// into one empty name and be looked up as an effect.
FxOptions optionsFor(const QString& circle, const QString& effects) {
    FxOptions options;
    options.circle = parseCircle(circle);
    for (const QString& name : effects.split(',', Qt::SkipEmptyParts))
        options.effects.push_back(findEffectByTransformName(name.toStdString()));
    return options;
}

// The file the whole-picture path writes for this input.
QByteArray wholeFile(const QString& path, const FxOptions& options, OutputFormat format) {
    // Takes the steps one after another on a complete picture: decode, effects, metadata, encode.
    // streamedFile() sets up its format and metadata from the options in the same way, so a
    // difference between the two files comes from the strip path itself. An empty array means that
    // the decode or the write failed, and the callers check for it before they compare.
    const LoadedImage loaded = loadImageOrPng(path);
    if (!loaded.ok()) return {};
    const Picture result = applyEffects(loaded.image, options);
    OutputSettings settings = options.settings;
    settings.format = format;
    // The metadata must be fitted to the format being written, not to the input's, as many rows
    // change from one format to another. It is set before writePicture(), which takes it from the
    // settings.
    settings.metadata =
        metadataForOutput(loaded.metadata(), result.size(), format, options.metadata).metadata;
    FileWriter bytes;
    if (!writePicture(result, settings, bytes)) return {};
    return QByteArray(bytes.bytes().data(), qsizetype(bytes.bytes().size()));
}

struct Streamed {
    // Stays false when the file gives no strip source or when that source cannot feed the wanted
    // format. The result and the bytes are then untouched defaults and say nothing about the
    // picture.
    bool opened = false;
    StreamResult result;
    QByteArray bytes;
};

// Runs the strip path by itself, without the fallback to the whole decode that processPicture()
// has, so that a test can see whether a picture was opened for strips and how the streaming ended.
Streamed streamedFile(const QString& path, const FxOptions& options, OutputFormat format,
                      int threads) {
    Streamed streamed;
    std::unique_ptr<StripSource> source = openStripSource(path);
    // Two separate refusals: a file that cannot be read in strips at all, and one whose strips do
    // not suit this output format. The second is why the same progressive JPEG streams to JPEG but
    // not to BMP.
    if (!source || !streamsTo(*source, format)) return streamed;
    streamed.opened = true;
    const QSize size = source->size();
    Selection selection;
    // A circle may be given in percent, so it can be turned into pixels once the picture's size is
    // known. The options must hold a parsed circle here, since the value is taken without a test.
    const FxPixelCircle circle = resolveCircle(*options.circle, size);
    selection.X1 = float(circle.x);
    selection.Y1 = float(circle.y);
    selection.rl = float(circle.radius);
    const StripEffects effects(size, selection, options.effects);
    OutputSettings settings = options.settings;
    settings.format = format;
    // wholeFile() passes the size of its finished picture. Here there is none to ask, so the size
    // stated by the source stands for it.
    settings.metadata =
        metadataForOutput(source->metadata, size, format, options.metadata).metadata;
    FileWriter bytes;
    streamed.result = streamPicture(*source, effects, settings, bytes, threads);
    // The bytes are copied out whether the streaming succeeded or not. After a failure they may be
    // the beginning of a file, so result.ok has to be looked at first.
    streamed.bytes = QByteArray(bytes.bytes().data(), qsizetype(bytes.bytes().size()));
    return streamed;
}

}  // namespace

// The test functions share one temporary directory, and with it the files that fixture() and
// input() have already made. Files under shared names are therefore not changed in place: a test
// that needs a damaged one works on a copy of the bytes and saves it under its own name.
class FxPipelineTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // The circle is in percent so that one set of options serves the batch test's twelve pictures,
    // whose sizes all differ.
    FxOptions litOptions() const {
        FxOptions options;
        options.circle = parseCircle(QStringLiteral("50%,50%,30%"));
        options.effects = {findEffectByTransformName("LitNormal"),
                           findEffectByTransformName("TintRed")};
        return options;
    }

    // Writes the file the first time a name is used and afterwards returns the same path without
    // looking at the bytes. A name must therefore stand for one content throughout the class: a
    // second test reusing it with other bytes would silently get the first test's file.
    QString fixture(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        if (!QFileInfo::exists(path)) writeBytes(path, bytes);
        return path;
    }

    // The inputs by name: each kind of file that streams, one strip and many, odd sides.
    QString input(const QString& name) {
        // Both pictures are made on each call, even when the file already exists, and which one is
        // used depends on the name.
        const Picture big = photoLike(1003, 1201);  // 5 JPEG strips, 5 BMP strips, odd sides
        const Picture small = photoLike(37, 23);
        if (name == "our-jpeg") return fixture(name + ".jpg", ourJpeg(big, 90));
        // This file differs from our-jpeg in the quality alone. The rows that call it 4:2:0 rest
        // on the chroma sampling writeJpeg() uses at quality 75.
        if (name == "our-jpeg-420") return fixture(name + ".jpg", ourJpeg(big, 75));
        if (name == "one-piece-jpeg") return fixture(name + ".jpg", libjpegFile(big, false));
        if (name == "progressive-jpeg") return fixture(name + ".jpg", libjpegFile(big, true));
        if (name == "second-jfif")
            return fixture(name + ".jpg", secondJfifBetweenScans(libjpegFile(big, true)));
        // The first true makes the file progressive, the second grey, so this input covers both at
        // once.
        if (name == "grey-jpeg") return fixture(name + ".jpg", libjpegFile(big, true, true));
        if (name == "small-jpeg") return fixture(name + ".jpg", libjpegFile(small, false));
        if (name == "bmp") return fixture(name + ".bmp", bmpFile(big, false));
        if (name == "top-down-bmp") return fixture(name + ".bmp", bmpFile(big, true));
        if (name == "small-bmp") return fixture(name + ".bmp", bmpFile(small, false));
        if (name == "our-tiff") return fixture(name + ".tif", ourTiff(big));
        if (name == "small-tiff") return fixture(name + ".tif", ourTiff(small));
        // libtiffFile() writes to a path itself rather than giving back bytes, so these two cannot
        // go through fixture() and repeat its test for an existing file here.
        if (name == "lzw-tiff" || name == "tiled-tiff") {
            const QString path = dir_.filePath(name + ".tif");
            if (!QFileInfo::exists(path))
                libtiffFile(big, path,
                            name == "lzw-tiff" ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE,
                            name == "lzw-tiff" ? 0 : 64);
            return path;
        }
        if (name == "our-png") return fixture(name + ".png", ourPng(big));
        if (name == "small-png") return fixture(name + ".png", ourPng(small));
        if (name == "rgba-png")
            return fixture(name + ".png", libpngFile(big, {PNG_COLOR_TYPE_RGBA}));
        if (name == "grey16-png")
            return fixture(name + ".png", libpngFile(big, {PNG_COLOR_TYPE_GRAY, 16}));
        if (name == "rgb16-png")
            return fixture(name + ".png", libpngFile(big, {PNG_COLOR_TYPE_RGB, 16}));
        if (name.startsWith("suite:")) return QStringLiteral(LUMORA_BMPSUITE "/") + name.mid(6);
        return {};
    }

  private slots:
    // Qt Test calls this after each test function and each data row, also after one that failed. A
    // thread count set by a batch test thus does not reach the next test.
    void cleanup() { setThreadCount(0); }

    // Every kind of input that streams, into JPEG and BMP, with every effect, circles on, off
    // and around the picture, on one thread and several: the very bytes of the whole path.
    void streamedIsTheWholePathsFile_data() {
        // An empty circle marks a row whose input must not be offered as strips for that format;
        // the other rows must stream and match. The format travels as an int and is cast back in
        // the test.
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("circle");
        QTest::addColumn<QString>("effects");
        QTest::addColumn<int>("threads");
        const int jpg = int(OutputFormat::Jpeg), bmp = int(OutputFormat::Bmp),
                  png = int(OutputFormat::Png), tif = int(OutputFormat::Tiff);
        // CutCircle is not in this list, so the rows named "all effects" run without it. Other
        // rows name it explicitly.
        const QString all = "LitNormal,LitRed,LitBlue,LitGreen,TintRed,TintBlue,TintIris";
        QTest::newRow("our jpeg to jpeg, all effects, 7 threads")
            << "our-jpeg" << jpg << "50%,50%,30%" << all << 7;
        QTest::newRow("one-piece jpeg to bmp, cut into rows, 4 threads")
            << "one-piece-jpeg" << bmp << "30%,60%,35%"
            << "TintRed,LitGreen" << 4;
        QTest::newRow("progressive jpeg to bmp is not streamed") << "progressive-jpeg" << bmp << ""
                                                                 << "" << 1;
        QTest::newRow("restart intervals to bmp, 5 threads") << "our-jpeg" << bmp << "30%,60%,35%"
                                                             << "TintRed,LitGreen" << 5;
        QTest::newRow("4:2:0 restart intervals to bmp, 2 threads")
            << "our-jpeg-420" << bmp << "50%,50%,50%"
            << "CutCircle" << 2;
        // The picture is 1201 rows high and the circle reaches down to 1190 + 300 = 1490, so the
        // bottom edge cuts through it. Its upper part begins at row 890, which leaves the rows
        // above wholly outside.
        QTest::newRow("4:2:0 jpeg, cut circle at the bottom edge, 2 threads")
            << "our-jpeg-420" << jpg << "500,1190,300"
            << "CutCircle,TintRed" << 2;
        QTest::newRow("one-piece jpeg, tints, 1 thread") << "one-piece-jpeg" << jpg << "10%,80%,45%"
                                                         << "TintBlue,TintIris" << 1;
        QTest::newRow("progressive jpeg, 3 threads") << "progressive-jpeg" << jpg << "40%,20%,25%"
                                                     << "LitGreen,TintRed" << 3;
        QTest::newRow("a second JFIF segment between the scans")
            << "second-jfif" << jpg << "40%,20%,25%"
            << "TintRed" << 3;
        // The circle ends at -400 on both axes and so touches no pixel. An effect is still asked
        // for, which separates this from the rows that name none.
        QTest::newRow("grey jpeg, off the picture") << "grey-jpeg" << jpg << "-500,-500,100"
                                                    << "TintRed" << 4;
        QTest::newRow("small jpeg, one strip") << "small-jpeg" << jpg << "18,11,9"
                                               << "LitRed,TintBlue" << 4;
        QTest::newRow("bmp to bmp, all effects, 7 threads")
            << "bmp" << bmp << "50%,50%,30%" << all << 7;
        QTest::newRow("bmp to bmp, empty selection, 2 threads") << "bmp" << bmp << "0,0,0"
                                                                << "LitNormal,TintIris" << 2;
        QTest::newRow("bmp to bmp, no effect, 3 threads") << "bmp" << bmp << "0,0,0"
                                                          << "" << 3;
        // With its centre at 900,5 and a radius of 400 the circle is cut by the top edge and by
        // the right one too, as 1300 lies beyond the width of 1003.
        QTest::newRow("bmp to jpeg, circle at the top edge") << "bmp" << jpg << "900,5,400"
                                                             << "CutCircle,TintBlue" << 5;
        QTest::newRow("top-down bmp to bmp") << "top-down-bmp" << bmp << "30%,70%,50%"
                                             << "TintRed,LitBlue" << 6;
        QTest::newRow("top-down bmp to jpeg") << "top-down-bmp" << jpg << "30%,70%,50%"
                                              << "TintIris" << 1;
        // In a picture of 37 by 23 this circle passes the left, top and bottom edges, with its
        // rightmost point at x = 35, just short of the last column.
        QTest::newRow("small bmp to bmp") << "small-bmp" << bmp << "5,5,30"
                                          << "TintRed" << 4;
        QTest::newRow("our tiff to jpeg, all effects, 7 threads")
            << "our-tiff" << jpg << "50%,50%,30%" << all << 7;
        QTest::newRow("lzw tiff to jpeg, 3 threads") << "lzw-tiff" << jpg << "30%,60%,35%"
                                                     << "TintRed,LitGreen" << 3;
        QTest::newRow("tiled tiff to jpeg, 1 thread") << "tiled-tiff" << jpg << "900,5,400"
                                                      << "CutCircle,TintBlue" << 1;
        QTest::newRow("small tiff to jpeg, one strip") << "small-tiff" << jpg << "18,11,9"
                                                       << "LitRed" << 4;
        // A BMP is stored from the bottom up, so its writer wants the last rows first. This TIFF
        // can serve them in that order; the tiled one in the next row of the table is expected to
        // be turned down.
        QTest::newRow("lzw tiff to bmp, read in any order, 6 threads")
            << "lzw-tiff" << bmp << "30%,60%,35%"
            << "TintRed,LitGreen" << 6;
        QTest::newRow("tiled tiff to bmp is not streamed") << "tiled-tiff" << bmp << ""
                                                           << "" << 1;
        QTest::newRow("restart intervals to png, 5 threads") << "our-jpeg" << png << "30%,60%,35%"
                                                             << "TintRed,LitGreen" << 5;
        QTest::newRow("progressive jpeg to png, from the top, 3 threads")
            << "progressive-jpeg" << png << "40%,20%,25%"
            << "CutCircle,LitBlue" << 3;
        QTest::newRow("one-piece jpeg to png, 1 thread") << "one-piece-jpeg" << png << "10%,80%,45%"
                                                         << "TintIris" << 1;
        QTest::newRow("bmp to png, all effects, 7 threads")
            << "bmp" << png << "50%,50%,30%" << all << 7;
        QTest::newRow("small bmp to png, one strip") << "small-bmp" << png << "5,5,30"
                                                     << "LitRed" << 2;
        QTest::newRow("png to png, all effects, 7 threads")
            << "our-png" << png << "50%,50%,30%" << all << 7;
        QTest::newRow("png to png, 1 thread") << "our-png" << png << "30%,60%,35%"
                                              << "TintRed,LitGreen" << 1;
        QTest::newRow("png to jpeg, 4 threads") << "our-png" << jpg << "40%,20%,25%"
                                                << "CutCircle,TintIris" << 4;
        QTest::newRow("png to bmp is not streamed") << "our-png" << bmp << ""
                                                    << "" << 1;
        QTest::newRow("png to tiff, 3 threads") << "our-png" << tif << "60%,30%,45%"
                                                << "LitGreen,TintRed" << 3;
        // Translucency counts against some outputs and not others: the same file is refused for
        // TIFF here and for PNG below, yet streams to JPEG, where it is laid on white.
        QTest::newRow("translucent png to tiff is not streamed") << "rgba-png" << tif << ""
                                                                 << "" << 1;
        QTest::newRow("small png to png, one strip") << "small-png" << png << "18,11,9"
                                                     << "LitRed" << 3;
        QTest::newRow("translucent png to jpeg, laid on white")
            << "rgba-png" << jpg << "50%,50%,30%"
            << "TintBlue" << 5;
        QTest::newRow("translucent png to png is not streamed") << "rgba-png" << png << ""
                                                                << "" << 1;
        QTest::newRow("16-bit grey png to png, 2 threads") << "grey16-png" << png << "60%,50%,40%"
                                                           << "LitBlue" << 2;
        QTest::newRow("16-bit png to jpeg, 6 threads") << "rgb16-png" << jpg << "60%,50%,40%"
                                                       << "TintRed" << 6;
        QTest::newRow("lzw tiff to png, 4 threads") << "lzw-tiff" << png << "30%,60%,35%"
                                                    << "TintRed,LitGreen" << 4;
        QTest::newRow("restart intervals to tiff, 5 threads") << "our-jpeg" << tif << "30%,60%,35%"
                                                              << "TintRed,LitGreen" << 5;
        QTest::newRow("progressive jpeg to tiff, 3 threads")
            << "progressive-jpeg" << tif << "40%,20%,25%"
            << "LitGreen" << 3;
        QTest::newRow("bmp to tiff, all effects, 7 threads")
            << "bmp" << tif << "50%,50%,30%" << all << 7;
        QTest::newRow("our tiff to tiff, 2 threads") << "our-tiff" << tif << "900,5,400"
                                                     << "CutCircle,TintBlue" << 2;
        QTest::newRow("lzw tiff to tiff, 1 thread") << "lzw-tiff" << tif << "10%,80%,45%"
                                                    << "TintIris" << 1;
        QTest::newRow("tiled tiff to tiff, no effect, 4 threads") << "tiled-tiff" << tif << "0,0,0"
                                                                  << "" << 4;
        QTest::newRow("small tiff to tiff, one strip") << "small-tiff" << tif << "18,11,9"
                                                       << "LitRed" << 3;
    }
    void streamedIsTheWholePathsFile() {
        QFETCH(QString, input);
        QFETCH(int, format);
        QFETCH(QString, circle);
        QFETCH(QString, effects);
        QFETCH(int, threads);
        // The local variable made by QFETCH hides the method of the same name, hence the this->.
        const QString path = this->input(input);
        QVERIFY(!path.isEmpty());
        // The marker for "not streamed" is no circle that could be parsed, so a circle of radius 0
        // takes its place and the options are complete in either case.
        const FxOptions options = optionsFor(circle.isEmpty() ? "0,0,0" : circle, effects);
        const Streamed streamed = streamedFile(path, options, OutputFormat(format), threads);
        // A progressive JPEG gives its rows from the top, a BMP is written from the bottom.
        if (circle.isEmpty()) {
            QVERIFY(!streamed.opened);
            return;
        }
        QVERIFY(streamed.opened);
        QVERIFY2(streamed.result.ok, qPrintable(streamed.result.error));
        const QByteArray whole = wholeFile(path, options, OutputFormat(format));
        QVERIFY(!whole.isEmpty());
        // The sizes are compared first because QCOMPARE prints both numbers when they differ. The
        // comparison of the bytes after it says no more than equal or not.
        QCOMPARE(streamed.bytes.size(), whole.size());
        QVERIFY(streamed.bytes == whole);
    }

    // Pictures that need the whole are not offered as strips: turned by their EXIF, CMYK, a
    // compressed or palette BMP, another format, a BMP whose rows are not all in the file.
    void picturesThatNeedTheWholeDoNotStream() {
        const Picture picture = photoLike(64, 48);
        const QByteArray bmp = bmpFile(picture, false);
        QByteArray rle = bmp;
        // Offset 30 is the compression field of the BMP header, and 1 there states run-length
        // coding. The pixel data stays as it was, so the refusal has to come from the header.
        qToLittleEndian(quint32(1), rle.data() + 30);
        // IFD0 with one entry: Orientation (0x0112), SHORT, 6.
        const QByteArray turnedExif = QByteArray::fromHex(
            "49492a00080000000100120103000100000006000000"
            "00000000");
        // Each file is the same small picture with one thing changed. The short BMP still states
        // its full height but lacks its last 100 bytes. The names serve as file names and as the
        // message that tells which case failed.
        for (const auto& [name, bytes] :
             {std::pair{"turned.jpg", withOrientation6(libjpegFile(picture, false))},
              std::pair{"rle.bmp", rle}, std::pair{"short.bmp", bmp.left(bmp.size() - 100)},
              std::pair{"interlaced.png", libpngFile(picture, {PNG_COLOR_TYPE_RGB, 8, true})},
              std::pair{"turned.png", withPngChunk(ourPng(picture), "eXIf", turnedExif)},
              std::pair{"cut.jpg", libjpegFile(picture, false).left(200)}}) {
            const QString path = fixture(name, bytes);
            QVERIFY2(!openStripSource(path), name);
        }
        // A file that does not exist must give a null source as well, like the refused ones, since
        // the callers test for nothing else.
        QVERIFY(!openStripSource(dir_.filePath("missing.bmp")));
    }

    // An input is opened once for its header, its decode and the look at it once read, whether
    // it streams or goes the whole way: its file is the same throughout (a name replaced between
    // the header and the decode cannot give the header of one file and the pixels of another).
    void anInputIsOpenedOnce_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("format");
        const int jpg = int(OutputFormat::Jpeg), bmp = int(OutputFormat::Bmp),
                  png = int(OutputFormat::Png), tif = int(OutputFormat::Tiff),
                  webp = int(OutputFormat::Webp);
        QTest::newRow("jpeg to jpeg, streamed") << "small-jpeg" << jpg;
        QTest::newRow("bmp to bmp, streamed") << "small-bmp" << bmp;
        QTest::newRow("png to png, streamed") << "small-png" << png;
        QTest::newRow("tiff to jpeg, streamed") << "small-tiff" << jpg;
        QTest::newRow("jpeg to webp, whole") << "small-jpeg" << webp;
        // Here a strip source is made, found unfit for a BMP and given up for the whole decode.
        // That second attempt has to go on with the file already open, or the count would be 2.
        QTest::newRow("progressive jpeg to bmp, read for strips, then whole")
            << "progressive-jpeg" << bmp;
        QTest::newRow("png to tiff, streamed") << "small-png" << tif;
    }
    void anInputIsOpenedOnce() {
        QFETCH(QString, input);
        QFETCH(int, format);
        // The fixture is made before the watch is set, so the opening that writes it is not
        // counted. The output has a name of its own and is not watched.
        const QString path = this->input(input);
        const QString out =
            dir_.filePath(QStringLiteral("opened-once-%1-%2").arg(input).arg(format));
        // Without IN_NONBLOCK the reading loop below would wait for further events once the queue
        // is empty. With it the read returns -1 and the loop ends.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // Closes are watched too: like events one after another are merged into one.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(path).constData(),
                                    IN_OPEN | IN_CLOSE_NOWRITE) >= 0);
        const FxOutcome outcome =
            processPicture({path, out, OutputFormat(format), {}},
                           optionsFor("50%,50%,30%", "TintRed"), nullptr, nullptr);
        int opens = 0;
        // The buffer is aligned for inotify_event because the events are read in place through a
        // cast pointer.
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                opens += (event->mask & IN_OPEN) != 0;
                // Events have no fixed length: each is the struct followed by len bytes of name.
                // Stepping by the struct alone would land inside a name whenever there is one.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        ::close(watch);
        QVERIFY2(outcome.kind == FxOutcome::Written, qPrintable(outcome.reason));
        // The outcome is checked before this, so a count of 1 belongs to a picture that was really
        // decoded and written, not to one given up after its header.
        QCOMPARE(opens, 1);
    }

    // A JPEG or PNG whose data ends early, or a PNG whose pixel data is damaged, is met while
    // it streams: refused with the whole decode's reason, nothing claimed written.
    void aCutOrDamagedFileIsRefusedAsTheWholeDecodeRefusesIt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::newRow("jpeg cut midway") << "cut-mid.jpg" << int(OutputFormat::Jpeg);
        QTest::newRow("png cut midway") << "cut-mid.png" << int(OutputFormat::Png);
        QTest::newRow("png with a damaged row") << "damaged.png" << int(OutputFormat::Jpeg);
    }
    void aCutOrDamagedFileIsRefusedAsTheWholeDecodeRefusesIt() {
        QFETCH(QString, name);
        QFETCH(int, format);
        const Picture picture = photoLike(1003, 1201);
        // The data rows carry no bytes, just names: the ending chooses the coder and the beginning
        // chooses the damage. A new row has to keep to that pattern.
        QByteArray file = name.endsWith(".jpg") ? ourJpeg(picture, 90) : ourPng(picture);
        // Three fifths keep the headers whole and break off in the pixel data. The source can thus
        // be opened, and the failure shows up while strips are being read.
        if (name.startsWith("cut")) file = file.left(file.size() * 3 / 5);
        // A byte of the pixel data changed midway, its chunk's CRC left as it was.
        if (name.startsWith("damaged")) file[file.size() / 2] = char(file[file.size() / 2] ^ 0x55);
        QVERIFY(!file.isEmpty());
        const QString path = fixture(name, file);
        const FxOptions options = optionsFor("50%,50%,30%", "TintRed");
        const Streamed streamed = streamedFile(path, options, OutputFormat(format), 4);
        QVERIFY(streamed.opened);
        QVERIFY(!streamed.result.ok);
        // sourceFailed tells that the input is at fault and not the output. The text must then
        // equal the whole decode's, so that a user reads the same reason whichever way the picture
        // went.
        QVERIFY(streamed.result.sourceFailed);
        const QString whole = loadImageOrPng(path).error;
        QVERIFY(!whole.isEmpty());
        QCOMPARE(streamed.result.error, whole);
    }

    // A restart interval that does not decode cleanly on its own (damaged data the one-piece
    // decode recovers from) sends the picture the whole way: lumora-fx writes what the whole
    // path writes.
    void aDamagedIntervalGoesTheWholeWay() {
        QByteArray file = ourJpeg(photoLike(1003, 1201), 90);
        const qsizetype middle = file.size() / 2;
        // Forty bytes of coded data are overwritten, except a 0xFF and the byte after it. That
        // keeps the restart markers and the stuffed zeros in place, and as 0x5A is not 0xFF no new
        // marker arises. The intervals can still be found; it is their content that is wrong.
        for (qsizetype i = middle; i < middle + 40; ++i)
            if (uchar(file[i]) != 0xFF && uchar(file[i - 1]) != 0xFF) file[i] = char(0x5A);
        const QString path = fixture("damaged-interval.jpg", file);
        const FxOptions options = optionsFor("50%,50%,30%", "TintRed");
        // The whole decode has to succeed on this file, or there would be nothing to fall back to.
        // Its bytes are what the last line expects from processPicture().
        const QByteArray whole = wholeFile(path, options, OutputFormat::Bmp);
        QVERIFY(!whole.isEmpty());
        const Streamed streamed = streamedFile(path, options, OutputFormat::Bmp, 4);
        QVERIFY(streamed.opened);
        QVERIFY(!streamed.result.ok);
        // wantsWholeDecode and sourceFailed are different answers: the first sends the picture to
        // the other path, the second refuses it for good. Here just the first may be set.
        QVERIFY(streamed.result.wantsWholeDecode);
        QVERIFY(!streamed.result.sourceFailed);
        const QString out = dir_.filePath("damaged-interval-out.bmp");
        // streamedFile() stops at the failed strips, while processPicture() goes on with the whole
        // decode, so this call is the one that tests the fallback.
        const FxOutcome outcome =
            processPicture({path, out, OutputFormat::Bmp, {}}, options, nullptr, nullptr);
        QCOMPARE(outcome.kind, FxOutcome::Written);
        QVERIFY(readAll(out) == whole);
    }

    // A TIFF whose strips libtiff finds fault with while it streams goes the whole way: the
    // whole decode's refusal in its words, nothing written.
    void aDamagedTiffIsRefusedByTheWholeDecode() {
        // The good file is read into memory and damaged there, as the shared lzw-tiff is used by
        // other rows and must stay intact.
        QByteArray file = readAll(input("lzw-tiff"));
        for (qsizetype i = file.size() / 2; i < file.size() / 2 + 64; ++i)
            file[i] = char(0xFF);
        const QString path = fixture("damaged.tif", file);
        const FxOptions options = optionsFor("50%,50%,30%", "TintRed");
        const Streamed streamed = streamedFile(path, options, OutputFormat::Jpeg, 4);
        QVERIFY(streamed.opened);
        QVERIFY(!streamed.result.ok);
        QVERIFY(streamed.result.wantsWholeDecode);
        const LoadedImage whole = loadImageOrPng(path);
        // Unlike the damaged JPEG above, this file defeats the whole decode too. The fallback is
        // still taken, and the reason reported in the end is the one that decode gives.
        QVERIFY(!whole.ok());
        const QString out = dir_.filePath("damaged-out.jpg");
        const FxOutcome outcome =
            processPicture({path, out, OutputFormat::Jpeg, {}}, options, nullptr, nullptr);
        QCOMPARE(outcome.kind, FxOutcome::BadInput);
        QCOMPARE(outcome.reason, whole.error);
        // A refusal must leave nothing under the output's name, neither an empty file nor the
        // strips written before the fault was met.
        QVERIFY(!QFileInfo::exists(out));
    }

    // A disk that fills while the strips are written: the write's own error, no success.
    void aWriteThatFailsMidwayIsAFailure_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("format");
        QTest::newRow("bmp to bmp") << "bmp" << int(OutputFormat::Bmp);
        QTest::newRow("jpeg to jpeg") << "our-jpeg" << int(OutputFormat::Jpeg);
        QTest::newRow("tiff to tiff") << "our-tiff" << int(OutputFormat::Tiff);
    }
    void aWriteThatFailsMidwayIsAFailure() {
        QFETCH(QString, input);
        QFETCH(int, format);
        // Linux's /dev/full accepts being opened for writing and answers each write with ENOSPC,
        // which gives a full disk without filling one.
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0) QSKIP("no /dev/full here");
        std::unique_ptr<StripSource> source = openStripSource(this->input(input));
        QVERIFY(source);
        const StripEffects effects(source->size(), Selection(), {});
        OutputSettings settings;
        settings.format = OutputFormat(format);
        // This writer sends its bytes to the descriptor, unlike the ones without an argument that
        // collect them in memory. The test opened the descriptor and closes it itself, after the
        // flush.
        FileWriter out(full);
        const StreamResult result = streamPicture(*source, effects, settings, out, 4);
        // Part of the output may still wait in the writer's buffer when streamPicture() returns,
        // so the error may not appear before this flush. That is why the check accepts a failure
        // of either one.
        const bool flushed = out.flush();
        ::close(full);
        QVERIFY(!result.ok || !flushed);
        QCOMPARE(out.error(), ENOSPC);
        // The input is sound, so the failure must not be laid on it; otherwise a full disk would
        // be reported as a bad picture.
        QVERIFY(!result.sourceFailed);
    }

    // A BMP that gets shorter after it was opened: "truncated", never a signal or a picture.
    void aBmpThatShrinksWhileStreamedIsTruncated() {
        const QString path = dir_.filePath("shrinking.bmp");
        // Written directly and not through fixture(), because this test shortens the file
        // afterwards and a kept copy would be found already cut.
        writeBytes(path, bmpFile(photoLike(1003, 1201), false));
        std::unique_ptr<StripSource> source = openStripSource(path);
        QVERIFY(source);
        // The cut has to come after openStripSource(): a BMP that is short from the start is
        // refused there, as short.bmp shows. What is left is the 54 bytes of headers and 3000
        // bytes of pixels, so almost all rows are gone.
        QVERIFY(::truncate(path.toLocal8Bit().constData(), 54 + 3000) == 0);
        const FxOptions options = optionsFor("50%,50%,30%", "TintRed");
        const StripEffects effects(source->size(), Selection(), options.effects);
        OutputSettings settings;
        settings.format = OutputFormat::Bmp;
        FileWriter bytes;
        const StreamResult result = streamPicture(*source, effects, settings, bytes, 3);
        QVERIFY(!result.ok);
        QVERIFY(result.sourceFailed);
        QCOMPARE(result.error, "truncated: the file got shorter while it was read");
    }

    // In a batch, a streamed picture holds a few strips of the budget, not the picture.
    void aStreamedPictureHoldsStripsNotThePicture() {
        // The picture is 3000 rows high so that a few strips are a small share of it. With a low
        // picture they could amount to most of it and the comparison below would tell nothing.
        const QString path = fixture("tall.jpg", ourJpeg(photoLike(1003, 3000), 90));
        setThreadCount(2);
        const QString out = dir_.filePath("held");
        QDir().mkpath(out);
        // The limit is 2 to the power of 40 bytes, far above what this picture needs. The budget
        // thus holds nothing back and serves as a meter of what was asked for.
        MemoryBudget budget(std::int64_t(1) << 40);
        const FxOptions options = optionsFor("50%,50%,30%", "TintRed");
        std::vector<FxOutcome::Kind> kinds;
        runBatch(
            {{path, QDir(out).filePath("a.jpg"), OutputFormat::Jpeg, {}}}, options,
            [&](int, const FxOutcome& outcome) { kinds.push_back(outcome.kind); }, &budget);
        QCOMPARE(kinds, std::vector<FxOutcome::Kind>{FxOutcome::Written});
        const std::int64_t whole =
            pictureWorkingMemory(QSize(1003, 3000), QFileInfo(path).size(), false);
        // The largest single request is compared with half the estimate for a whole decode of the
        // same file. Had the picture gone the whole way, the request would be near that estimate
        // and the check would fail.
        QVERIFY2(budget.largestPiece() < whole / 2,
                 qPrintable(QStringLiteral("%1 of %2").arg(budget.largestPiece()).arg(whole)));
    }

    // A budget smaller than any picture admits one at a time; one of a few pictures' room
    // never holds more than it; every picture is written the same either way.
    void theBudgetBoundsWhatIsHeld_data() {
        // A positive limit is in bytes. A negative one counts pictures and is turned into bytes in
        // the test, since the size of the largest picture is not known here.
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("threads");
        QTest::newRow("below one picture, 8 lanes") << qint64(1) << 8;
        QTest::newRow("room for two, 8 lanes") << qint64(-2) << 8;
        QTest::newRow("room for all, 3 lanes") << (qint64(1) << 40) << 3;
    }
    void theBudgetBoundsWhatIsHeld() {
        QFETCH(qint64, limit);
        QFETCH(int, threads);
        const QString in = dir_.filePath("in");
        QDir().mkpath(in);
        std::vector<FxJob> jobs;
        std::int64_t largest = 0;
        for (int i = 0; i < 12; ++i) {
            // The sides grow with i, from 300 by 200 to 707 by 321, so the jobs ask for unequal
            // amounts and do not all fit the budget in the same way.
            const QSize size(300 + 37 * i, 200 + 11 * i);
            const QString name = QDir(in).filePath(QStringLiteral("p%1.bmp").arg(i));
            // The inputs are shared by the three data rows: the first writes them and the others
            // find them there. The seed i makes each picture's noise its own, so outputs written
            // under each other's names would be noticed.
            if (!QFileInfo::exists(name))
                QCOMPARE(saveNewBmp(noise(size.width(), size.height(), quint32(i)), name).status,
                         WriteOutcome::Written);
            largest = std::max(largest, pictureWorkingMemory(size, QFileInfo(name).size(), false));
            jobs.push_back({name, {}, OutputFormat::Bmp, {}});
        }
        // For -2 the limit becomes twice the largest estimate: were that 1,000,000 bytes, it would
        // be 2,000,000. This has to wait until the loop above has seen all twelve pictures.
        if (limit < 0) limit = -limit * largest;
        // Each data row writes into a directory of its own, named after its tag. Outputs left by
        // an earlier row can thus not pass for those of this one.
        const QString out = dir_.filePath(QStringLiteral("out-%1").arg(QTest::currentDataTag()));
        QDir().mkpath(out);
        for (FxJob& job : jobs)
            job.output = QDir(out).filePath(QFileInfo(job.input).fileName());
        setThreadCount(threads);
        MemoryBudget budget(limit);
        const FxOptions options = litOptions();
        std::vector<FxOutcome::Kind> kinds;
        // The callback adds to the vector without a lock, so the test relies on runBatch()
        // reporting one outcome at a time. The order of the reports does not matter, as they are
        // all expected to be the same.
        runBatch(
            jobs, options, [&](int, const FxOutcome& outcome) { kinds.push_back(outcome.kind); },
            &budget);
        QCOMPARE(kinds, std::vector<FxOutcome::Kind>(jobs.size(), FxOutcome::Written));
        // What was taken from the budget has to be given back by the time runBatch() returns. An
        // amount kept by one picture would shrink the room for all that follow in a longer batch.
        QCOMPARE(budget.held(), std::int64_t(0));
        // A piece larger than the limit must still be let in when nothing else is held, or the
        // batch would stand still. With a limit of 1 the bound is therefore the largest piece;
        // with room for two it is the limit, if that is the greater.
        QVERIFY2(budget.mostHeld() <= std::max<std::int64_t>(limit, budget.largestPiece()),
                 qPrintable(QString::number(budget.mostHeld())));
        // A budget that was passed along but not used would hold 0 and satisfy both checks above.
        // This one shows that the pictures did draw on it.
        QVERIFY(budget.mostHeld() > 0);
        for (const FxJob& job : jobs) {
            // The expected picture is worked out apart from the batch, and pixels are compared
            // rather than files. This catches a picture mixed up between lanes, which the list of
            // outcomes would not show.
            const Picture expected = applyEffects(loadImage(job.input).image, options);
            QCOMPARE(loadImage(job.output).image, expected);
        }
    }
};

// The moc file is included after the class because Q_OBJECT stands in a source file here and not
// in a header. Without it the meta-object, through which Qt Test finds the slots, would be missing
// at link time.
LUMORA_REGISTER_TEST(FxPipelineTest)
#include "test_fx_pipeline.moc"
