#pragma once
// The size a picture's header gives (codecs/picture_header.h), from a file or from bytes
// written to one, for the tests that check it against the decoders.
#include <QByteArray>
#include <QSize>
#include <QString>
#include <QTemporaryFile>
#include <optional>

#include "codecs/picture_header.h"

namespace lumora::testing {

inline std::optional<QSize> headerSize(const QString& path) {
    const std::optional<PictureHeader> header = pictureHeader(path);
    if (!header) return std::nullopt;
    return header->size;
}

inline std::optional<QSize> headerSizeOfBytes(const QByteArray& bytes) {
    QTemporaryFile file;
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) return std::nullopt;
    return headerSize(file.fileName());
}

}  // namespace lumora::testing
