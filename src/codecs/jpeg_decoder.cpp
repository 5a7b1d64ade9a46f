#include "codecs/jpeg_decoder.h"

#include "system/limits.h"
#include "system/picture_memory.h"

// jpeglib.h needs stdio's FILE declared first.
#include <jpeglib.h>
// After jpeglib.h: its configuration decides which messages there are.
#include <jerror.h>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/colour_convert.h"
#include "codecs/exif_block.h"
#include "codecs/exif_orientation.h"
#include "codecs/jpeg_parallel_decoder.h"
#include "codecs/photoshop_resources.h"
#include "codecs/xmp_packet.h"

namespace lumora {
namespace {

// The library reports through these; a fatal error jumps back to the step that called it.
// The steps below hold no C++ objects that a jump would skip.
struct Errors {
    jpeg_error_mgr library;
    std::jmp_buf jump;
    int warnings = 0;
    bool decoding = false;  // past the header: the scans are being read
    bool truncated = false;
    bool tooManyScans = false;
    bool tooCostly = false;
    bool cancelled = false;
    bool outOfMemory = false;  // the library could not get its memory
    const std::atomic<bool>* cancel = nullptr;
    // The work the scans ask for: the blocks each scan visits, added up as the scans start.
    int lastScan = 0;
    qint64 blockVisits = 0;
    qint64 visitBudget = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

void stop(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    errors->outOfMemory = cinfo->err->msg_code == JERR_OUT_OF_MEMORY;
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void onFatal(j_common_ptr cinfo) {
    stop(cinfo);
}

// Truncation is judged by the entropy-coded data, not by the markers. A scan's data ended too
// soon when the decoder needed bits that were not there before the next marker
// (JWRN_HIT_MARKER, "premature end of data segment": the end of the file, where the source
// gives a made-up EOI, an end marker put back, or the next scan's header), or when the file
// ran out in a scan before its last MCU row (the arithmetic decoder says nothing else). A
// restart marker met early is damage inside the scan, which the decoder gets over at that
// marker. A file that lacks only its end marker runs out after its last row and decodes whole.
bool dataEndedEarly(j_decompress_ptr cinfo, int code, bool decoding) {
    if (code == JWRN_HIT_MARKER)
        return cinfo->unread_marker < JPEG_RST0 || cinfo->unread_marker > JPEG_RST0 + 7;
    if (code != JWRN_JPEG_EOF) return false;
    if (!decoding) return true;  // inside the headers
    return cinfo->input_iMCU_row + 1 < cinfo->total_iMCU_rows;
}

// The warnings that say the entropy-coded data is corrupt: the library would go on and fill
// the rest of the interval or the picture with what it guesses, a wrecked picture.
bool corruptData(int code) {
    switch (code) {
        case JWRN_HIT_MARKER:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            return true;
        default:
            return false;
    }
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (dataEndedEarly(reinterpret_cast<j_decompress_ptr>(cinfo), code, errors->decoding)) {
        errors->truncated = true;
        stop(cinfo);
    }
    if (corruptData(code)) stop(cinfo);  // why() gives the library's words for it
    if (code == JWRN_JPEG_EOF) return;   // only the end marker is missing
    if (++errors->warnings > kMaxJpegWarnings) stop(cinfo);
}

// The blocks one scan visits: each of its components' blocks, as many as its MCUs cover.
qint64 currentScanBlocks(const jpeg_decompress_struct& cinfo) {
    qint64 blocks = 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info* c = cinfo.cur_comp_info[i];
        if (cinfo.comps_in_scan == 1)
            blocks += qint64(c->width_in_blocks) * c->height_in_blocks;
        else
            blocks += qint64(cinfo.MCUs_per_row) * cinfo.MCU_rows_in_scan * c->MCU_blocks;
    }
    return blocks;
}

// The blocks the scan of these component ids visits (ids the frame lacks count nothing).
qint64 scanBlocks(const jpeg_decompress_struct& cinfo, const uchar* ids, int count) {
    const qint64 mcusAcross = (qint64(cinfo.image_width) + 8 * cinfo.max_h_samp_factor - 1) /
                              (8 * cinfo.max_h_samp_factor);
    const qint64 mcusDown = (qint64(cinfo.image_height) + 8 * cinfo.max_v_samp_factor - 1) /
                            (8 * cinfo.max_v_samp_factor);
    qint64 blocks = 0;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < cinfo.num_components; ++i) {
            const jpeg_component_info& c = cinfo.comp_info[i];
            if (c.component_id != ids[k]) continue;
            blocks += count == 1 ? qint64(c.width_in_blocks) * c.height_in_blocks
                                 : mcusAcross * mcusDown * c.h_samp_factor * c.v_samp_factor;
            break;
        }
    return blocks;
}

// The scans the file holds and the blocks they visit in all, read from the markers alone
// before anything is decoded: a file of too many scans is refused without the work.
struct ScanPlan {
    int scans = 0;
    qint64 blockVisits = 0;
};

ScanPlan planScans(const jpeg_decompress_struct& cinfo, const uchar* data, qint64 size) {
    ScanPlan plan;
    qint64 at = 2;  // after SOI
    while (at + 4 <= size) {
        if (data[at] != 0xFF) break;
        const uchar marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (marker == 0xD9) break;  // EOI
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        const qint64 length = qint64(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size) break;
        const qint64 body = at + 4;
        at += 2 + length;
        if (marker != 0xDA) continue;
        const int count = data[body];
        if (count < 1 || count > 4 || 1 + 2 * count > length - 2) break;
        uchar ids[4];
        for (int k = 0; k < count; ++k)
            ids[k] = data[body + 1 + 2 * k];
        ++plan.scans;
        plan.blockVisits += scanBlocks(cinfo, ids, count);
        // The entropy-coded data runs to the next marker that is not a stuffed byte or a
        // restart marker.
        for (;;) {
            const void* ff = std::memchr(data + at, 0xFF, size_t(size - at));
            if (!ff) return plan;
            at = static_cast<const uchar*>(ff) - data;
            if (at + 1 >= size) return plan;
            const uchar next = data[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
                continue;
            }
            if (next == 0xFF) {
                ++at;
                continue;
            }
            break;
        }
    }
    return plan;
}

void onProgress(j_common_ptr cinfo) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    if (errors->cancel && errors->cancel->load(std::memory_order_relaxed)) {
        errors->cancelled = true;
        std::longjmp(errors->jump, 1);
    }
    if (decompress->input_scan_number > kMaxJpegScans) {
        errors->tooManyScans = true;
        std::longjmp(errors->jump, 1);
    }
    if (decompress->input_scan_number != errors->lastScan && decompress->comps_in_scan > 0) {
        errors->lastScan = decompress->input_scan_number;
        errors->blockVisits += currentScanBlocks(*decompress);
        if (errors->blockVisits > errors->visitBudget) {
            errors->tooCostly = true;
            std::longjmp(errors->jump, 1);
        }
    }
}

class Decoder {
  public:
    Decoder(const uchar* data, qint64 size, const std::atomic<bool>* cancel)
        : data_(data), size_(size) {
        errors_.cancel = cancel;
        cinfo_.err = jpeg_std_error(&errors_.library);
        errors_.library.error_exit = onFatal;
        errors_.library.emit_message = onMessage;
        progress_.progress_monitor = onProgress;
    }
    // Safe on a decoder never created: the library frees only the memory it has.
    ~Decoder() { jpeg_destroy_decompress(&cinfo_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The library's objects are made here, under the jump: making them takes memory too, and
    // the library reports its lack as a fatal error.
    bool readHeader() {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&cinfo_);
        cinfo_.progress = &progress_;
        jpeg_mem_src(&cinfo_, data_, static_cast<unsigned long>(size_));
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);   // EXIF
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);   // ICC profile
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 13, 0xFFFF);  // Photoshop's resources, IPTC
        return jpeg_read_header(&cinfo_, TRUE) == JPEG_HEADER_OK;
    }
    jpeg_decompress_struct& info() { return cinfo_; }

    // Refuses a file whose scans are too many or too dear before any of them is decoded; the
    // same checks run again while decoding, for scans the markers alone did not show.
    bool planFits(const uchar* data, qint64 size) {
        errors_.visitBudget = scanVisitBudget(imageBlocks());
        const ScanPlan plan = planScans(cinfo_, data, size);
        errors_.tooManyScans = plan.scans > kMaxJpegScans;
        errors_.tooCostly = !errors_.tooManyScans && plan.blockVisits > errors_.visitBudget;
        return !errors_.tooManyScans && !errors_.tooCostly;
    }
    bool start() {
        errors_.decoding = true;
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
    // Reads the next count rows into rows[0..count); false on a fatal error.
    bool readNextRows(uchar* const* rows, JDIMENSION count) {
        if (setjmp(errors_.jump)) return false;
        for (JDIMENSION done = 0; done < count;) {
            const JDIMENSION got =
                jpeg_read_scanlines(&cinfo_, const_cast<JSAMPARRAY>(rows + done), count - done);
            if (got == 0) return false;
            done += got;
        }
        return true;
    }
    bool finish() {
        if (setjmp(errors_.jump)) return false;
        return jpeg_finish_decompress(&cinfo_) != 0;
    }

    QString why() const {
        if (errors_.cancelled) return QStringLiteral("cancelled");
        if (errors_.outOfMemory) return outOfMemoryReason();
        if (errors_.tooManyScans)
            return QStringLiteral("damaged: more than %1 scans").arg(kMaxJpegScans);
        if (errors_.tooCostly)
            return QStringLiteral("unsupported: its scans pass over the picture more than %1 times")
                .arg(kMaxJpegScanPasses);
        if (errors_.truncated) return QStringLiteral("truncated: the JPEG data ends early");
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
    // Every component's blocks, as the frame header gives them.
    qint64 imageBlocks() const {
        qint64 blocks = 0;
        const int hMax = std::max(1, cinfo_.max_h_samp_factor);
        const int vMax = std::max(1, cinfo_.max_v_samp_factor);
        for (int i = 0; i < cinfo_.num_components; ++i) {
            const jpeg_component_info& c = cinfo_.comp_info[i];
            const qint64 w = (qint64(cinfo_.image_width) * c.h_samp_factor + hMax - 1) / hMax;
            const qint64 h = (qint64(cinfo_.image_height) * c.v_samp_factor + vMax - 1) / vMax;
            blocks += (w + 7) / 8 * ((h + 7) / 8);
        }
        return blocks;
    }
    // The first APP1 segment that is EXIF; read while the markers are kept, like the orientation.
    QByteArray exif() const {
        for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1)
                if (QByteArray block = exifFromApp1(m->data, m->data_length); !block.isEmpty())
                    return block;
        return {};
    }
    // The XMP packet, its extension's segments and Photoshop's resources (over as many APP13
    // segments as it takes), like the EXIF.
    void readBlocks(PictureMetadata& metadata) const {
        for (jpeg_saved_marker_ptr m = cinfo_.marker_list; m; m = m->next) {
            if (m->marker == JPEG_APP0 + 1) {
                if (metadata.xmp.isEmpty()) metadata.xmp = xmpFromApp1(m->data, m->data_length);
                if (QByteArray part = xmpExtensionFromApp1(m->data, m->data_length);
                    !part.isEmpty())
                    metadata.xmpExtension << part;
            } else if (m->marker == JPEG_APP0 + 13) {
                metadata.iptc += photoshopFromApp13(m->data, m->data_length);
            }
        }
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
    const uchar* data_;
    qint64 size_;
    jpeg_decompress_struct cinfo_{};
    Errors errors_;
    jpeg_progress_mgr progress_{};
};

// A JPEG read a strip at a time from the top: the same decoder, limits and refusals as
// decodeJpeg, for the pictures that need nothing of the whole (upright, not CMYK, no grey
// profile to convert through).
class JpegStripSource final : public StripSource {
  public:
    JpegStripSource(ByteBuffer bytes, qint64 size)
        : bytes_(std::move(bytes)), size_(size), decoder_(bytes_.data(), size, nullptr) {}

    bool open() {
        if (!decoder_.readHeader()) return false;
        jpeg_decompress_struct& info = decoder_.info();
        if (decoder_.orientation() != 1) return false;
        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) return false;
        metadata.iccProfile = decoder_.iccProfile();
        if (info.jpeg_color_space == JCS_GRAYSCALE) {
            if (!metadata.iccProfile.isEmpty()) return false;  // converted through it, whole
        }
        if (!fitsLimit(info.image_width, info.image_height)) return false;
        metadata.exif = decoder_.exif();
        metadata.dotsPerInch = decoder_.dotsPerInch(metadata.exif);
        decoder_.readBlocks(metadata);
        info.out_color_space = JCS_EXT_BGRA;
        if (!decoder_.planFits(bytes_.data(), size_)) return false;
        StripSource::size_ = QSize(int(info.image_width), int(info.image_height));
        progressive_ = info.progressive_mode;
        // Restart intervals that hold whole rows: strips decoded on their own, in any order.
        if (!progressive_ && defaultThreadCount() >= 2 &&
            worthDecodingInStrips(StripSource::size_)) {
            restarts_ = JpegRestartStrips::open(bytes_.data(), size_);
            if (restarts_ && restarts_->size() != StripSource::size_) restarts_.reset();
        }
        return true;
    }
    bool begin() override {
        if (restarts_) return true;
        // A progressive file's scans are all read here, into the library's coefficients.
        if (!decoder_.start()) return failed();
        const jpeg_decompress_struct& info = decoder_.info();
        if (QSize(int(info.output_width), int(info.output_height)) != StripSource::size_) {
            setError(QStringLiteral("damaged: cannot decode"));
            return false;
        }
        return true;
    }
    bool anyOrder() const override { return restarts_ != nullptr; }
    bool wantsWholeDecode() const override { return restartFailed_; }
    bool read(Picture& strip, int firstRow) override {
        if (restarts_) {
            if (restarts_->decode(strip, firstRow)) return true;
            restartFailed_ = true;
            setError(QStringLiteral("a restart interval does not decode on its own"));
            return false;
        }
        jpeg_decompress_struct& info = decoder_.info();
        if (firstRow != int(info.output_scanline) || strip.width() != int(info.output_width) ||
            firstRow + strip.height() > int(info.output_height)) {
            setError(QStringLiteral("rows asked out of order"));
            return false;
        }
        rows_.resize(size_t(strip.height()));
        for (int y = 0; y < strip.height(); ++y)
            rows_[size_t(y)] = strip.scanLine(y);
        if (!decoder_.readNextRows(rows_.data(), JDIMENSION(strip.height()))) return failed();
        return true;
    }
    bool finish() override { return restarts_ || decoder_.finish() || failed(); }

  private:
    bool failed() {
        setError(decoder_.why());
        return false;
    }
    ByteBuffer bytes_;
    qint64 size_;
    Decoder decoder_;
    bool progressive_ = false;
    std::vector<uchar*> rows_;
    std::unique_ptr<JpegRestartStrips> restarts_;
    std::atomic<bool> restartFailed_{false};
};

}  // namespace

