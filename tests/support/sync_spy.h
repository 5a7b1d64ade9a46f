#pragma once
// The tests' side of the sync spy (sync_spy.cpp): a log of the syncs and names a write made, and
// whether they came in the order that makes a file durable.
#include <sys/stat.h>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>

extern "C" void lumora_sync_spy(const char* logPath, const char* fail);

namespace lumora::testing {

struct SpiedCall {
    QByteArray kind;       // fsync-file, fsync-directory, fdatasync-file, syncfs, name
    QByteArray file;       // DEV:INO (for syncfs: DEV)
    QByteArray directory;  // for name: the directory's DEV:INO
    int result = 0;        // 0 or the errno
};

inline QList<SpiedCall> readSpyLog(const QString& path) {
    QList<SpiedCall> calls;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3) calls.append({fields[0], fields[1], {}, fields[2].toInt()});
        if (fields.size() == 4) calls.append({fields[0], fields[1], fields[2], fields[3].toInt()});
    }
    return calls;
}

// DEV:INO of what is at path (not followed), or DEV alone; empty when there is nothing.
inline QByteArray fileId(const QString& path, bool deviceOnly = false) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    const QByteArray device = QByteArray::number(qulonglong(st.st_dev));
    return deviceOnly ? device : device + ':' + QByteArray::number(qulonglong(st.st_ino));
}

// While it lives, the spy logs this process's syncs and names (and fails the calls asked for).
class SyncSpy {
  public:
    explicit SyncSpy(const char* fail = "") {
        lumora_sync_spy(QFile::encodeName(logPath()).constData(), fail);
    }
    ~SyncSpy() { lumora_sync_spy(nullptr, nullptr); }
    SyncSpy(const SyncSpy&) = delete;
    SyncSpy& operator=(const SyncSpy&) = delete;
    QString logPath() const { return dir_.filePath("sync.log"); }
    QList<SpiedCall> calls() const { return readSpyLog(logPath()); }

  private:
    QTemporaryDir dir_;
};

// What is wrong with the order in which the file now at target was made durable: its bytes
// synced (its own fsync, or a syncfs of its file system) before any name was given to it, and
// its name synced (an fsync of its directory, or a syncfs) after the last name it was given.
// Empty when nothing is.
inline QString durabilityProblem(const QList<SpiedCall>& calls, const QString& target) {
    const QByteArray file = fileId(target);
    const QByteArray directory = fileId(QFileInfo(target).absolutePath());
    const QByteArray device = fileId(target, true);
    if (file.isEmpty()) return QStringLiteral("no file at ") + target;
    qsizetype firstName = -1, lastName = -1;
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls[i].kind == "name" && calls[i].file == file && calls[i].result == 0) {
            if (firstName < 0) firstName = i;
            lastName = i;
        }
    if (firstName < 0) return QStringLiteral("no link or rename named the file");
    if (calls[lastName].directory != directory)
        return QStringLiteral("the last name was given in another directory");
    const auto synced = [&](qsizetype from, qsizetype to, const QByteArray& kind,
                            const QByteArray& what) {
        for (qsizetype i = from; i < to; ++i)
            if (calls[i].kind == kind && calls[i].file == what && calls[i].result == 0) return true;
        return false;
    };
    if (!synced(0, firstName, "fsync-file", file) && !synced(0, firstName, "syncfs", device))
        return QStringLiteral("the bytes were not synced before the file was named");
    if (!synced(lastName + 1, calls.size(), "fsync-directory", directory) &&
        !synced(lastName + 1, calls.size(), "syncfs", device))
        return QStringLiteral("the name was not synced after it was given");
    return {};
}

}  // namespace lumora::testing
