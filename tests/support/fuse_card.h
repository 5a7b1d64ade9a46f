#pragma once
// A camera card for the tests: an exFAT file system made in an image file (mkfs.exfat) and
// mounted through FUSE (exfat-fuse), as a desktop mounts a user's card; or a FAT one (mkfs.vfat,
// fusefat, which keeps no file modes either). Such a file system has no unnamed files, no rename
// that refuses to replace, no hard links, and ignores case, giving each spelling of a name its
// own inode. As root an exFAT image is attached to a loop device first (exfat-fuse wants a block
// device then); otherwise, and for FAT, the image is mounted as it is. skipReason() says why there
// is no card (no /dev/fuse, a tool missing, a mount refused): the caller skips, saying so.
#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>

namespace lumora::testing {

enum class CardFormat { ExFat, Fat };

class FuseCard {
  public:
    // The image and the mount point go into workDir (which must exist).
    explicit FuseCard(const QString& workDir, int megabytes = 64,
                      CardFormat format = CardFormat::ExFat)
        : image_(workDir + "/card.img"), mountPoint_(workDir + "/card") {
        const bool fat = format == CardFormat::Fat;
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            skip_ = QStringLiteral("no /dev/fuse here: ") + QString::fromLocal8Bit(strerror(errno));
            return;
        }
        ::close(fuse);
        const bool root = ::geteuid() == 0;
        QStringList tools = fat ? QStringList{"mkfs.vfat", "fusefat"}
                                : QStringList{"mkfs.exfat", "mount.exfat-fuse"};
        tools << (root ? QStringList{"losetup", "umount"} : QStringList{"fusermount3"});
        for (const QString& tool : tools)
            if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
                    .isEmpty()) {
                skip_ =
                    tool +
                    (fat ? QStringLiteral(" is missing (Debian: fusefat, dosfstools, fuse3)")
                         : QStringLiteral(" is missing (Debian: exfat-fuse, exfatprogs, fuse3)"));
                return;
            }
        QDir().mkpath(mountPoint_);
        if (!run("truncate", {"-s", QString::number(megabytes) + "M", image_}) ||
            !run(fat ? "mkfs.vfat" : "mkfs.exfat", {image_}))
            return;
        if (fat) {
            mounted_ = run("fusefat", {"-o", "rw+", image_, mountPoint_});
            return;
        }
        QString device = image_;
        if (root) {
            QString attached;
            if (!run("losetup", {"--find", "--show", image_}, &attached)) return;
            loop_ = attached.trimmed();
            device = loop_;
        }
        mounted_ = run("mount.exfat-fuse", {device, mountPoint_});
    }
    ~FuseCard() {
        if (mounted_ && !run(unmount(), {mountPoint_}))
            run(unmount(), {::geteuid() == 0 ? "-l" : "-uz", mountPoint_});
        if (!loop_.isEmpty()) run("losetup", {"--detach", loop_});
    }
    FuseCard(const FuseCard&) = delete;
    FuseCard& operator=(const FuseCard&) = delete;

    // Empty when the card is mounted at path().
    QString skipReason() const { return mounted_ ? QString() : skip_; }
    QString path() const { return mountPoint_; }

  private:
    static QString unmount() { return ::geteuid() == 0 ? "umount" : "fusermount3"; }
    // Runs the tool; false (the reason kept for skipReason) when it did not end well.
    bool run(const QString& tool, QStringList arguments, QString* out = nullptr) {
        if (tool == "fusermount3" && arguments.size() == 1) arguments.prepend("-u");
        QProcess process;
        process.start(tool, arguments);
        const bool ok = process.waitForFinished(60000) &&
                        process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (out) *out = QString::fromLocal8Bit(process.readAllStandardOutput());
        if (!ok && skip_.isEmpty())
            skip_ = tool + " " + arguments.join(' ') + ": " +
                    QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return ok;
    }

    QString image_, mountPoint_, loop_, skip_;
    bool mounted_ = false;
};

}  // namespace lumora::testing
