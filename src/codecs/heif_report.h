#pragma once
// What the HEIF decoder program (src/heif_decode) tells the process that ran it about one file,
// through a pipe: the refusal's words, or the picture's size (its pixels are in the memory the
// parent handed it) and the metadata libheif gave (codecs/heif_child.h). Both ends are this
// program's own build, so the layout is the machine's: a fixed head, then the blocks.
#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>

#include "codecs/decoded_picture.h"

namespace lumora {

struct HeifReport {
    QString error;  // empty when decoded
    QSize size;     // the picture's, rows of 4 * width bytes from the start of the pixel memory
    QSize fullSize;
    QByteArray iccProfile, exif, xmp;
};

// The report of a decode; throws bad_alloc as QByteArray does when it cannot be had.
QByteArray encodeHeifReport(const LoadedImage& loaded);
// nullopt when the bytes are not one whole report (the program ended before it had said it all).
std::optional<HeifReport> parseHeifReport(const QByteArray& bytes);

// Writes all of [data, data + size) to fd, as many writes as it takes: the file's bytes into the
// memory file the program is handed, the report into its pipe. False, with errno, where one fails.
bool writeAllTo(int fd, const void* data, qint64 size);

}  // namespace lumora
