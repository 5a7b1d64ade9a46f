#pragma once
// A small reader for the progress clip: RIFF AVI files with one video stream of uncompressed
// (8-bit palettised or 24-bit) or RLE8 frames, which is what an animation control plays.
//
// Accepts: 'AVI ' RIFF files whose first 'vids' stream is BI_RGB at 8 or 24 bits or BI_RLE8,
// at most kMaxClipSide pixels a side, kMaxClipFrames frames and kMaxClipBytes of decoded frames in
// all (system/limits.h).
// Refuses anything else with a reason, as a whole (never a clip with some frames missing):
// other codecs, sizes or frame counts beyond the limits, and chunks whose stated sizes run past
// the data. Every read is bounds-checked against the file's bytes; nothing is read outside them.
#include <QList>
#include <QString>

#include "system/limits.h"
#include "system/picture.h"

namespace lumora {

struct AviClip {
    QList<Picture> frames;  // RGB32, all of the clip's size
    int microsecondsPerFrame = 0;
    QString error;  // why, when there are no frames
    bool ok() const { return !frames.isEmpty(); }
};

AviClip readAviClip(const QByteArray& bytes);
AviClip loadAviClip(const QString& path);

}  // namespace lumora
