// BMP write and read of a 24-megapixel picture against the plain system calls on the same bytes
// and the same file system: writing them into a new file with an fsync (what dd conv=fsync
// does) and reading the file whole (what cat does); beside it the loader's whole-file read
// alone, and that read followed by a decode from memory (what the loader does with a file it
// cannot read in bands straight into the picture).
// Interleaved runs, medians.
//   build/bench/bmp_io_bench [DIR]   (DIR: where the files go; the current directory by default)
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "codecs/bmp_writer.h"
#include "codecs/image_loader.h"
#include "system/file_read.h"
#include "system/limits.h"

using namespace lumora;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timed(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QDir dir(argc > 1 ? argv[1] : QDir::currentPath());
    Picture picture(6000, 4000, PixelFormat::Rgb32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<Rgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] = rgbOf(x, y, x ^ y);
    }
    const QString ours = dir.filePath("bench-ours.bmp"), plain = dir.filePath("bench-plain.bmp");
    QFile::remove(ours);
    saveNewBmp(picture, ours);
    QFile file(ours);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    std::vector<double> write, dd, read, buffered, whole, cat;
    for (int round = 0; round < 15; ++round) {
        QFile::remove(ours);
        QFile::remove(plain);
        write.push_back(timed([&] { saveNewBmp(picture, ours); }));
        dd.push_back(timed([&] {
            const int fd = ::open(QFile::encodeName(plain).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.constData() + at,
                                          size_t(std::min<qsizetype>(bytes.size() - at, 1 << 20)));
                if (n <= 0) break;
                at += n;
            }
            ::fsync(fd);
            ::close(fd);
        }));
        read.push_back(timed([&] { loadImage(ours); }));
        buffered.push_back(timed([&] {
            const FileContents contents = readWholeFile(ours, kMaxFileBytes);
            decodeImage(contents.bytes.data(), contents.size);
        }));
        whole.push_back(timed([&] { readWholeFile(ours, kMaxFileBytes); }));
        cat.push_back(timed([&] {
            std::vector<char> buffer(1 << 20);
            const int fd = ::open(QFile::encodeName(ours).constData(), O_RDONLY | O_CLOEXEC);
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(fd);
        }));
    }
    QFile::remove(ours);
    QFile::remove(plain);
    std::printf("24 MP BMP write %.1f ms, plain write + fsync %.1f ms: %.2fx\n", median(write),
                median(dd), median(write) / median(dd));
    std::printf("24 MP BMP read  %.1f ms, plain read (cat) %.1f ms: %.2fx\n", median(read),
                median(cat), median(read) / median(cat));
    std::printf("   read whole and then decoded %.1f ms: %.2fx cat\n", median(buffered),
                median(buffered) / median(cat));
    std::printf("   the file read whole alone %.1f ms: %.2fx cat\n", median(whole),
                median(whole) / median(cat));
    return 0;
}
