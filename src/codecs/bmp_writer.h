#pragma once
// Writes a picture as a 24-bit, bottom-up, uncompressed BMP (BITMAPINFOHEADER), every pixel of it
// at its size; with an ICC profile, a BITMAPV5HEADER that embeds it (between the header and the
// pixels, as the format allows).
#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <memory>

#include "codecs/strip_sink.h"
#include "system/new_file.h"
#include "system/picture.h"

namespace lumora {

// The parts of the file, for a writer that has the rows a strip at a time (from the bottom):
// the bytes of a row, padded to four; the bytes before the pixels (dotsPerInch, when given,
// becomes the pixels per metre, else 0: unstated; the profile, when given, embedded), empty when
// the format's 32-bit sizes cannot hold the picture; one row of RGB32 pixels as the file's row,
// its padding zeroed.
qint64 bmpStride(int width);
QByteArray bmpHeader(int width, int height, QSizeF dotsPerInch = {},
                     const QByteArray& iccProfile = {});
void bmpRowBytes(const Rgb* in, int width, uchar* out);

// The file as a strip sink (strip_sink.h): strips of about a megabyte of pixels, from the
// bottom. writeBmp is this sink fed the picture's rows, so both give the same bytes.
StripShape bmpStripShape(int width);
std::unique_ptr<StripSink> bmpStripSink(QSize size, QSizeF dotsPerInch = {},
                                        const QByteArray& iccProfile = {});

// dotsPerInch, when given, becomes the header's pixels per metre (else 0: unstated).
bool writeBmp(const Picture& image, FileWriter& out, QSizeF dotsPerInch = {},
              const QByteArray& iccProfile = {});

// Writes image as a new BMP file at path; never replaces a file.
WriteOutcome saveNewBmp(const Picture& image, const QString& path);

}  // namespace lumora
