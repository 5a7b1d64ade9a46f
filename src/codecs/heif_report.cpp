/*
 * Packs the outcome of a HEIF decode into one byte string and unpacks it at the other end of a
 * pipe. encodeHeifReport writes a fixed head with the sizes and block lengths, then the blocks:
 * error, ICC, EXIF, XMP. parseHeifReport cuts them in that same order, so the two must change
 * together. writeAllTo knows nothing of this layout and moves plain bytes.
 */
#include "codecs/heif_report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lumora {
namespace {

constexpr char kMagic[4] = {'L', 'H', 'R', '1'};

// Copied as raw bytes both ways: 36 in all, four of magic and eight 32-bit numbers, with no
// padding between.
struct Head {
    char magic[4];
    std::int32_t width, height, fullWidth, fullHeight;
    std::uint32_t errorBytes, iccBytes, exifBytes, xmpBytes;
};

}  // namespace

QByteArray encodeHeifReport(const LoadedImage& loaded) {
    const QByteArray error = loaded.error.toUtf8();
    Head head{};
    std::memcpy(head.magic, kMagic, sizeof kMagic);
    head.width = loaded.image.width();
    head.height = loaded.image.height();
    head.fullWidth = loaded.fullSize.width();
    head.fullHeight = loaded.fullSize.height();
    head.errorBytes = std::uint32_t(error.size());
    head.iccBytes = std::uint32_t(loaded.iccProfile.size());
    head.exifBytes = std::uint32_t(loaded.exif.size());
    head.xmpBytes = std::uint32_t(loaded.xmp.size());
    QByteArray report(reinterpret_cast<const char*>(&head), sizeof head);
    report += error;
    report += loaded.iccProfile;
    report += loaded.exif;
    report += loaded.xmp;
    return report;
}

std::optional<HeifReport> parseHeifReport(const QByteArray& bytes) {
    Head head;
    if (bytes.size() < qsizetype(sizeof head)) return std::nullopt;
    std::memcpy(&head, bytes.constData(), sizeof head);
    // Summed in 64 bits, since four 32-bit lengths could wrap round to a small total that matches.
    // A head with a 5-byte error and no other block needs exactly 41 bytes.
    const qint64 blocks = qint64(head.errorBytes) + head.iccBytes + head.exifBytes + head.xmpBytes;
    if (std::memcmp(head.magic, kMagic, sizeof kMagic) != 0 ||
        bytes.size() != qsizetype(sizeof head) + blocks)
        return std::nullopt;
    HeifReport report;
    qsizetype at = sizeof head;
    const auto take = [&](std::uint32_t size) {
        const QByteArray block = bytes.mid(at, qsizetype(size));
        at += qsizetype(size);
        return block;
    };
    report.error = QString::fromUtf8(take(head.errorBytes));
    report.iccProfile = take(head.iccBytes);
    report.exif = take(head.exifBytes);
    report.xmp = take(head.xmpBytes);
    report.size = QSize(head.width, head.height);
    report.fullSize = QSize(head.fullWidth, head.fullHeight);
    // A report says a refusal or a picture, never both nor neither.
    if (report.error.isEmpty() == (head.width <= 0 || head.height <= 0)) return std::nullopt;
    return report;
}

bool writeAllTo(int fd, const void* data, qint64 size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // A write may take less than asked, so the loop goes on from there; after EINTR the same
        // piece is tried again.
        const ssize_t n = ::write(fd, at, size_t(std::min<qint64>(size, qint64(1) << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= n;
    }
    return true;
}

}  // namespace lumora
