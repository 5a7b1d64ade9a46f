// libFuzzer target for the EXIF block carried to outputs: any bytes are patched, made placeless
// or dropped, never read or written outside the block.
#include <QByteArray>
#include <QSize>
#include <cstdint>
#include <cstdlib>

#include "codecs/exif_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray block(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray out = lumora::exifForOutput(block, QSize(640, 480));
    if (out.size() > block.size()) std::abort();
    lumora::exifResolution(block);
    lumora::exifResolution(out);
    // Without the place, nothing moves: the block keeps its size.
    const QByteArray placeless = lumora::exifWithoutLocation(block);
    if (!placeless.isEmpty() && placeless.size() != block.size()) std::abort();
    lumora::exifForOutput(placeless, QSize(640, 480), QSizeF(300, 300));
    return 0;
}
