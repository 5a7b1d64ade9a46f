#pragma once
// Pictures whose colour profile is not RGB, brought to sRGB through that profile with
// LittleCMS 2: a CMYK or YCCK JPEG, a greyscale JPEG or PNG. Their profile describes the file's
// own colour space, not the RGB pixels the program works on, so it is used here and not passed
// on. A profile LittleCMS cannot read, or of another colour space, is refused (false) and the
// caller keeps its own plain conversion.
#include <QByteArray>

#include "system/picture.h"

namespace lumora {

// image holds C, M, Y, K bytes where RGB32 keeps B, G, R, A; inverted when they are stored as
// 255 - ink (Adobe's files). On success every pixel is sRGB.
bool cmykToSrgb(Picture& image, const QByteArray& profile, bool inverted);

// image is RGB32 with equal channels (a grey picture). On success every pixel is sRGB.
bool greyToSrgb(Picture& image, const QByteArray& profile);

// Whether a profile may go with the RGB pixels an output holds: LittleCMS reads it whole (the
// length its header states is its length, and it makes a transform to sRGB of it) and it is
// a profile of RGB. One that is damaged, cut short or of another colour space is not.
bool profileFitsRgb(const QByteArray& profile);

// The colour space a profile states ('RGB ', 'CMYK', 'GRAY' ...), 0 when it cannot be read.
quint32 profileColourSpace(const QByteArray& profile);

}  // namespace lumora
