#include "system/same_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <QByteArrayList>
#include <cstring>

#include "system/native_path.h"

namespace lumora {

namespace {

// Whether the directory holds entries of exactly both spellings (not one the file system takes
// for the other).
bool holdsBoth(const QByteArray& directory, const QByteArray& one, const QByteArray& other) {
    DIR* dir = ::opendir(directory.constData());
    if (!dir) return false;
    bool hasOne = false, hasOther = false;
    while (const dirent* entry = ::readdir(dir)) {
        hasOne = hasOne || std::strcmp(entry->d_name, one.constData()) == 0;
        hasOther = hasOther || std::strcmp(entry->d_name, other.constData()) == 0;
        if (hasOne && hasOther) break;
    }
    ::closedir(dir);
    return hasOne && hasOther;
}

}  // namespace

bool namesOneFile(const QString& first, const QString& second) {
    const QByteArray one = nativePath(first), other = nativePath(second);
    struct stat a {};
    struct stat b {};
    if (::lstat(one.constData(), &a) != 0 || ::lstat(other.constData(), &b) != 0) return false;
    if (a.st_dev != b.st_dev) return false;
    if (a.st_ino == b.st_ino) return true;
    // Both names exist. A file system that tells case apart holds each spelling that exists;
    // one that ignores case holds one entry for both: where the spellings differ, the directory
    // (one for both, so far) holding both shows two files.
    const QList<QByteArray> ones = one.split('/'), others = other.split('/');
    if (ones.size() != others.size()) return false;
    for (qsizetype i = 0; i < ones.size(); ++i) {
        if (ones[i] == others[i]) continue;
        // The directory so far, in first's spelling.
        const QByteArray directory = i == 0                        ? QByteArray(".")
                                     : i == 1 && ones[0].isEmpty() ? QByteArray("/")
                                                                   : ones.mid(0, i).join('/');
        if (holdsBoth(directory, ones[i], others[i])) return false;
    }
    return true;
}

}  // namespace lumora
