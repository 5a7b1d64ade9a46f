#pragma once
// TIFF files as libtiff itself writes them, compressed and tiled as a test asks, for the inputs
// our own writer does not make.
#include <tiffio.h>
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <vector>

#include "support/files.h"
#include "system/picture.h"

namespace lumora::testing {

// The picture as libtiff writes it at path, compressed, in strips or in tiles of `tile` a side.
inline QByteArray libtiffFile(const Picture& image, const QString& path, int compression,
                              int tile) {
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tiff) return {};
    const int w = image.width(), h = image.height();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    const auto rgb = [&](int x, int y, uchar* out) {
        const Rgb p = reinterpret_cast<const Rgb*>(image.constScanLine(y))[x];
        out[0] = uchar(redOf(p));
        out[1] = uchar(greenOf(p));
        out[2] = uchar(blueOf(p));
    };
    bool ok = true;
    if (tile) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        std::vector<uchar> piece(size_t(tile) * tile * 3);
        for (int ty = 0; ty < h && ok; ty += tile)
            for (int tx = 0; tx < w && ok; tx += tile) {
                std::fill(piece.begin(), piece.end(), 0);
                for (int y = 0; y < tile && ty + y < h; ++y)
                    for (int x = 0; x < tile && tx + x < w; ++x)
                        rgb(tx + x, ty + y, &piece[(size_t(y) * tile + x) * 3]);
                ok = TIFFWriteTile(tiff, piece.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0;
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 13);
        std::vector<uchar> row(size_t(w) * 3);
        for (int y = 0; y < h && ok; ++y) {
            for (int x = 0; x < w; ++x)
                rgb(x, y, &row[size_t(x) * 3]);
            ok = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) >= 0;
        }
    }
    TIFFClose(tiff);
    return ok ? readAll(path) : QByteArray();
}

}  // namespace lumora::testing
