#include "codecs/jpeg_decoder.h"

#include "system/picture_memory.h"

// jpeglib.h needs stdio's FILE declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "codecs/colour_convert.h"
#include "codecs/exif_block.h"
#include "codecs/exif_orientation.h"

namespace lumora {
namespace {

// The library reports through these; a fatal error jumps back to the step that called it.
// The steps below hold no C++ objects that a jump would skip.
struct Errors {
    jpeg_error_mgr library;
    std::jmp_buf jump;
    int warnings = 0;
    bool endOfData = false;
    bool tooManyScans = false;
    bool cancelled = false;
    const std::atomic<bool>* cancel = nullptr;
    char message[JMSG_LENGTH_MAX] = {};
};

void onFatal(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    ++errors->warnings;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) errors->endOfData = true;
    if (errors->warnings > kMaxJpegWarnings || errors->endOfData) {
        (*cinfo->err->format_message)(cinfo, errors->message);
        std::longjmp(errors->jump, 1);
    }
}

void onProgress(j_common_ptr cinfo) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* progress = reinterpret_cast<Errors*>(cinfo->err);
    if (progress->cancel && progress->cancel->load(std::memory_order_relaxed)) {
        progress->cancelled = true;
        std::longjmp(progress->jump, 1);
    }
    if (decompress->input_scan_number > kMaxJpegScans) {
        auto* errors = reinterpret_cast<Errors*>(cinfo->err);
        errors->tooManyScans = true;
        std::longjmp(errors->jump, 1);
    }
}

class Decoder {
  public:
    Decoder(const uchar* data, qint64 size, const std::atomic<bool>* cancel) {
        errors_.cancel = cancel;
        cinfo_.err = jpeg_std_error(&errors_.library);
        errors_.library.error_exit = onFatal;
        errors_.library.emit_message = onMessage;
        progress_.progress_monitor = onProgress;
        jpeg_create_decompress(&cinfo_);
        cinfo_.progress = &progress_;
        jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(size));
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);  // EXIF
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);  // ICC profile
    }
    ~Decoder() { jpeg_destroy_decompress(&cinfo_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool readHeader() {
        if (setjmp(errors_.jump)) return false;
        return jpeg_read_header(&cinfo_, TRUE) == JPEG_HEADER_OK;
    }
    jpeg_decompress_struct& info() { return cinfo_; }

    bool start() {
        if (setjmp(errors_.jump)) return false;
        return jpeg_start_decompress(&cinfo_) != 0;
    }
    // Reads every row into rows[y]; false on a fatal error.
    bool readRows(uchar** rows, JDIMENSION count) {
        if (setjmp(errors_.jump)) return false;
        while (cinfo_.output_scanline < count) {
            JSAMPROW row = rows[cinfo_.output_scanline];
            if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) return false;
        }
        return true;
    }
    bool finish() {
        if (setjmp(errors_.jump)) return false;
        return jpeg_finish_decompress(&cinfo_) != 0;
    }

    QString why() const {
        if (errors_.cancelled) return QStringLiteral("cancelled");
        if (errors_.tooManyScans)
            return QStringLiteral("damaged: more than %1 scans").arg(kMaxJpegScans);
        if (errors_.endOfData) return QStringLiteral("truncated: the JPEG data ends early");
        if (errors_.warnings > kMaxJpegWarnings)
            return QStringLiteral("damaged: too much corrupt data");
        const QString message = QString::fromLocal8Bit(errors_.message);
        return QStringLiteral("damaged: %1")
            .arg(message.isEmpty() ? QStringLiteral("cannot decode") : message);
    }

    // Read before the decode finishes: finishing frees the saved markers.
    int orientation() const {
        for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1) {
                const int o = exifOrientation(m->data, m->data_length);
                if (o != 1) return o;
            }
        return 1;
    }
    // Read after the header and before the decode finishes, like the orientation.
    QByteArray iccProfile() {
        JOCTET* data = nullptr;
        unsigned length = 0;
        if (setjmp(errors_.jump)) return {};
        if (!jpeg_read_icc_profile(&cinfo_, &data, &length) || !data) return {};
        QByteArray profile(reinterpret_cast<const char*>(data), qsizetype(length));
        std::free(data);
        return profile;
    }
    bool adobeInverted() const { return cinfo_.saw_Adobe_marker; }
    // The first APP1 segment that is EXIF; read while the markers are kept, like the orientation.
    QByteArray exif() const {
        for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1)
                if (QByteArray block = exifFromApp1(m->data, m->data_length); !block.isEmpty())
                    return block;
        return {};
    }
    // The JFIF density, else EXIF's resolution.
    QSizeF dotsPerInch(const QByteArray& exif) const {
        if (cinfo_.saw_JFIF_marker && cinfo_.X_density > 0 && cinfo_.Y_density > 0) {
            if (cinfo_.density_unit == 1) return QSizeF(cinfo_.X_density, cinfo_.Y_density);
            if (cinfo_.density_unit == 2)
                return QSizeF(cinfo_.X_density * 2.54, cinfo_.Y_density * 2.54);
        }
        return exifResolution(exif);
    }

  private:
    jpeg_decompress_struct cinfo_{};
    Errors errors_;
    jpeg_progress_mgr progress_{};
};

}  // namespace

