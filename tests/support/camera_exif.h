/*
 * Builds EXIF data with libexif and reads such data back for the tests. The builder sets the byte
 * order first, adds entries to the directories through small helpers, attaches a JPEG thumbnail
 * and saves the whole as one byte array. The readers parse a block into an owned ExifData and
 * fetch single values from it.
 */
#pragma once
// A camera's EXIF built with libexif (make, model, dates, artist, exposure, GPS, 300 dpi,
// orientation 6, a maker note and a thumbnail) in either byte order, and libexif's reading of a
// block.
#include <libexif/exif-data.h>
#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "support/images.h"

namespace lumora::testing {

// Lets unique_ptr give up its reference through libexif, which frees the data, its entries and its
// thumbnail with the last one.
struct ExifFree {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using Exif = std::unique_ptr<ExifData, ExifFree>;

// Adding comes before initializing because libexif finds the byte order for the default value
// through the entry's parent. The directory holds its own reference, so dropping the one from
// creation leaves the entry alive, and the returned pointer is good as long as the data keeps it.
inline ExifEntry* addEntry(ExifData* data, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_initialize(entry, tag);
    exif_entry_unref(entry);
    return entry;
}

inline void setText(ExifData* data, ExifIfd ifd, ExifTag tag, const char* text) {
    ExifEntry* entry = exif_entry_new();
    entry->tag = tag;
    entry->format = EXIF_FORMAT_ASCII;
    // ASCII values count their closing zero: "LT-1" takes five components, which are also five
    // bytes.
    entry->components = std::strlen(text) + 1;
    entry->size = unsigned(entry->components);
    // The memory comes from malloc because libexif takes it over and frees it together with the
    // entry.
    entry->data = static_cast<unsigned char*>(std::malloc(entry->size));
    std::memcpy(entry->data, text, entry->size);
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
}

inline void setRationals(ExifData* data, ExifIfd ifd, ExifTag tag,
                         std::initializer_list<ExifRational> values) {
    ExifEntry* entry = exif_entry_new();
    entry->tag = tag;
    entry->format = EXIF_FORMAT_RATIONAL;
    entry->components = values.size();
    // A rational is two 4-byte numbers, so the three values of a latitude take 24 bytes.
    entry->size = unsigned(8 * values.size());
    entry->data = static_cast<unsigned char*>(std::malloc(entry->size));
    int i = 0;
    // The numbers are written in the byte order the data has at this moment, so that order must be
    // set before this is called.
    for (const ExifRational& value : values)
        exif_set_rational(entry->data + 8 * i++, exif_data_get_byte_order(data), value);
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
}

// Bytes are stored as given, with no closing zero added, and the component count equals the byte
// count.
inline void setUndefined(ExifData* data, ExifIfd ifd, ExifTag tag, const QByteArray& bytes) {
    ExifEntry* entry = exif_entry_new();
    entry->tag = tag;
    entry->format = EXIF_FORMAT_UNDEFINED;
    entry->components = unsigned(bytes.size());
    entry->size = unsigned(bytes.size());
    entry->data = static_cast<unsigned char*>(std::malloc(entry->size));
    std::memcpy(entry->data, bytes.constData(), entry->size);
    exif_content_add_entry(data->ifd[ifd], entry);
    exif_entry_unref(entry);
}

inline const QByteArray kCameraMakerNote("LUMORA\0\0maker note: offsets from the block's start");

// A camera's APP1 payload: make, model, dates, artist, exposure, GPS, 300 dpi, orientation 6 (turn
// 90 degrees clockwise), a maker note and a thumbnail.
inline QByteArray cameraExif(ExifByteOrder order) {
    Exif data(exif_data_new());
    // Must come before the entries: values are encoded as they are added, and some helpers ask the
    // data for its order.
    exif_data_set_byte_order(data.get(), order);
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    setText(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Lumora Test Camera");
    setText(data.get(), EXIF_IFD_0, EXIF_TAG_MODEL, "LT-1");
    setText(data.get(), EXIF_IFD_0, EXIF_TAG_DATE_TIME, "2026:12:20 10:11:12");
    setText(data.get(), EXIF_IFD_0, EXIF_TAG_ARTIST, "A. Photographer");
    exif_set_short(addEntry(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION)->data, order, 6);
    setRationals(data.get(), EXIF_IFD_0, EXIF_TAG_X_RESOLUTION, {{300, 1}});
    setRationals(data.get(), EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION, {{300, 1}});
    exif_set_short(addEntry(data.get(), EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT)->data, order, 2);
    setText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:12:20 10:11:12");
    setRationals(data.get(), EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, {{1, 250}});
    setUndefined(data.get(), EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, kCameraMakerNote);
    // The GPS tags are plain numbers in libexif and overlap with other tags, hence the cast and
    // the separate directory. The values mean 35 degrees, 41 minutes and 22 seconds.
    setRationals(data.get(), EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE),
                 {{35, 1}, {41, 1}, {2200, 100}});
    setText(data.get(), EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), "N");
    QByteArray thumbnail;
    QBuffer buffer(&thumbnail);
    buffer.open(QIODevice::WriteOnly);
    toImage(noise(16, 12, 3)).save(&buffer, "jpeg");
    // The thumbnail is copied into malloc memory because the ExifData frees it at the end, while
    // the QByteArray keeps its own.
    data->data = static_cast<unsigned char*>(std::malloc(size_t(thumbnail.size())));
    std::memcpy(data->data, thumbnail.constData(), size_t(thumbnail.size()));
    data->size = unsigned(thumbnail.size());
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &bytes, &size);
    // The bytes are copied before the buffer that libexif allocated is freed. They begin with the
    // "Exif" header and its two zeros.
    const QByteArray payload(reinterpret_cast<const char*>(bytes), int(size));
    std::free(bytes);
    return payload;
}

// Takes a block without the six-byte header and puts it in front, since libexif looks for it. The
// length is given explicitly because the header contains zeros. The local payload may go
// afterwards, as libexif copies what it reads.
inline Exif parsed(const QByteArray& block) {
    const QByteArray payload = QByteArray("Exif\0\0", 6) + block;
    return Exif(exif_data_new_from_data(reinterpret_cast<const unsigned char*>(payload.constData()),
                                        unsigned(payload.size())));
}

inline QString text(ExifData* data, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    // A missing tag gives a fixed text instead of an empty string, so a test can tell it from an
    // entry that is there but blank.
    if (!entry) return "(none)";
    char value[256];
    return QString::fromUtf8(exif_entry_get_value(entry, value, sizeof value));
}

inline int orientation(ExifData* data) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // Without the tag the answer is 1, the EXIF value for an upright picture. The number is read
    // in the block's own byte order, so both orders give the same result.
    return entry ? exif_get_short(entry->data, exif_data_get_byte_order(data)) : 1;
}

}  // namespace lumora::testing
