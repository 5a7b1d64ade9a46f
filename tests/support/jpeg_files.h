#pragma once
// JPEG files made by libjpeg itself for the tests, with the settings a test asks for (sampling,
// restart markers, grey, progressive): the files other writers make, to read back.
#include <QByteArray>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs stdio's FILE declared first.
#include <jpeglib.h>

#include "codecs/jpeg_errors.h"
#include "system/picture.h"

namespace lumora::testing {

// How the file is made.
struct JpegMaking {
    int h = 2, v = 2;     // the luma's sampling factors (chroma at 1 x 1)
    int restartRows = 1;  // restart interval in MCU rows, or
    int restartMcus = 0;  // in MCUs when not 0
    bool grey = false;
    bool progressive = false;
    int quality = 85;
    bool optimize = false;  // Huffman tables made for the file, not the standard ones
};

inline bool compressJpegInto(jpeg_compress_struct* cinfo, JpegErrors* errors, const Picture* image,
                             const JpegMaking* making, unsigned char** buffer,
                             unsigned long* size) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, buffer, size);
    cinfo->image_width = JDIMENSION(image->width());
    cinfo->image_height = JDIMENSION(image->height());
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, making->quality, TRUE);
    cinfo->optimize_coding = making->optimize ? TRUE : FALSE;
    if (making->grey) jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
    cinfo->comp_info[0].h_samp_factor = making->h;
    cinfo->comp_info[0].v_samp_factor = making->v;
    cinfo->restart_in_rows = making->restartMcus ? 0 : making->restartRows;
    cinfo->restart_interval = unsigned(making->restartMcus);
    if (making->progressive) jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image->constScanLine(int(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

inline QByteArray libjpegFile(const Picture& image, const JpegMaking& making) {
    jpeg_compress_struct cinfo{};
    JpegErrors errors;
    cinfo.err = jpegErrorsFor(errors);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = compressJpegInto(&cinfo, &errors, &image, &making, &buffer, &size);
    jpeg_destroy_compress(&cinfo);
    QByteArray file =
        ok ? QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size)) : QByteArray();
    std::free(buffer);
    return file;
}

inline bool decompressJpegInto(jpeg_decompress_struct* cinfo, JpegErrors* errors,
                               const QByteArray* file, int scaleDenom, Picture* image) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(file->constData()),
                 static_cast<unsigned long>(file->size()));
    jpeg_read_header(cinfo, TRUE);
    cinfo->out_color_space = JCS_EXT_BGRA;
    cinfo->scale_num = 1;
    cinfo->scale_denom = unsigned(scaleDenom);
    jpeg_start_decompress(cinfo);
    *image = Picture(int(cinfo->output_width), int(cinfo->output_height), PixelFormat::Rgb32);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = image->scanLine(int(cinfo->output_scanline));
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// libjpeg-turbo decoding the file in one piece (at 1/scaleDenom), warnings and all; a null
// image on an error.
inline Picture libjpegDecode(const QByteArray& file, int scaleDenom = 1) {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors;
    cinfo.err = jpegErrorsFor(errors);
    Picture image;
    if (!decompressJpegInto(&cinfo, &errors, &file, scaleDenom, &image)) image = Picture();
    jpeg_destroy_decompress(&cinfo);
    return image;
}

}  // namespace lumora::testing
