/*
 * Plans the batch: planJobs turns input paths into jobs, each with an output path, a format and
 * perhaps a refusal. With the recursive option a directory is first walked by walkPictures, which
 * hands the descent to walkInto, and its subdirectories are repeated under the output directory.
 * When the list is complete, a last pass marks jobs whose outputs collide. readNameList separately
 * reads names from a file or standard input. Failures travel as text in the returned structures.
 */
#include "cli/fx_inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codecs/image_loader.h"
#include "system/native_path.h"

namespace lumora {

namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes *error only on failure, so the caller must set it to zero first; the bytes read before
// the failure are still returned.
QByteArray readAllOf(int fd, int* error) {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            return bytes;
        }
        if (n == 0) return bytes;
        bytes.append(buffer, n);
    }
}

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// examined does not.
bool isDirectory(const QString& path) {
    struct stat st;
    return ::stat(nativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The format an input goes out in without --format: by its extension, else by its content;
// nullopt for a stream (a FIFO) with no extension to go by, whose bytes a look would take.
std::optional<FxOutputKind> ownKind(const QString& input) {
    if (const std::optional<FxOutputKind> kind = outputForExtension(suffixOf(input))) return *kind;
    struct stat st;
    if (::stat(nativePath(input).constData(), &st) == 0 && S_ISFIFO(st.st_mode))
        return std::nullopt;
    QByteArray head(16, '\0');
    // O_NONBLOCK keeps the open from waiting for a writer, should the path have become a FIFO
    // since the stat.
    const int fd = ::open(nativePath(input).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        const ssize_t n = ::read(fd, head.data(), size_t(head.size()));
        // A failed read gives -1 and so an empty head; a file shorter than 16 bytes gives just
        // what it has.
        head.resize(std::max<ssize_t>(0, n));
        ::close(fd);
    }
    switch (sniffImageFormat(head)) {
        case ImageFormat::Bmp:
            return FxOutputKind{OutputFormat::Bmp, QStringLiteral("bmp")};
        case ImageFormat::Jpeg:
            return FxOutputKind{OutputFormat::Jpeg, QStringLiteral("jpg")};
        case ImageFormat::Webp:
            return FxOutputKind{OutputFormat::Webp, QStringLiteral("webp")};
        case ImageFormat::Tiff:
            return FxOutputKind{OutputFormat::Tiff, QStringLiteral("tif")};
        default:
            break;
    }
    return FxOutputKind{OutputFormat::Png, QStringLiteral("png")};
}

// relative is the path below root, empty at the top. Only the first directory that fails to open
// is recorded, and the walk goes on with its siblings.
void walkInto(const QString& root, const QString& relative, FxWalk* walk) {
    const QString here = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    DIR* dir = ::opendir(nativePath(here).constData());
    if (!dir) {
        if (walk->error.isEmpty())
            walk->error = escapedName(here) + QStringLiteral(": ") + systemReason(errno);
        return;
    }
    std::vector<QByteArray> names;
    // Skipping dot names leaves out hidden files and also "." and "..", which would make the
    // recursion endless. The names are copied and the directory closed before descending, so depth
    // does not pile up open directories.
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir promises no order. Sorting by bytes ("B.jpg" before "a.jpg") keeps the plan
    // repeatable, which matters because the first job keeps a contested output.
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QString child = relative.isEmpty()
                                  ? pathFromNative(name)
                                  : relative + QLatin1Char('/') + pathFromNative(name);
        struct stat st;
        // lstat does not follow links, so a linked directory is not entered and a link cycle
        // cannot trap the walk. An entry that has vanished is passed over.
        if (::lstat(nativePath(root + QLatin1Char('/') + child).constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            walkInto(root, child, walk);
        else if (isPictureName(pathFromNative(name)))
            walk->relative << child;
    }
}

}  // namespace

// Empty pieces are dropped: "a\n\nb\n" gives a and b. NUL separation lets a name contain a
// newline.
QStringList splitNameList(const QByteArray& bytes, bool nullSeparated) {
    QStringList names;
    for (const QByteArray& name : bytes.split(nullSeparated ? '\0' : '\n'))
        if (!name.isEmpty()) names << pathFromNative(name);
    return names;
}

FxNameList readNameList(const QString& file, bool nullSeparated) {
    int error = 0;
    QByteArray bytes;
    if (file == kStandardStream) {
        bytes = readAllOf(STDIN_FILENO, &error);
    } else {
        const int fd = ::open(nativePath(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {{}, escapedName(file) + QStringLiteral(": ") + systemReason(errno)};
        bytes = readAllOf(fd, &error);
        ::close(fd);
    }
    // A read error discards the names already read, so a cut-off list is not taken for a whole
    // one.
    if (error) return {{}, escapedName(file) + QStringLiteral(": ") + systemReason(error)};
    return {splitNameList(bytes, nullSeparated), {}};
}

bool isPictureName(const QString& name) {
    const QString suffix = suffixOf(name);
    for (const char* known :
         {"bmp", "jpg", "jpeg", "gif", "png", "webp", "tif", "tiff", "heic", "heif", "hif", "avif"})
        if (suffix.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) return true;
    return false;
}

FxWalk walkPictures(const QString& root) {
    FxWalk walk;
    QString trimmed = root;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    walkInto(trimmed, {}, &walk);
    return walk;
}

FxPlan planJobs(const FxOptions& options, const QStringList& inputs) {
    FxPlan plan;
    QSet<QString> directories;
    const auto add = [&](const QString& input, const QString& subdirectory,
                         const QString& refusal) {
        FxOutputKind kind{options.settings.format, options.formatExtension};
        QString refused = refusal;
        if (options.formatExtension.isEmpty()) {
            const std::optional<FxOutputKind> own = ownKind(input);
            // For a stream PNG only fills in the output path, since the job is refused; a refusal
            // passed in is kept.
            kind = own.value_or(FxOutputKind{OutputFormat::Png, QStringLiteral("png")});
            if (!own && refused.isEmpty())
                refused = QStringLiteral("a stream without an extension: give --format");
        }
        const QString dir = subdirectory.isEmpty()
                                ? options.outputDir
                                : options.outputDir + QLatin1Char('/') + subdirectory;
        plan.jobs.push_back({input, batchOutputPath(dir, input, kind.extension, options.suffix),
                             kind.format, refused});
    };
    for (const QString& input : inputs) {
        if (!options.recursive || !isDirectory(input)) {
            add(input, {}, {});
            continue;
        }
        const FxWalk walk = walkPictures(input);
        // The unreadable part becomes one refused job under the directory's own name; the pictures
        // found elsewhere are still planned.
        if (!walk.error.isEmpty()) add(input, {}, QStringLiteral("unreadable: ") + walk.error);
        for (const QString& relative : walk.relative) {
            const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
            const QString subdirectory = slash < 0 ? QString() : relative.left(slash);
            // For "trip/day/a.jpg" this adds "trip", then "trip/day". The set spans all inputs, so
            // a subdirectory that two roots share is listed once.
            if (!subdirectory.isEmpty() && !directories.contains(subdirectory)) {
                // Every level, parents first.
                QStringList parts = subdirectory.split(QLatin1Char('/'));
                QString path;
                for (const QString& part : parts) {
                    path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
                    if (!directories.contains(path)) {
                        directories.insert(path);
                        plan.directories << path;
                    }
                }
            }
            QString trimmed = input;
            while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
                trimmed.chop(1);
            add(trimmed + QLatin1Char('/') + relative, subdirectory, {});
        }
    }
    // A second input for an output would take the first one's place (or be refused as if the
    // output were someone else's): it is refused as such, whatever --overwrite says.
    // Outputs that differ in case alone are one file where the file system ignores case: the
    // later waits for the earlier (FxJob::caseTwin); the file system tells whether they clash.
    QHash<QString, qsizetype> firstFor;
    QHash<QString, qsizetype> lastFolded;
    for (FxJob& job : plan.jobs) {
        // A refused job claims no output, so a later job may have it.
        if (!job.refusal.isEmpty()) continue;
        // The subtraction holds because this loop never grows plan.jobs.
        const qsizetype index = &job - plan.jobs.data();
        if (const auto first = firstFor.constFind(job.output); first != firstFor.cend()) {
            job.sameOutputAs = plan.jobs[size_t(*first)].input;
            continue;
        }
        firstFor.insert(job.output, index);
        // Decomposing first gives an accented letter the same key whether it was stored as one
        // code point or two.
        const QString folded = job.output.normalized(QString::NormalizationForm_D).toCaseFolded();
        // -1 means no twin. Each job points to the latest before it: IMG.png, img.png and Img.png
        // as jobs 0, 1 and 2 get -1, 0 and 1.
        job.caseTwin = int(lastFolded.value(folded, -1));
        lastFolded.insert(folded, index);
    }
    return plan;
}

}  // namespace lumora
