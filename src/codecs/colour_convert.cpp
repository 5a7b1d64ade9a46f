/*
 * Rewrites a picture's rows in place as sRGB through a LittleCMS transform, and answers questions
 * about a profile without touching pixels. The CMYK and grey entry points share convert and differ
 * in the colour space they demand, the input layout, the fill callback and whether alpha survives.
 * Whatever can be refused is refused before the first row is written, so false leaves the picture
 * as it was.
 */
#include "codecs/colour_convert.h"

#include <lcms2.h>
#include <QtEndian>

#include <vector>

#include "system/worker_pool.h"

namespace lumora {
namespace {

// Owns the LittleCMS handle and closes it on every return path; a copy would close it twice. The
// handle is null for empty or unreadable bytes, so get() is tested before use.
class Profile {
  public:
    explicit Profile(const QByteArray& bytes)
        : handle_(bytes.isEmpty()
                      ? nullptr
                      : cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()))) {}
    ~Profile() {
        if (handle_) cmsCloseProfile(handle_);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    cmsHPROFILE get() const { return handle_; }

  private:
    cmsHPROFILE handle_;
};

// Runs profile -> sRGB over every row; fill(row, x, in) gives the input pixels of a row. With
// keepAlpha each pixel's fourth byte is its alpha and stays as it was; otherwise (CMYK, where
// the fourth byte is K) the result is opaque.
template <typename Fill>
bool convert(Picture& image, const QByteArray& bytes, cmsColorSpaceSignature space,
             cmsUInt32Number inputFormat, int inputBytes, bool keepAlpha, const Fill& fill) {
    const Profile in(bytes);
    if (!in.get() || cmsGetColorSpace(in.get()) != space) return false;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (!srgb) return false;
    // No cache: one transform shared by the pool's threads.
    cmsHTRANSFORM transform = cmsCreateTransform(in.get(), inputFormat, srgb, TYPE_BGRA_8,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    // The finished transform no longer needs the sRGB profile; closing it before the test covers
    // failure too.
    cmsCloseProfile(srgb);
    if (!transform) return false;
    const int width = image.width();
    // Each band has its own buffers and shares only the transform, which is deleted below, so
    // parallelRows must have finished the rows when it returns.
    parallelRows(image.height(), defaultThreadCount(), [&](int begin, int end) {
        std::vector<uchar> input(size_t(width) * size_t(inputBytes));
        std::vector<uchar> alpha(keepAlpha ? size_t(width) : 0);
        for (int y = begin; y < end; ++y) {
            auto* row = image.scanLine(y);
            fill(row, input.data());
            // Saved before the transform writes over the row; without keepAlpha the vector is
            // empty and the loop does nothing.
            for (size_t x = 0; x < alpha.size(); ++x)
                alpha[x] = row[4 * x + 3];
            cmsDoTransform(transform, input.data(), row, cmsUInt32Number(width));
            for (int x = 0; x < width; ++x)
                row[4 * x + 3] = keepAlpha ? alpha[size_t(x)] : 0xFF;
        }
    });
    cmsDeleteTransform(transform);
    return true;
}

}  // namespace

bool cmykToSrgb(Picture& image, const QByteArray& profile, bool inverted) {
    const size_t rowBytes = size_t(image.width()) * 4;
    // The reversed format makes LittleCMS read a stored 255 as no ink, so the bytes are copied
    // unchanged.
    return convert(
        image, profile, cmsSigCmykData, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, 4, false,
        [rowBytes](const uchar* row, uchar* input) { std::copy(row, row + rowBytes, input); });
}

bool greyToSrgb(Picture& image, const QByteArray& profile) {
    const int width = image.width();
    return convert(image, profile, cmsSigGrayData, TYPE_GRAY_8, 1, true,
                   [width](const uchar* row, uchar* input) {
                       // The channels are equal, so the first byte of each pixel is its grey:
                       // pixel 2 is read from byte 8.
                       for (int x = 0; x < width; ++x)
                           input[x] = row[4 * x];
                   });
}

bool profileFitsRgb(const QByteArray& profile) {
    // This also guarantees the four bytes read next.
    if (profile.size() < 128) return false;  // not even the header
    const quint32 stated = qFromBigEndian<quint32>(profile.constData());
    if (stated != quint32(profile.size())) return false;
    const Profile in(profile);
    if (!in.get() || cmsGetColorSpace(in.get()) != cmsSigRgbData) return false;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (!srgb) return false;
    // Run on no pixels: building it makes LittleCMS read the tags a conversion needs, which
    // opening the profile does not.
    cmsHTRANSFORM transform = cmsCreateTransform(in.get(), TYPE_RGB_8, srgb, TYPE_RGB_8,
                                                 INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    cmsCloseProfile(srgb);
    if (!transform) return false;
    cmsDeleteTransform(transform);
    return true;
}

quint32 profileColourSpace(const QByteArray& profile) {
    const Profile in(profile);
    return in.get() ? quint32(cmsGetColorSpace(in.get())) : 0;
}

}  // namespace lumora
