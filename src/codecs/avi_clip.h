#pragma once
// A small reader for the progress clip: RIFF AVI files with one video stream of uncompressed
// (8-bit palettised or 24-bit) or RLE8 frames, which is what an animation control plays.
//
// Accepts: 'AVI ' RIFF files whose first 'vids' stream is BI_RGB at 8 or 24 bits or BI_RLE8,
// at most kMaxSide pixels a side, kMaxFrames frames and kMaxBytes of decoded frames in all.
// Refuses anything else with a reason, as a whole (never a clip with some frames missing):
// other codecs, sizes or frame counts beyond the limits, and chunks whose stated sizes run past
// the data. Every read is bounds-checked against the file's bytes; nothing is read outside them.
#include <QList>
#include <QString>

#include "system/picture.h"

namespace lumora {

struct AviClip {
    static constexpr int kMaxSide = 1024;
    static constexpr int kMaxFrames = 2000;
    static constexpr qint64 kMaxBytes = 64 << 20;  // the decoded frames together

    QList<Picture> frames;  // RGB32, all of the clip's size
    int microsecondsPerFrame = 0;
    QString error;  // why, when there are no frames
    bool ok() const { return !frames.isEmpty(); }
};

AviClip readAviClip(const QByteArray& bytes);
AviClip loadAviClip(const QString& path);

}  // namespace lumora
