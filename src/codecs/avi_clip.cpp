/*
 * Turns the bytes of a RIFF AVI file into a list of decoded pictures and a frame interval. The
 * bytes are split into nested chunks, the header list gives the first video stream's size, depth
 * and palette, and the movie list is then walked twice with the same filter: once to count frames
 * against the memory limit, once to decode them. Decoding draws into one running picture, which is
 * copied after each frame, because an RLE8 frame may change only part of the one before. Failures
 * come back as a clip whose error is set. Chunks are views into the caller's bytes, which must
 * stay alive until reading ends.
 */
#include "codecs/avi_clip.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "system/file_read.h"
#include "system/limits.h"

namespace lumora {
namespace {

// A bounds-checked view of the file's bytes.
struct Span {
    // Null in a default span; readAviClip relies on this to tell that no movie list was found.
    const uchar* data = nullptr;
    qint64 size = 0;

    std::optional<quint32> u32(qint64 at) const {
        if (at < 0 || at + 4 > size) return std::nullopt;
        return qFromLittleEndian<quint32>(data + at);
    }
    std::optional<quint16> u16(qint64 at) const {
        if (at < 0 || at + 2 > size) return std::nullopt;
        return qFromLittleEndian<quint16>(data + at);
    }
    bool tagAt(qint64 at, const char* tag) const {
        return at >= 0 && at + 4 <= size && std::memcmp(data + at, tag, 4) == 0;
    }
    // A range that does not fit gives an empty span, not a shortened one. Comparing length with
    // size - at avoids a sum that could overflow.
    Span sub(qint64 at, qint64 length) const {
        if (at < 0 || length < 0 || at > size || length > size - at) return {};
        return {data + at, length};
    }
};

struct Chunk {
    QByteArray id;
    Span body;
    QByteArray listType;  // for RIFF and LIST chunks
};

// The chunks of a RIFF or LIST body; stops at the first chunk that runs past the data.
QList<Chunk> chunksOf(Span span) {
    QList<Chunk> chunks;
    qint64 at = 0;
    while (at + 8 <= span.size) {
        const QByteArray id(reinterpret_cast<const char*>(span.data + at), 4);
        // The loop condition leaves at least 8 bytes at this point, so the optional always holds a
        // value.
        const quint32 length = *span.u32(at + 4);
        if (qint64(length) > span.size - at - 8) break;
        Chunk chunk{id, span.sub(at + 8, length), {}};
        if ((id == "LIST" || id == "RIFF") && length >= 4) {
            chunk.listType = QByteArray(reinterpret_cast<const char*>(chunk.body.data), 4);
            // The body of a list starts after its four-byte type, so it can be passed to chunksOf
            // again as it is.
            chunk.body = chunk.body.sub(4, length - 4);
        }
        chunks << chunk;
        // Chunks start on even offsets: a body of 5 bytes is followed by a padding byte, so the
        // step is 8 + 5 + 1 = 14.
        at += 8 + qint64(length) + (length & 1);
        if (chunks.size() > 100000) break;
    }
    return chunks;
}

struct Format {
    int width = 0, height = 0, bits = 0;
    quint32 compression = 0;
    QList<Rgb> palette;
};

// Reads a BITMAPINFOHEADER and the palette behind it. The colour count at offset 32 is required
// too, so fewer than 36 bytes are refused as cut short.
std::optional<Format> readFormat(Span strf, QString* error) {
    Format f;
    const auto size = strf.u32(0);
    const auto width = strf.u32(4);
    const auto height = strf.u32(8);
    const auto bits = strf.u16(14);
    const auto compression = strf.u32(16);
    const auto colours = strf.u32(32);
    if (!size || !width || !height || !bits || !compression || !colours) {
        *error = QStringLiteral("damaged: the stream format is cut short");
        return std::nullopt;
    }
    // The sides are signed in the file: a negative height, which marks rows stored from the top,
    // is refused below, so the decoders can assume bottom-up rows.
    f.width = int(qint32(*width));
    f.height = int(qint32(*height));
    f.bits = *bits;
    f.compression = *compression;
    if (f.width <= 0 || f.height <= 0 || f.width > kMaxClipSide || f.height > kMaxClipSide) {
        *error =
            QStringLiteral("unsupported: frames must be 1 to %1 pixels a side").arg(kMaxClipSide);
        return std::nullopt;
    }
    const bool rgb8 = f.compression == 0 && f.bits == 8;
    const bool rgb24 = f.compression == 0 && f.bits == 24;
    const bool rle8 = f.compression == 1 && f.bits == 8;
    if (!rgb8 && !rgb24 && !rle8) {
        *error = QStringLiteral("unsupported: only uncompressed and RLE8 frames are played");
        return std::nullopt;
    }
    if (f.bits == 8) {
        // A count of 0 stands for the full 256 colours, and a larger one is cut to what an 8-bit
        // index can reach.
        const quint32 count = *colours == 0 ? 256 : std::min<quint32>(*colours, 256);
        // The palette begins where the header's own stated size ends, so longer headers work as
        // well.
        const qint64 at = qint64(*size);
        for (quint32 i = 0; i < count; ++i) {
            const auto entry = strf.u32(at + 4 * qint64(i));
            if (!entry) break;
            // An entry is stored as blue, green, red and a spare byte; read as little-endian it is
            // already 0xRRGGBB, and the spare byte gives way to opaque alpha.
            f.palette << (0xFF000000u | (*entry & 0xFFFFFFu));
        }
        // Filled up with black to 256 entries, so that any pixel byte is a valid index without a
        // check in the decoders.
        while (f.palette.size() < 256)
            f.palette << 0xFF000000u;
    }
    return f;
}

// Decodes one RLE8 frame over the previous one (skipped pixels keep their colour).
void decodeRle8(Span data, const Format& f, Picture& frame) {
    int x = 0, y = f.height - 1;  // bottom-up
    qint64 at = 0;
    auto put = [&](uchar index) {
        if (x >= 0 && x < f.width && y >= 0 && y < f.height)
            reinterpret_cast<Rgb*>(frame.scanLine(y))[x] = f.palette[index];
        // Moves on even when the pixel fell outside the picture, so an overlong run is clipped and
        // not wrapped to the next row.
        ++x;
    };
    while (at + 1 < data.size && y >= 0) {
        const uchar count = data.data[at];
        const uchar code = data.data[at + 1];
        at += 2;
        if (count > 0) {
            // A run: the bytes 3, 7 put index 7 three times.
            for (int i = 0; i < count; ++i)
                put(code);
        } else if (code == 0) {
            x = 0;
            --y;
        } else if (code == 1) {
            return;
        } else if (code == 2) {
            if (at + 1 >= data.size) return;
            // A jump right and up over pixels that keep the previous frame's colour.
            x += data.data[at];
            y -= data.data[at + 1];
            at += 2;
        } else {
            // A literal run is drawn whole or not at all; what was drawn before a cut stays in the
            // frame.
            if (at + code > data.size) return;
            for (int i = 0; i < code; ++i)
                put(data.data[at + i]);
            // Literal runs are padded to an even length: 5 indices take 6 bytes.
            at += code + (code & 1);
        }
    }
}

bool decodeUncompressed(Span data, const Format& f, Picture& frame) {
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
    // so 16 bytes and not 15.
    const qint64 stride = (qint64(f.width) * f.bits + 31) / 32 * 4;
    if (data.size < stride * f.height) return false;
    for (int row = 0; row < f.height; ++row) {
        const uchar* in = data.data + stride * (f.height - 1 - row);
        auto* out = reinterpret_cast<Rgb*>(frame.scanLine(row));
        for (int x = 0; x < f.width; ++x) {
            if (f.bits == 8)
                out[x] = f.palette[in[x]];
            else
                out[x] = 0xFF000000u | quint32(in[3 * x + 2]) << 16 | quint32(in[3 * x + 1]) << 8 |
                         in[3 * x];
        }
    }
    return true;
}

AviClip failure(const QString& why) {
    AviClip clip;
    clip.error = why;
    return clip;
}

}  // namespace

AviClip readAviClip(const QByteArray& bytes) {
    const Span file{reinterpret_cast<const uchar*>(bytes.constData()), bytes.size()};
    if (!file.tagAt(0, "RIFF") || !file.tagAt(8, "AVI "))
        return failure(QStringLiteral("not an AVI clip"));
    const quint32 riffLength = *file.u32(4);
    // The RIFF length counts the four-byte form type already passed, hence the 4 taken off. The
    // smaller of the two lengths lets a file shorter than it claims still be read up to its end.
    const Span body = file.sub(12, std::min<qint64>(qint64(riffLength) - 4, file.size - 12));
    const QList<Chunk> top = chunksOf(body);

    AviClip clip;
    std::optional<Format> format;
    Span movi;
    for (const Chunk& chunk : top) {
        if (chunk.id == "LIST" && chunk.listType == "hdrl") {
            for (const Chunk& h : chunksOf(chunk.body)) {
                if (h.id == "avih") {
                    // Capped at ten seconds, which also keeps the value within an int.
                    if (const auto usec = h.body.u32(0))
                        clip.microsecondsPerFrame = int(std::min<quint32>(*usec, 10'000'000));
                } else if (h.id == "LIST" && h.listType == "strl" && !format) {
                    bool video = false;
                    for (const Chunk& s : chunksOf(h.body)) {
                        // The stream header has to come before the format for the format to be
                        // taken; a strf ahead of its strh is passed over.
                        if (s.id == "strh") video = s.body.tagAt(0, "vids");
                        if (s.id == "strf" && video) {
                            QString why;
                            format = readFormat(s.body, &why);
                            if (!format) return failure(why);
                        }
                    }
                }
            }
        } else if (chunk.id == "LIST" && chunk.listType == "movi") {
            movi = chunk.body;
        }
    }
    if (!format) return failure(QStringLiteral("damaged: no video stream"));
    if (!movi.data) return failure(QStringLiteral("damaged: no frames"));

    Picture current(format->width, format->height, PixelFormat::Rgb32);
    if (current.isNull()) return failure(outOfMemoryReason());
    current.fill(format->bits == 8 ? format->palette[0] : 0xFF000000u);
    // The frames are held decoded: their memory together is bounded, and a frame that cannot be
    // stored fails the clip as a whole.
    const qint64 frameBytes = qint64(format->width) * format->height * 4;
    // Must match the stride in decodeUncompressed, whose result is ignored on the strength of the
    // size check made with this one.
    const qint64 stride = (qint64(format->width) * format->bits + 31) / 32 * 4;
    // The video chunks that give a frame, in order (a short uncompressed one gives none).
    const auto forEachFrame = [&](const std::function<bool(const Chunk&)>& visit) {
        // Goes into "rec " lists up to four deep, which bounds the recursion on a crafted nesting.
        // A false from visit ends the walk at every level.
        std::function<bool(Span, int)> walk = [&](Span span, int depth) {
            for (const Chunk& c : chunksOf(span)) {
                if (c.id == "LIST" && c.listType == "rec ") {
                    if (depth < 4 && !walk(c.body, depth + 1)) return false;
                    continue;
                }
                if (c.id.size() != 4 || c.id.mid(0, 2) != "00" ||
                    (c.id.mid(2) != "db" && c.id.mid(2) != "dc"))
                    continue;
                if (format->compression != 1 && c.body.size < stride * format->height) continue;
                if (!visit(c)) return false;
            }
            return true;
        };
        walk(movi, 0);
    };
    // The frames' memory is known before any is decoded: a clip beyond it is refused at once.
    qint64 frameCount = 0;
    // Stops on reaching kMaxClipFrames, the same cap the decoding pass keeps, so the memory is
    // judged for the frames that will be held.
    forEachFrame([&](const Chunk&) { return ++frameCount < kMaxClipFrames; });
    if (frameCount * frameBytes > kMaxClipBytes)
        return failure(
            QStringLiteral("too large: the frames need more than %1 MB").arg(kMaxClipBytes >> 20));
    QString tooMuch;
    forEachFrame([&](const Chunk& c) {
        if (clip.frames.size() >= kMaxClipFrames) return false;
        if (format->compression == 1)
            decodeRle8(c.body, *format, current);
        else
            decodeUncompressed(c.body, *format, current);  // its size was checked above
        // A copy, since current goes on to be drawn over by the next frame.
        const Picture frame = current.copy();
        if (frame.isNull()) {
            tooMuch = outOfMemoryReason();
            return false;
        }
        clip.frames << frame;
        return true;
    });
    if (!tooMuch.isEmpty()) return failure(tooMuch);
    if (clip.frames.isEmpty()) return failure(QStringLiteral("damaged: no frame could be read"));
    // A missing or zero interval would leave no pace to play at; 100,000 microseconds is ten
    // frames a second.
    if (clip.microsecondsPerFrame <= 0) clip.microsecondsPerFrame = 100'000;
    return clip;
}

AviClip loadAviClip(const QString& path) {
    const FileContents file = readWholeFile(path, 64 << 20);
    if (!file.ok()) return failure(file.error);
    // The frames are copied out of the bytes, so they need not outlive this call.
    return readAviClip(QByteArray::fromRawData(reinterpret_cast<const char*>(file.bytes.data()),
                                               qsizetype(file.size)));
}

}  // namespace lumora
