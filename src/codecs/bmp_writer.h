#pragma once
// Writes a picture as a 24-bit, bottom-up, uncompressed BMP (BITMAPINFOHEADER), every pixel of it
// at its size.
#include <QImage>
#include <QSizeF>
#include <QString>

#include "system/new_file.h"

namespace lumora {

// dotsPerInch, when given, becomes the header's pixels per metre (else 96 dpi).
bool writeBmp(const QImage& image, FileWriter& out, QSizeF dotsPerInch = {});

// Writes image as a new BMP file at path; never replaces a file.
WriteOutcome saveNewBmp(const QImage& image, const QString& path);

}  // namespace lumora