std::unique_ptr<StripSource> openJpegStripSource(ByteBuffer bytes, qint64 size) {
    if (bytes.isNull() || size < 4) return nullptr;
    auto source = std::make_unique<JpegStripSource>(std::move(bytes), size);
    if (!source->open()) return nullptr;
    return source;
}

LoadedImage decodeJpeg(const uchar* data, qint64 size, int longSide,
                       const std::atomic<bool>* cancel) {
    if (!data || size < 4) return refused(QStringLiteral("truncated: the JPEG data ends early"));
    Decoder decoder(data, size, cancel);
    if (!decoder.readHeader()) return refused(decoder.why());
    jpeg_decompress_struct& info = decoder.info();
    const int orientation = decoder.orientation();
    QByteArray iccProfile = decoder.iccProfile();
    const QByteArray exif = decoder.exif();
    // The resolution the headers state: a JFIF segment met later, between scans, does not
    // change it (the output's headers are written before the pixels when it is streamed).
    const QSizeF dotsPerInch = decoder.dotsPerInch(exif);
    PictureMetadata blocks;
    decoder.readBlocks(blocks);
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
    if (!decoder.planFits(data, size) || !decoder.start()) return refused(decoder.why());
    Picture image = allocateBitmap(int(info.output_width), int(info.output_height));
    if (image.isNull()) return refused(outOfMemoryReason());
    std::vector<uchar*> rows(size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        rows[size_t(y)] = image.scanLine(y);
    const bool inStrips =
        !cmyk && worthDecodingInStrips(image.size()) &&
        decodeJpegInStrips(data, size, image, cancel, defaultThreadCount(), int(info.scale_denom));
    if (!inStrips && (!decoder.readRows(rows.data(), info.output_height) || !decoder.finish()))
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
                const Rgb rgb = rgbOf(c * k / 255, m * k / 255, ye * k / 255);
                *reinterpret_cast<Rgb*>(p) = rgb;
            }
        }
    }
    const Picture upright = orientUpright(image, orientation);
    if (upright.isNull()) return refused(outOfMemoryReason());
    const QSize full(int(info.image_width), int(info.image_height));
    LoadedImage loaded;
    loaded.image = upright;
    loaded.fullSize = orientation >= 5 ? full.transposed() : full;
    loaded.iccProfile = iccProfile;
    loaded.exif = exif;
    loaded.dotsPerInch = dotsPerInch;
    loaded.xmp = blocks.xmp;
    loaded.xmpExtension = blocks.xmpExtension;
    loaded.iptc = blocks.iptc;
    if (orientation >= 5) loaded.dotsPerInch.transpose();
    return loaded;
}

}  // namespace lumora
