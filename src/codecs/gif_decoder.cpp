#include "codecs/gif_decoder.h"

#include "system/picture_memory.h"

#include <algorithm>
#include <array>
#include <vector>

namespace lumora {
namespace {

const QString kTruncated = QStringLiteral("truncated: the GIF data ends early");

// Bounds-checked reads.
struct Reader {
    const uchar* data;
    qint64 size;
    qint64 at = 0;
    // Compares with what is left instead of adding count to the position, so a large count cannot
    // overflow.
    bool has(qint64 count) const { return count >= 0 && count <= size - at; }
    int u8() { return data[at++]; }
    int u16() {
        // Low byte first: the bytes 40 01 (hex) give 0x0140, which is 320.
        const int v = data[at] | data[at + 1] << 8;
        at += 2;
        return v;
    }
};

// A colour table of `count` entries at the reader's place; false when the file ends in it.
bool readTable(Reader& in, int count, std::vector<Rgb>& into) {
    if (!in.has(qint64(count) * 3)) return false;
    into.resize(size_t(count));
    for (int i = 0; i < count; ++i, in.at += 3)
        into[size_t(i)] = rgbOf(in.data[in.at], in.data[in.at + 1], in.data[in.at + 2]);
    return true;
}

// Skips sub-blocks up to and past their terminator; false when the file ends first.
bool skipBlocks(Reader& in) {
    for (;;) {
        if (!in.has(1)) return false;
        const int length = in.u8();
        if (length == 0) return true;
        if (!in.has(length)) return false;
        in.at += length;
    }
}

// The LZW data of a frame, its sub-blocks joined; ended tells whether the terminator came.
struct LzwData {
    std::vector<uchar> bytes;
    bool ended = false;
};

// Data cut off by the file's end is kept rather than refused here: the frame may already have all
// its pixels, and only the LZW step can tell.
LzwData gatherBlocks(Reader& in) {
    LzwData out;
    for (;;) {
        if (!in.has(1)) return out;
        const int length = in.u8();
        if (length == 0) {
            out.ended = true;
            return out;
        }
        // A block that claims 255 bytes with 100 left in the file gives those 100.
        const qint64 n = std::min<qint64>(length, in.size - in.at);
        out.bytes.insert(out.bytes.end(), in.data + in.at, in.data + in.at + n);
        in.at += n;
        if (n < length) return out;
    }
}

// Complete means the pixel count was reached, even if codes are left over; EndedEarly means the
// bytes ran out or an end code came first.
enum class LzwResult { Complete, EndedEarly, Damaged };

// Decodes codes of minCodeSize (1 to 11) into put(index), until `pixels` indexes are out.
template <typename Put>
LzwResult decodeLzw(const std::vector<uchar>& bytes, int minCodeSize, qint64 pixels,
                    const Put& put) {
    constexpr int kMaxCodes = 4096;
    std::array<quint16, kMaxCodes> prefix{}, suffix{}, first{};
    std::array<quint16, kMaxCodes + 1> stack{};
    // For minCodeSize 2, the indexes are 0 to 3, clear is 4, end is 5, the first free entry is 6
    // and codes start at 3 bits.
    const int clear = 1 << minCodeSize, end = clear + 1;
    for (int i = 0; i < clear; ++i)
        suffix[size_t(i)] = first[size_t(i)] = quint16(i);
    int width = minCodeSize + 1, next = clear + 2, previous = -1;
    quint32 bits = 0;
    int bitCount = 0;
    size_t at = 0;
    qint64 written = 0;
    while (written < pixels) {
        // Codes are packed from the low bit up. Fewer than 12 bits are waiting when a byte is
        // added, so 32 bits are ample.
        while (bitCount < width && at < bytes.size()) {
            bits |= quint32(bytes[at++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < width) return LzwResult::EndedEarly;
        const int code = int(bits & ((1u << width) - 1));
        bits >>= width;
        bitCount -= width;
        // Old entries need no wiping: the check against next keeps them out of reach until they
        // are made anew.
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) return LzwResult::EndedEarly;
        // A code equal to next names the entry about to be made, which needs a previous string to
        // build on.
        if (code > next || (code == next && (previous < 0 || next >= kMaxCodes)))
            return LzwResult::Damaged;
        // With minCodeSize 2, the codes 1, 6 show the self-naming case: entry 6 becomes string 1
        // plus its own first index, so 6 puts out 1 1. The entry must exist before the walk below
        // reads it.
        if (previous >= 0 && next < kMaxCodes) {
            // The new entry: the previous string and the first index of this one (of itself,
            // when this code is the entry being made).
            prefix[size_t(next)] = quint16(previous);
            first[size_t(next)] = first[size_t(previous)];
            suffix[size_t(next)] = code == next ? first[size_t(previous)] : first[size_t(code)];
            // Starting from 3 bits, codes 6 and 7 still fit; once next is 8, the following code is
            // read with 4 bits.
            ++next;
            // A full table stays full, and codes stay at 12 bits, until a clear code.
            if (next == 1 << width && width < 12) ++width;
        }
        int depth = 0;
        // The chain gives the string's last index first, so the stack turns it round. A prefix is
        // a lower code than its entry, so the walk ends.
        for (int c = code; c >= clear; c = prefix[size_t(c)])
            stack[size_t(depth++)] = suffix[size_t(c)];
        stack[size_t(depth++)] = quint16(code >= clear ? first[size_t(code)] : code);
        // Stops inside a string if need be, so put is not called past the frame's last pixel.
        while (depth > 0 && written < pixels) {
            put(stack[size_t(--depth)]);
            ++written;
        }
        previous = code;
    }
    return LzwResult::Complete;
}

}  // namespace

LoadedImage decodeGif(const uchar* data, qint64 size, bool keepAlpha) {
    Reader in{data, size};
    if (!in.has(13) || (qstrncmp(reinterpret_cast<const char*>(data), "GIF87a", 6) != 0 &&
                        qstrncmp(reinterpret_cast<const char*>(data), "GIF89a", 6) != 0))
        return refused(QStringLiteral("damaged: not a readable GIF"));
    in.at = 6;
    const qint64 screenW = in.u16(), screenH = in.u16();
    const int screenFlags = in.u8();
    in.at += 2;  // background index, aspect ratio
    // A screen with an empty side is taken as one of no size (the frames give the canvas), as
    // a screen of 0 x 0 is; a large one is refused before any frame is read.
    if (screenW && screenH && !fitsLimit(screenW, screenH))
        return refused(tooLargeReason(screenW, screenH));
    std::vector<Rgb> screenTable;
    if ((screenFlags & 0x80) && !readTable(in, 2 << (screenFlags & 7), screenTable))
        return refused(kTruncated);
    int transparent = -1;
    for (;;) {
        if (!in.has(1)) return refused(kTruncated);
        const int record = in.u8();
        if (record == 0x3B) return refused(QStringLiteral("damaged: the GIF holds no picture"));
        if (record == 0x21) {
            if (!in.has(1)) return refused(kTruncated);
            const int label = in.u8();
            if (label == 0xF9 && in.has(5) && in.data[in.at] >= 4)
                transparent = (in.data[in.at + 1] & 1) ? in.data[in.at + 4] : -1;
            if (!skipBlocks(in)) return refused(kTruncated);
            continue;
        }
        if (record != 0x2C) return refused(QStringLiteral("damaged: an unknown GIF block"));
        if (!in.has(9)) return refused(kTruncated);
        const qint64 left = in.u16(), top = in.u16();
        const qint64 width = in.u16(), height = in.u16();
        const int flags = in.u8();
        if (width <= 0 || height <= 0)
            return refused(QStringLiteral("damaged: the picture has no pixels"));
        const qint64 canvasW = std::max(screenW, left + width);
        const qint64 canvasH = std::max(screenH, top + height);
        if (!fitsLimit(width, height) || !fitsLimit(canvasW, canvasH))
            return refused(tooLargeReason(canvasW, canvasH));
        std::vector<Rgb> colours;
        if ((flags & 0x80) && !readTable(in, 2 << (flags & 7), colours)) return refused(kTruncated);
        if (!in.has(1)) return refused(kTruncated);
        const int minCodeSize = in.u8();
        if (minCodeSize < 1 || minCodeSize > 11)
            return refused(QStringLiteral("damaged: an LZW code size of %1").arg(minCodeSize));
        if (colours.empty()) colours = screenTable;
        if (colours.empty()) {
            const int count = 1 << minCodeSize;
            colours.resize(size_t(count));
            for (int i = 0; i < count; ++i) {
                const int v = (i * 255 + (count - 1) / 2) / (count - 1);
                colours[size_t(i)] = rgbOf(v, v, v);
            }
        }
        // Every index the code size can hold, those beyond the table black.
        colours.resize(std::max(colours.size(), size_t(1) << minCodeSize), rgbOf(0, 0, 0));
        const LzwData lzw = gatherBlocks(in);
        Picture image = allocateBitmap(int(canvasW), int(canvasH));
        if (image.isNull()) return refused(outOfMemoryReason());
        if (keepAlpha)  // transparent white, not the opaque white of the fill below
            for (int y = 0; y < image.height(); ++y)
                std::fill_n(reinterpret_cast<Rgb*>(image.scanLine(y)), image.width(),
                            rgbaOf(255, 255, 255, 0));
        else
            image.fill(rgbOf(255, 255, 255));
        // Interlaced frames store rows in four passes.
        std::vector<int> order;
        order.reserve(size_t(height));
        if (flags & 0x40) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (qint64 y = start; y < height; y += step)
                    order.push_back(int(y));
        } else {
            for (qint64 y = 0; y < height; ++y)
                order.push_back(int(y));
        }
        qint64 x = 0;
        size_t row = 0;
        Rgb* out = reinterpret_cast<Rgb*>(image.scanLine(int(top + order[0]))) + left;
        const LzwResult result = decodeLzw(lzw.bytes, minCodeSize, width * height, [&](int index) {
            if (index != transparent) out[x] = colours[size_t(index)];
            if (++x == width && ++row < order.size()) {
                x = 0;
                out = reinterpret_cast<Rgb*>(image.scanLine(int(top + order[row]))) + left;
            }
        });
        if (result == LzwResult::Damaged)
            return refused(QStringLiteral("damaged: the LZW data names codes it has not made"));
        if (result == LzwResult::EndedEarly) return refused(kTruncated);
        return {image, {}, image.size(), {}};
    }
}

}  // namespace lumora
