// libFuzzer target for the progress clip's reader: any bytes give a clip or a reason.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "codecs/avi_clip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const lumora::AviClip clip = lumora::readAviClip(bytes);
    if (clip.ok() != clip.error.isEmpty()) std::abort();
    for (const lumora::Picture& frame : clip.frames)
        if (frame.size() != clip.frames.first().size()) std::abort();
    return 0;
}