LoadedImage decodeJpeg(const uchar* data, qint64 size, int longSide,
                       const std::atomic<bool>* cancel) {
    if (!data || size < 4) return refused(QStringLiteral("truncated: the JPEG data ends early"));
    Decoder decoder(data, size, cancel);
    if (!decoder.readHeader()) return refused(decoder.why());
    jpeg_decompress_struct& info = decoder.info();
    const int orientation = decoder.orientation();
    QByteArray iccProfile = decoder.iccProfile();
    const QByteArray exif = decoder.exif();
    if (!fitsLimit(info.image_width, info.image_height))
        return refused(tooLargeReason(info.image_width, info.image_height));
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;  // BGRA bytes are RGB32's layout
    info.scale_num = 1;
    info.scale_denom = 1;
    if (longSide > 0) {
        const qint64 side = std::max(info.image_width, info.image_height);
        for (unsigned denom : {8u, 4u, 2u})
            if ((side + denom - 1) / denom >= longSide) {
                info.scale_denom = denom;
                break;
            }
    }
    if (!decoder.start()) return refused(decoder.why());
    QImage image = allocateBitmap(int(info.output_width), int(info.output_height));
    if (image.isNull()) return refused(QStringLiteral("too large: out of memory"));
    std::vector<uchar*> rows(size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        rows[size_t(y)] = image.scanLine(y);
    if (!decoder.readRows(rows.data(), info.output_height) || !decoder.finish())
        return refused(decoder.why());
    // A CMYK or grey picture's profile is for the file's colour space: the pixels go to sRGB
    // through it and it goes no further.
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool converted = cmyk   ? cmykToSrgb(image, iccProfile, decoder.adobeInverted())
                           : grey ? !iccProfile.isEmpty() && greyToSrgb(image, iccProfile)
                                  : false;
    if (cmyk || grey) iccProfile.clear();
    if (cmyk && !converted) {
        // C, M, Y, K bytes in place of B, G, R, A; Adobe's files store them inverted.
        const bool inverted = decoder.adobeInverted();
        for (int y = 0; y < image.height(); ++y) {
            auto* p = reinterpret_cast<uchar*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x, p += 4) {
                int c = p[0], m = p[1], ye = p[2], k = p[3];
                if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
                const QRgb rgb = qRgb(c * k / 255, m * k / 255, ye * k / 255);
                *reinterpret_cast<QRgb*>(p) = rgb;
            }
        }
    }
    const QImage upright = orientUpright(image, orientation);
    if (upright.isNull()) return refused(QStringLiteral("too large: out of memory"));
    const QSize full(int(info.image_width), int(info.image_height));
    LoadedImage loaded;
    loaded.image = upright;
    loaded.fullSize = orientation >= 5 ? full.transposed() : full;
    loaded.iccProfile = iccProfile;
    loaded.exif = exif;
    loaded.dotsPerInch = decoder.dotsPerInch(exif);
    if (orientation >= 5) loaded.dotsPerInch.transpose();
    return loaded;
}

}  // namespace lumora
