// The browser's thumbnail of a JPEG (the loader's preview at the thumbnail's side) against
// libjpeg's own 1/8-scale decode of the same file into RGB, as djpeg -scale 1/8 does it: both
// read the file from the page cache each time; interleaved runs, medians.
//   build/bench/thumbnail_bench PHOTO.jpg...
// jpeglib.h needs stdio's FILE and size_t declared first.
#include <cstdio>

#include <jpeglib.h>

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <vector>

#include "codecs/image_loader.h"

using namespace lumora;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// libjpeg at 1/8 into RGB rows, the file read whole first.
bool libjpegEighth(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    std::vector<unsigned char> row(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: thumbnail_bench PHOTO.jpg...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        std::vector<double> ours, theirs;
        for (int round = 0; round < 15; ++round) {
            QElapsedTimer t;
            t.start();
            const LoadedImage preview = loadPreview(path, 160);
            ours.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!preview.ok()) {
                std::fprintf(stderr, "%s: %s\n", argv[i], qPrintable(preview.error));
                return 1;
            }
            t.restart();
            libjpegEighth(path);
            theirs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("%s (%lld KB): thumbnail %.1f ms, libjpeg 1/8 %.1f ms: %.2fx\n", argv[i],
                    QFile(path).size() / 1024, median(ours), median(theirs),
                    median(ours) / median(theirs));
    }
    return 0;
}
