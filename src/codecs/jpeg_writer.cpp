#include "codecs/jpeg_writer.h"

#include "codecs/exif_block.h"
#include "codecs/photoshop_resources.h"
#include "codecs/xmp_packet.h"

// jpeglib.h needs stdio's FILE declared first.
#include <jpeglib.h>
// After jpeglib.h: its configuration decides which messages there are.
#include <jerror.h>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include "codecs/jpeg_parallel_encoder.h"
#include "system/limits.h"

namespace lumora {
namespace {

constexpr size_t kOutputBuffer = 1 << 20;

// The staging buffer for a picture's bytes: a megabyte, or less for a small picture (its pixels'
// bytes, 16 KB at least). A block of a megabyte is mapped and handed back at each encode, which
// for a thumbnail stops every other thread of the process for the flush of its address
// translations.
size_t outputBufferFor(const Picture& image) {
    const qint64 pixels = qint64(image.width()) * image.height();
    return size_t(std::clamp<qint64>(4 * pixels, qint64(16) << 10, qint64(kOutputBuffer)));
}

// The library reports through this; a fatal error jumps back to writeJpeg, which holds no C++
// object that the jump would skip past uncleaned.
// The error manager comes first: the handlers find the sink through cinfo->err, which the
// library keeps from before jpeg_create_compress to the end.
struct Sink {
    jpeg_error_mgr errors;
    jpeg_destination_mgr destination;
    std::jmp_buf jump;
    FileWriter* out;
    JOCTET* buffer;
    size_t bufferSize;
    bool writeFailed;
};

Sink* sinkOf(j_compress_ptr cinfo) {
    return reinterpret_cast<Sink*>(cinfo->err);
}

void startDestination(j_compress_ptr cinfo) {
    Sink* sink = sinkOf(cinfo);
    sink->destination.next_output_byte = sink->buffer;
    sink->destination.free_in_buffer = sink->bufferSize;
}

boolean emptyBuffer(j_compress_ptr cinfo) {
    Sink* sink = sinkOf(cinfo);
    if (!sink->out->write(sink->buffer, sink->bufferSize)) {
        sink->writeFailed = true;
        std::longjmp(sink->jump, 1);
    }
    startDestination(cinfo);
    return TRUE;
}

void finishDestination(j_compress_ptr cinfo) {
    Sink* sink = sinkOf(cinfo);
    const size_t used = sink->bufferSize - sink->destination.free_in_buffer;
    if (used && !sink->out->write(sink->buffer, used)) {
        sink->writeFailed = true;
        std::longjmp(sink->jump, 1);
    }
}

// Must not return: the library does not expect to go on after a fatal error, and its default
// handler would end the process.
void onFatal(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Sink*>(cinfo->err)->jump, 1);
}

// The APP segments to write, made apart from the steps that may jump.
struct Segment {
    int marker;
    QByteArray payload;
};
std::vector<Segment> segmentsOf(const PictureMetadata& metadata) {
    std::vector<Segment> segments;
    if (!metadata.exif.isEmpty() && metadata.exif.size() <= kMaxJpegExif)
        segments.push_back({JPEG_APP0 + 1, QByteArray("Exif\0\0", 6) + metadata.exif});
    if (!metadata.xmp.isEmpty() && metadata.xmp.size() <= kMaxJpegXmp) {
        segments.push_back({JPEG_APP0 + 1, QByteArray(kXmpApp1Namespace, sizeof kXmpApp1Namespace) +
                                               metadata.xmp});
        for (const QByteArray& part : metadata.xmpExtension)
            segments.push_back(
                {JPEG_APP0 + 1,
                 QByteArray(kXmpExtensionNamespace, sizeof kXmpExtensionNamespace) + part});
    }
    // Photoshop's resources, over as many segments as they take.
    const QByteArray head(kPhotoshopApp13, sizeof kPhotoshopApp13);
    for (qsizetype at = 0; at < metadata.iptc.size(); at += kMaxApp13Resources)
        segments.push_back({JPEG_APP0 + 13, head + metadata.iptc.mid(at, kMaxApp13Resources)});
    return segments;
}

// The steps that may jump, apart from the C++ objects of writeJpeg.
struct Extras {
    const QByteArray* icc;
    const std::vector<Segment>* segments;  // in order, after EXIF's APP1: before the profile
    QSizeF dotsPerInch;
};

bool compress(jpeg_compress_struct* cinfo, Sink* sink, const Picture* image, int quality,
              const Extras* extras) {
    const QByteArray* icc = extras->icc;
    if (setjmp(sink->jump)) return false;
    jpeg_create_compress(cinfo);
    cinfo->dest = &sink->destination;
    cinfo->image_width = JDIMENSION(image->width());
    cinfo->image_height = JDIMENSION(image->height());
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRX;  // RGB32's bytes in memory
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, std::clamp(quality, 1, 100), TRUE);
    if (quality >= 90)
        for (int c = 0; c < cinfo->num_components; ++c)
            cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
    cinfo->optimize_coding = FALSE;
    if (!extras->dotsPerInch.isEmpty()) {
        cinfo->density_unit = 1;  // dots per inch
        cinfo->X_density = UINT16(std::clamp(qRound(extras->dotsPerInch.width()), 1, 65535));
        cinfo->Y_density = UINT16(std::clamp(qRound(extras->dotsPerInch.height()), 1, 65535));
    }
    jpeg_start_compress(cinfo, TRUE);
    // APP1 (EXIF, XMP) and APP2 (the profile) before APP13, in the order of their markers.
    for (const Segment& segment : *extras->segments)
        if (segment.marker == JPEG_APP0 + 1)
            jpeg_write_marker(cinfo, segment.marker,
                              reinterpret_cast<const JOCTET*>(segment.payload.constData()),
                              unsigned(segment.payload.size()));
    if (!icc->isEmpty())
        jpeg_write_icc_profile(cinfo, reinterpret_cast<const JOCTET*>(icc->constData()),
                               unsigned(icc->size()));
    for (const Segment& segment : *extras->segments)
        if (segment.marker != JPEG_APP0 + 1)
            jpeg_write_marker(cinfo, segment.marker,
                              reinterpret_cast<const JOCTET*>(segment.payload.constData()),
                              unsigned(segment.payload.size()));
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image->constScanLine(int(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

JpegPartEncoder jpegPartEncoder(int quality, const PictureMetadata& metadata) {
    return [=](const Picture& strip, bool first, FileWriter& to) {
        return first ? writeJpegUnstriped(strip, quality, metadata, to)
                     : writeJpegUnstriped(strip, quality, {}, to);
    };
}

bool writeJpeg(const Picture& image, int quality, const PictureMetadata& metadata,
               FileWriter& out) {
    return encodeJpegInStrips(image, jpegPartEncoder(quality, metadata), out);
}

bool writeJpegUnstriped(const Picture& source, int quality, const PictureMetadata& metadata,
                        FileWriter& out) {
    const Picture& image = source;
    if (image.format() == PixelFormat::Alpha8) {
        out.fail(EINVAL);  // no colours to encode
        return false;
    }
    if (image.isNull() || image.width() > kMaxJpegSide || image.height() > kMaxJpegSide) {
        out.fail(EOVERFLOW);
        return false;
    }
    // Asked for without throwing: this runs on the worker pool's threads, strip by strip.
    const size_t bufferSize = outputBufferFor(image);
    const std::unique_ptr<JOCTET[]> buffer(new (std::nothrow) JOCTET[bufferSize]);
    if (!buffer) {
        out.fail(ENOMEM);
        return false;
    }
    jpeg_compress_struct cinfo{};
    Sink sink{};
    sink.out = &out;
    sink.buffer = buffer.get();
    sink.bufferSize = bufferSize;
    sink.destination.init_destination = startDestination;
    sink.destination.empty_output_buffer = emptyBuffer;
    sink.destination.term_destination = finishDestination;
    cinfo.err = jpeg_std_error(&sink.errors);
    sink.errors.error_exit = onFatal;
    const std::vector<Segment> segments = segmentsOf(metadata);
    const Extras extras{&metadata.iccProfile, &segments, metadata.dotsPerInch};
    const bool ok = compress(&cinfo, &sink, &image, quality, &extras);
    const bool outOfMemory = !ok && sink.errors.msg_code == JERR_OUT_OF_MEMORY;
    jpeg_destroy_compress(&cinfo);
    if (!ok && !sink.writeFailed) out.fail(outOfMemory ? ENOMEM : EINVAL);
    return ok;
}

}  // namespace lumora
