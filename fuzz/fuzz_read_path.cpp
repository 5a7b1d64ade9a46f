// libFuzzer target for the loader's read path: the input as a file on disk, loaded by each of
// the loader's entry points, must give what decoding the same bytes in memory gives.
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "codecs/image_loader.h"
#include "system/native_path.h"

using namespace lumora;

namespace {

// One file in a directory of its own, rewritten for every input; a name that is not UTF-8.
const QByteArray& filePath() {
    static const QByteArray path = [] {
        char pattern[] = "/tmp/fuzz-read-path-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        return QByteArray(pattern) + "/\xff\xfe-input.jpg";
    }();
    return path;
}

bool same(const LoadedImage& a, const LoadedImage& b) {
    return a.ok() == b.ok() && a.image == b.image && a.error == b.error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray& name = filePath();
    FILE* file = std::fopen(name.constData(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
    const QString path = pathFromNative(name);
    const auto n = static_cast<qint64>(size);
    const bool empty = size == 0;  // an empty file is refused before any decoder sees it
    const LoadedImage fromFile = loadImageOrPng(path);
    if (!empty && !same(fromFile, decodeImage(data, n, 0, nullptr, PngInput::Accepted)))
        std::abort();
    // The other entry points share that path; a large picture is not decoded four times more.
    if (fromFile.ok() && qint64(fromFile.image.width()) * fromFile.image.height() > 16'000'000)
        return 0;
    const LoadedImage preview = loadPreview(path, 160);
    if (!empty && !same(preview, decodeImage(data, n, 160))) std::abort();
    const LoadedImage plain = loadImage(path);
    if (!empty && !same(plain, decodeImage(data, n))) std::abort();
    if (empty && (fromFile.ok() || preview.ok() || plain.ok())) std::abort();
    return 0;
}
