#pragma once
// Whether two names reach one file, as the file system itself decides: where it ignores case (a
// FAT or exFAT card, an ext4 directory with casefold), `out/IMG_1.JPG` and `out/img_1.jpg` are
// one file, and writing the second replaces the first.
#include <QString>

namespace lumora {

// True when both names exist and are one file: the same device and inode, or, on a file system
// that gives each name its own inode (exFAT through FUSE), names that no directory on the way
// holds both spellings of (the file system took one for the other). Names of one shape only
// (the same count of '/'), as the outputs of one run are.
bool namesOneFile(const QString& first, const QString& second);

}  // namespace lumora
