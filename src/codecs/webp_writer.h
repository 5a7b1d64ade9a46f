#pragma once
// Writes a picture as WebP through libwebp: lossy at the given quality (1-100), or lossless;
// with its alpha for a Format_ARGB32 picture (straight alpha); with the ICC profile and the EXIF
// block in their chunks when given.
#include <QByteArray>
#include <QImage>

#include "system/new_file.h"

namespace lumora {

inline constexpr int kMaxWebpSide = 16383;  // the format's limit, either way

bool writeWebp(const QImage& image, int quality, bool lossless, const QByteArray& iccProfile,
               const QByteArray& exif, FileWriter& out);

}  // namespace lumora
