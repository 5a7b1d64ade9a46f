#pragma once
// Writes a picture as a 24-bit, bottom-up, uncompressed BMP (BITMAPINFOHEADER), every pixel of it
// at its size.
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include "system/new_file.h"

namespace lumora {

// The parts of the file, for a writer that has the rows a strip at a time (from the bottom):
// the bytes of a row, padded to four; the 54 bytes that open the file (dotsPerInch, when given,
// becomes the pixels per metre, else 0: unstated), empty when the format's 32-bit sizes cannot hold
// the picture; one row of RGB32 pixels as the file's row, its padding zeroed.
qint64 bmpStride(int width);
QByteArray bmpHeader(int width, int height, QSizeF dotsPerInch = {});
void bmpRowBytes(const QRgb* in, int width, uchar* out);

// dotsPerInch, when given, becomes the header's pixels per metre (else 0: unstated).
bool writeBmp(const QImage& image, FileWriter& out, QSizeF dotsPerInch = {});

// Writes image as a new BMP file at path; never replaces a file.
WriteOutcome saveNewBmp(const QImage& image, const QString& path);

}  // namespace lumora
