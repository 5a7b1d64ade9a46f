#pragma once
// Where lumora-fx's -o form finds its inputs and puts its outputs: names from the command line,
// from a list (--files-from, one a line or NUL-separated), and from directories walked with -r,
// each given its output under DIR in its own format or --format's.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "cli/fx_options.h"
#include "cli/fx_run.h"

namespace lumora {

// The names in a list: split at each line end (or NUL), empty entries dropped, every byte kept.
QStringList splitNameList(const QByteArray& bytes, bool nullSeparated);

struct FxNameList {
    QStringList names;
    QString error;  // why the list could not be read
};
FxNameList readNameList(const QString& file, bool nullSeparated);  // "-": standard input

// What a walk takes: names ending in .bmp, .jpg, .jpeg, .gif, .png, in any case.
bool isPictureName(const QString& name);

// The pictures below root, as paths relative to it, in byte order; entries whose names start
// with a dot are left out, and a link to a directory is not followed. error names the first
// directory that could not be read.
struct FxWalk {
    QStringList relative;
    QString error;
};
FxWalk walkPictures(const QString& root);

struct FxPlan {
    std::vector<FxJob> jobs;
    QStringList directories;  // below DIR, to make before the run (the walked trees)
};
// The jobs of the -o form for these inputs (the command line's and the list's).
FxPlan planJobs(const FxOptions& options, const QStringList& inputs);

}  // namespace lumora
