#pragma once
// The strip sink of a file that is a head, then the picture's rows as they are (no compression),
// each row's bytes made from its pixels alone: BMP and TIFF. Each strip's rows are made into a
// slot of their own, on any thread, and written in file order.
#include <QByteArray>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

#include "codecs/strip_sink.h"

namespace lumora {

struct RowFormat {
    // Strips of rowStripShape's; each row's bytes, encodedBytesPerRow of them, are written from
    // the strip's bottom row up where fromBottom.
    StripShape shape;
    // What comes before the pixels; nullopt when the format's sizes cannot hold the picture
    // (the write fails with EFBIG).
    std::function<std::optional<QByteArray>()> head;
    // One row of pixels as the file's row.
    std::function<void(const Rgb* in, int width, uchar* out)> rowBytes;
};

// Strips of about a megabyte of pixels whose file rows are bytesPerRow each.
StripShape rowStripShape(int width, std::int64_t bytesPerRow, bool fromBottom);

std::unique_ptr<StripSink> rowStripSink(QSize size, RowFormat format);

}  // namespace lumora
