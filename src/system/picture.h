#pragma once
// The engine's picture: a width x height grid of pixels, rows bytesPerLine apart, its memory
// shared by every copy (a copy is a reference, not the pixels) and copied only when a shared
// picture is written through scanLine() or bits() (detach). Its memory is the heap's, or
// memory the caller hands in with a cleanup function that runs when the last copy goes (the
// huge-page mappings of picture_memory, a window toolkit's image, or none for a view into
// pixels owned elsewhere).
//
// Pixels of the 32-bit formats are 0xAARRGGBB words in the machine's order: Rgb32 is opaque
// (the top byte is 0xFF, or the alpha a decoder keeps there before it is taken apart), Argb32
// holds straight (not premultiplied) alpha; Alpha8 is one byte a pixel.
#include <QRect>
#include <QSize>
#include <QtGlobal>
#include <cstdint>
#include <memory>

namespace lumora {

using Rgb = std::uint32_t;  // 0xAARRGGBB

constexpr int redOf(Rgb p) {
    return int((p >> 16) & 0xFFu);
}
constexpr int greenOf(Rgb p) {
    return int((p >> 8) & 0xFFu);
}
constexpr int blueOf(Rgb p) {
    return int(p & 0xFFu);
}
constexpr int alphaOf(Rgb p) {
    return int(p >> 24);
}
constexpr Rgb rgbaOf(int red, int green, int blue, int alpha) {
    return (Rgb(alpha & 0xFF) << 24) | (Rgb(red & 0xFF) << 16) | (Rgb(green & 0xFF) << 8) |
           Rgb(blue & 0xFF);
}
constexpr Rgb rgbOf(int red, int green, int blue) {
    return rgbaOf(red, green, blue, 255);
}

enum class PixelFormat : std::uint8_t { Rgb32, Argb32, Alpha8 };

class Picture {
  public:
    using Cleanup = void (*)(void* info);

    Picture() = default;
    // Uninitialised heap memory; a null picture when the size is not positive or memory cannot
    // be had.
    Picture(int width, int height, PixelFormat format = PixelFormat::Rgb32);
    Picture(QSize size, PixelFormat format = PixelFormat::Rgb32)
        : Picture(size.width(), size.height(), format) {}
    // Pixels owned elsewhere: cleanup(info), when given, runs when the last copy is gone (or at
    // once when the picture cannot be made). Throws bad_alloc, as the toolkit's images do, when
    // not even the few bytes that hold the picture's size can be had.
    Picture(uchar* bits, int width, int height, qsizetype bytesPerLine, PixelFormat format,
            Cleanup cleanup = nullptr, void* info = nullptr);
    // The same for pixels that must not be written: the first write copies them.
    Picture(const uchar* bits, int width, int height, qsizetype bytesPerLine, PixelFormat format,
            Cleanup cleanup = nullptr, void* info = nullptr);

    bool isNull() const { return !d_; }
    int width() const { return d_ ? d_->width : 0; }
    int height() const { return d_ ? d_->height : 0; }
    QSize size() const { return {width(), height()}; }
    QRect rect() const { return {0, 0, width(), height()}; }
    PixelFormat format() const { return d_ ? d_->format : PixelFormat::Rgb32; }
    bool hasAlphaChannel() const { return d_ && d_->format == PixelFormat::Argb32; }
    qsizetype bytesPerLine() const { return d_ ? d_->bytesPerLine : 0; }
    qsizetype sizeInBytes() const { return bytesPerLine() * height(); }

    // Writable access detaches a shared picture first; const access never copies.
    uchar* bits();
    uchar* scanLine(int y) { return bits() + bytesPerLine() * y; }
    const uchar* constBits() const { return d_ ? d_->bits : nullptr; }
    const uchar* bits() const { return constBits(); }
    const uchar* constScanLine(int y) const { return constBits() + bytesPerLine() * y; }
    const uchar* scanLine(int y) const { return constScanLine(y); }

    // No other copy shares the pixels, and they may be written.
    bool isDetached() const { return d_ && d_.use_count() == 1 && !d_->readOnly; }
    // Makes the pixels this copy's own; false (and the picture null) without memory for that.
    bool detach();

    // Between the two 32-bit formats only: the same bytes, read another way.
    bool reinterpretAsFormat(PixelFormat format);

    void fill(Rgb value);  // Alpha8: the low byte
    Rgb pixel(int x, int y) const;
    Rgb pixel(QPoint at) const { return pixel(at.x(), at.y()); }
    void setPixel(int x, int y, Rgb value);
    // A picture of its own holding the given area (the part inside this picture).
    Picture copy(QRect area) const;
    Picture copy(int x, int y, int width, int height) const { return copy({x, y, width, height}); }
    Picture copy() const { return copy(rect()); }

    // The same size, format and pixels; Rgb32's top byte is not compared.
    friend bool operator==(const Picture& a, const Picture& b);

  private:
    struct Data {
        uchar* bits = nullptr;
        int width = 0;
        int height = 0;
        qsizetype bytesPerLine = 0;
        PixelFormat format = PixelFormat::Rgb32;
        Cleanup cleanup = nullptr;
        void* info = nullptr;
        bool readOnly = false;
        ~Data();
    };
    static std::shared_ptr<Data> share(uchar* bits, int width, int height, qsizetype bytesPerLine,
                                       PixelFormat format, Cleanup cleanup, void* info);
    std::shared_ptr<Data> d_;
};

inline int bytesPerPixel(PixelFormat format) {
    return format == PixelFormat::Alpha8 ? 1 : 4;
}

}  // namespace lumora
