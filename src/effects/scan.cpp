#include "effects/scan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "system/worker_pool.h"

namespace lumora {
namespace {

bool litInsideAt(TransformFields f, double x, int y) {
    f.lngCountX = x;
    f.lngCountY = y;
    return rules::litInside(f, centreDistance(f));
}

// The lit kernels are built twice, for the baseline processor and for AVX2, and chosen when
// the program runs (kernelIsa()): the multiplies by the factors vectorise eight pixels at a time
// with AVX2 and become shift-and-add chains without it. Everything below litRows is inlined
// into each build, so no function of one build is shared with the other.
#define LUMORA_INLINE [[gnu::always_inline]] inline

template <int factor>
LUMORA_INLINE quint32 scaled(quint32 v) {
    if constexpr (factor == 512) return v;
    if constexpr (factor == 384) return (3 * v) >> 2;  // v * 384 would not need 17 bits otherwise
    return (v * quint32(factor)) >> 9;
}

template <int red, int green, int blue, bool liftBlack = false>
LUMORA_INLINE void scaleSpan(const Rgb* source, Rgb* target, int from, int to) {
    for (int x = from; x < to; ++x) {
        const quint32 p = source[x];
        quint32 out = 0xFF000000u | scaled<red>((p >> 16) & 0xFFu) << 16 |
                      scaled<green>((p >> 8) & 0xFFu) << 8 | scaled<blue>(p & 0xFFu);
        if constexpr (liftBlack) out = (out & 0xFFFFFFu) == 0 ? 0xFF010101u : out;
        target[x] = out;
    }
}

template <typename Rule>
LUMORA_INLINE void litRow(const Rgb* source, Rgb* target, int width, int first, int last) {
    constexpr rules::Factors in = Rule::insideFactors;
    constexpr rules::Factors out = Rule::outsideFactors;
    constexpr bool lift = requires {
        Rule::liftsBlack;
    };
    if (first > last) {
        scaleSpan<out.red, out.green, out.blue>(source, target, 0, width);
        return;
    }
    scaleSpan<out.red, out.green, out.blue>(source, target, 0, first);
    scaleSpan<in.red, in.green, in.blue, lift>(source, target, first, last + 1);
    scaleSpan<out.red, out.green, out.blue>(source, target, last + 1, width);
}

struct LitRows {
    const Picture* source;
    uchar* targetBits;
    qsizetype targetStride;
    const TransformFields* circle;
    int firstRow;  // the picture's row of the images' row 0
};

template <typename Rule>
LUMORA_INLINE void litRows(const LitRows& job, int begin, int end) {
    const int width = job.source->width();
    for (int y = begin; y < end; ++y) {
        const auto [first, last] = litInsideColumns(*job.circle, job.firstRow + y, width);
        litRow<Rule>(reinterpret_cast<const Rgb*>(job.source->constScanLine(y)),
                     reinterpret_cast<Rgb*>(job.targetBits + job.targetStride * y), width, first,
                     last);
    }
}

template <typename Rule>
void litRowsPortable(const LitRows& job, int begin, int end) {
    litRows<Rule>(job, begin, end);
}

#if defined(__x86_64__)
template <typename Rule>
[[gnu::target("avx2")]] void litRowsAvx2(const LitRows& job, int begin, int end) {
    litRows<Rule>(job, begin, end);
}
#endif

template <typename Rule>
void litScan(const Picture& source, Picture& target, const TransformFields& circle, int threads,
             int firstRow) {
    const LitRows job{&source, target.bits(), target.bytesPerLine(), &circle, firstRow};
    void (*rows)(const LitRows&, int, int) = litRowsPortable<Rule>;
#if defined(__x86_64__)
    if (kernelIsa() == KernelIsa::Avx2) rows = litRowsAvx2<Rule>;
#endif
    parallelRows(source.height(), threads, [&](int begin, int end) { rows(job, begin, end); });
}

// Any transform over every pixel, one call per pixel; position i = y * width + x draws
// randomBase + i.
void perPixelScan(Transform transform, const Picture& source, Picture& target,
                  const TransformFields& circle, std::uint64_t randomBase, int threads,
                  int firstRow) {
    const int width = source.width();
    uchar* targetBits = target.bits();
    const qsizetype targetStride = target.bytesPerLine();
    parallelRows(source.height(), threads, [&](int begin, int end) {
        TransformFields fields = circle;
        for (int y = begin; y < end; ++y) {
            const auto* in = reinterpret_cast<const Rgb*>(source.constScanLine(y));
            auto* out = reinterpret_cast<Rgb*>(targetBits + targetStride * y);
            const std::int64_t row = std::int64_t(firstRow) + y;
            fields.lngCountY = std::int32_t(row);
            RandomStream random(randomBase + std::uint64_t(row) * std::uint64_t(width));
            for (int x = 0; x < width; ++x) {
                fields.lngCountX = x;
                out[x] = rgbOfColourWord(transform(colourWordOfRgb(in[x]), fields, random));
            }
        }
    });
}

// Division by a divisor fixed for the run, as a multiply and a shift: exact for every
// numerator below 2^30 (Granlund and Montgomery's round-up method). The ring's numerators are
// v * d < 255 * R, and R stays below 10^6 on this path.
class FixedDivisor {
  public:
    explicit FixedDivisor(std::uint32_t d) : d_(std::max<std::uint32_t>(1, d)) {
        shift_ = 30 + int(std::bit_width(d_ - 1));
        multiplier_ = (std::uint64_t(1) << shift_) / d_ + 1;
    }
    std::uint32_t operator()(std::uint32_t n) const {
        return std::uint32_t((std::uint64_t(n) * multiplier_) >> shift_);
    }
    std::uint32_t multiplier() const { return std::uint32_t(multiplier_); }  // below 2^32
    int shift() const { return shift_; }

  private:
    std::uint32_t d_;
    int shift_ = 30;
    std::uint64_t multiplier_ = 0;
};

// The tints and the iris over one row of the square, for a whole-number centre: the squared
// distance s is a whole number below 2^42, so d = floor(sqrt(s)) in doubles is exact (the
// square root is correctly rounded, and below 2^21 no s = k^2 - 1 comes within a double's step
// of k), and the ring's division by R is a fixed divisor. Pixel for pixel what the rule gives
// (rules::tintChannel in transforms/transforms.h; ScanTest holds the copies equal).
// The tints with row kernels of their own, by tag: comparing the transforms' addresses is not a
// constant expression in every build (not under the sanitizers).
enum class Tint { None, Red, Blue, Iris };

template <Tint tint>
void tintRow(Rgb* row, std::int64_t from, std::int64_t to, std::int64_t centreX, std::int64_t dy,
             float rl, std::uint64_t randomAt, const FixedDivisor& byR) {
    const std::int32_t R = std::int32_t(rl);
    std::int64_t dx = centreX - from;
    const std::int64_t dy2 = dy * dy;
    for (std::int64_t x = from; x < to; ++x, --dx) {
        const std::int32_t di = std::int32_t(std::sqrt(double(dx * dx + dy2)));
        // A whole radius: the zone tests in integers; outside the circle nothing changes.
        if (R <= di) continue;
        const Rgb p = row[x];
        std::int32_t red = redOf(p), green = greenOf(p), blue = blueOf(p);
        if constexpr (tint == Tint::Iris) {
            if (!(R / 3 < di)) continue;
            const Channels c = rules::irisRule({red, green, blue});
            row[x] = rgbOf(std::min(c.red, 255), std::min(c.green, 255), std::min(c.blue, 255));
        } else {
            const bool strong =
                rules::strongDrawBits(ProcessRandom::bitsAt(randomAt + std::uint64_t(x - from)));
            const bool ring = R < 2 * di;
            // Both strengths are worked out and one is chosen: the draw is random, a branch on
            // it would be mispredicted half the time.
            // Channels and shares are never negative: unsigned division by a constant is a
            // multiply and a shift, without the signed form's corrections.
            auto channel = [&](std::int32_t value) -> std::int32_t {
                const std::uint32_t v = std::uint32_t(value);
                if (ring) {
                    const std::uint32_t share = byR(v * std::uint32_t(di));
                    const std::uint32_t strongly = 2 * v / 3 + share / 3;
                    const std::uint32_t weakly = 3 * v / 4 + share / 4;
                    return std::int32_t(strong ? strongly : weakly);
                }
                const std::uint32_t strongly = 5 * v / 6, weakly = 7 * v / 8;
                return std::int32_t(strong ? strongly : weakly);
            };
            if constexpr (tint == Tint::Red) {
                green = channel(green);
                blue = channel(blue);
            } else {
                red = channel(red);
                green = channel(green);
            }
            row[x] = rgbOf(red, green, blue);
        }
    }
}

#if defined(__x86_64__)
// The red and blue tints' row in AVX2, four pixels a step, the same integers as tintRow: the
// distance by a double square root (exact here, as above), the random draw's mixing in 64-bit
// lanes (the multiplies built from 32-bit ones; the Weyl step advances by addition), the ring's
// fixed divisor by a 32 x 32 -> 64-bit multiply, the divisions by 3 and 6 as multiplies
// (exact for numerators below 2^17). The few pixels past the last step go through tintRow.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i multiplyLow64(__m256i a,
                                                                         std::uint64_t constant) {
    const __m256i low = _mm256_set1_epi64x(std::int64_t(constant & 0xFFFFFFFFu));
    const __m256i high = _mm256_set1_epi64x(std::int64_t(constant >> 32));
    const __m256i lowProduct = _mm256_mul_epu32(a, low);
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), low),
                                           _mm256_mul_epu32(a, high));
    return _mm256_add_epi64(lowProduct, _mm256_slli_epi64(cross, 32));
}

// The low 32 bits of each 64-bit lane, as four 32-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i lowHalves(__m256i v) {
    const __m256i packed =
        _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    return _mm256_castsi256_si128(packed);
}

// One channel of four pixels, tinted: in the ring 2v/3 + share/3 strongly and 3v/4 + share/4
// weakly (share = v * d / R); in the inner disc 5v/6 strongly (5v / 3 / 2) and 7v/8 weakly.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i tintedChannel(
    __m128i v, __m128i d, __m128i ring, __m128i strong, __m256i divisor, __m128i divisorShift) {
    const __m128i third = _mm_set1_epi32(43691);  // x / 3 = x * 43691 >> 17 below 2^17
    const __m256i n = _mm256_cvtepu32_epi64(_mm_mullo_epi32(v, d));
    const __m128i share = lowHalves(_mm256_srl_epi64(_mm256_mul_epu32(n, divisor), divisorShift));
    const __m128i twoV = _mm_add_epi32(v, v);
    const __m128i ringStrong = _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi32(twoV, third), 17),
                                             _mm_srli_epi32(_mm_mullo_epi32(share, third), 17));
    const __m128i ringWeak =
        _mm_add_epi32(_mm_srli_epi32(_mm_add_epi32(twoV, v), 2), _mm_srli_epi32(share, 2));
    const __m128i fiveV = _mm_add_epi32(_mm_slli_epi32(v, 2), v);
    const __m128i innerStrong = _mm_srli_epi32(_mm_mullo_epi32(fiveV, third), 18);
    const __m128i innerWeak = _mm_srli_epi32(_mm_sub_epi32(_mm_slli_epi32(v, 3), v), 3);
    const __m128i ringValue = _mm_blendv_epi8(ringWeak, ringStrong, strong);
    const __m128i innerValue = _mm_blendv_epi8(innerWeak, innerStrong, strong);
    return _mm_blendv_epi8(innerValue, ringValue, ring);
}

template <Tint tint>
[[gnu::target("avx2")]] void tintRowAvx2(Rgb* row, std::int64_t from, std::int64_t to,
                                         std::int64_t centreX, std::int64_t dy, float rl,
                                         std::uint64_t randomAt, const FixedDivisor& byR) {
    static_assert(tint == Tint::Red || tint == Tint::Blue);
    const std::int32_t R = std::int32_t(rl);
    const __m128i radius = _mm_set1_epi32(R);
    const __m256d dy2 = _mm256_set1_pd(double(dy * dy));
    // dx for the four pixels of the step, counting down from centreX - from.
    const double dx0 = double(centreX - from);
    __m256d dx = _mm256_setr_pd(dx0, dx0 - 1, dx0 - 2, dx0 - 3);
    const __m256d four = _mm256_set1_pd(4.0);
    // The generator's Weyl sequence: kSeed + (n + 1) * golden for n = randomAt + i.
    constexpr std::uint64_t golden = ProcessRandom::kWeylStep;
    const std::uint64_t z0 = ProcessRandom::kSeed + (randomAt + 1) * golden;
    __m256i weyl = _mm256_setr_epi64x(std::int64_t(z0), std::int64_t(z0 + golden),
                                      std::int64_t(z0 + 2 * golden), std::int64_t(z0 + 3 * golden));
    const __m256i weylStep = _mm256_set1_epi64x(std::int64_t(4 * golden));
    const __m256i strongLimit = _mm256_set1_epi64x(std::int64_t((std::uint64_t(1) << 55) - 2));
    const __m256i divisor = _mm256_set1_epi64x(byR.multiplier());
    const __m128i divisorShift = _mm_cvtsi32_si128(byR.shift());
    const __m128i byte = _mm_set1_epi32(0xFF);
    std::int64_t x = from;
    for (; x + 4 <= to; x += 4) {
        const __m256d s = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2);  // exact: below 2^42
        const __m128i d = _mm256_cvttpd_epi32(_mm256_sqrt_pd(s));
        dx = _mm256_sub_pd(dx, four);
        __m256i z = weyl;
        weyl = _mm256_add_epi64(weyl, weylStep);
        const __m128i inside = _mm_cmpgt_epi32(radius, d);  // R > d
        if (_mm_testz_si128(inside, inside)) continue;
        z = multiplyLow64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), ProcessRandom::kMix1);
        z = multiplyLow64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), ProcessRandom::kMix2);
        z = _mm256_srli_epi64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 31)), 11);
        // 11k < 2^55 - 2, with 11k below 2^57: a signed compare is exact.
        const __m256i k11 =
            _mm256_add_epi64(_mm256_add_epi64(_mm256_slli_epi64(z, 3), _mm256_slli_epi64(z, 1)), z);
        const __m128i strong = lowHalves(_mm256_cmpgt_epi64(strongLimit, k11));
        const __m128i ring = _mm_cmpgt_epi32(_mm_add_epi32(d, d), radius);  // R < 2d
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i red = _mm_and_si128(_mm_srli_epi32(p, 16), byte);
        const __m128i green = _mm_and_si128(_mm_srli_epi32(p, 8), byte);
        const __m128i blue = _mm_and_si128(p, byte);
        __m128i out;
        const __m128i newGreen = tintedChannel(green, d, ring, strong, divisor, divisorShift);
        if constexpr (tint == Tint::Red)
            out = _mm_or_si128(
                _mm_slli_epi32(red, 16),
                _mm_or_si128(_mm_slli_epi32(newGreen, 8),
                             tintedChannel(blue, d, ring, strong, divisor, divisorShift)));
        else
            out = _mm_or_si128(
                _mm_slli_epi32(tintedChannel(red, d, ring, strong, divisor, divisorShift), 16),
                _mm_or_si128(_mm_slli_epi32(newGreen, 8), blue));
        out = _mm_or_si128(out, _mm_set1_epi32(std::int32_t(0xFF000000u)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_blendv_epi8(p, out, inside));
    }
    if (x < to) tintRow<tint>(row, x, to, centreX, dy, rl, randomAt + std::uint64_t(x - from), byR);
}
#endif

// A transform named at compile time (inlined, and the tints' rows where they apply), or one
// called through its pointer.
template <Transform function>
struct Fixed {
    ColourWord operator()(ColourWord w, const TransformFields& f, RandomStream& random) const {
        return function(w, f, random);
    }
};
struct Called {
    Transform function;
    ColourWord operator()(ColourWord w, const TransformFields& f, RandomStream& random) const {
        return function(w, f, random);
    }
};
template <typename Call>
constexpr Tint kTintOf = Tint::None;
template <>
constexpr Tint kTintOf<Fixed<TintRed>> = Tint::Red;
template <>
constexpr Tint kTintOf<Fixed<TintBlue>> = Tint::Blue;
template <>
constexpr Tint kTintOf<Fixed<TintIris>> = Tint::Iris;

template <typename Call>
void squareScan(Call transform, const Picture& source, Picture& target,
                const TransformFields& circle, std::uint64_t randomBase, int threads,
                int firstRow) {
    const int width = source.width();
    const SquareRange range = squareRange(circle);
    // Only the columns that can round onto the canvas are worth a call: the others read the
    // invalid colour and their writes fail, so they change nothing but the random position,
    // which is counted by index.
    const double nFrom = std::max(0.0, std::ceil(-range.firstColumn - 1.0));
    const double nTo =
        std::min(double(range.columnCount) - 1.0, std::floor(width - range.firstColumn + 1.0));
    // With a whole-number centre and radius (always, from the mouse) the column is lngCountX
    // itself and no rounding is needed.
    const bool wholeColumns = std::abs(range.firstColumn) < 1e9 &&
                              range.firstColumn == double(std::int64_t(range.firstColumn));
    const std::int64_t firstWhole = wholeColumns ? std::int64_t(range.firstColumn) : 0;
    // A whole-number centre (always, from the mouse) within reach of exact integer squares.
    const bool wholeCentre =
        wholeColumns && circle.X1 == std::floor(circle.X1) && circle.Y1 == std::floor(circle.Y1) &&
        std::abs(circle.X1) < 1e6 && std::abs(circle.Y1) < 1e6 && std::abs(circle.rl) < 1e6 &&
        circle.rl == std::floor(circle.rl) && std::abs(range.firstColumn) < 1e6;
    const std::int64_t centreX = wholeCentre ? std::int64_t(circle.X1) : 0;
    const std::int64_t centreY = wholeCentre ? std::int64_t(circle.Y1) : 0;
    const FixedDivisor byR(std::uint32_t(std::max(1, roundHalfEven32(circle.rl))));
    uchar* targetBits = target.bits();
    const qsizetype targetStride = target.bytesPerLine();
    parallelRows(source.height(), threads, [&](int begin, int end) {
        for (int line = begin; line < end; ++line) {
            auto* row = reinterpret_cast<Rgb*>(targetBits + targetStride * line);
            // In place (source and target one image) the row is already there.
            const uchar* sourceRow = source.constScanLine(line);
            if (sourceRow != reinterpret_cast<const uchar*>(row))
                std::memcpy(row, sourceRow, size_t(width) * 4);
            const std::int64_t y = std::int64_t(firstRow) + line;
            if (y < range.firstRow || y > range.lastRow) continue;
            TransformFields fields = circle;
            fields.lngCountY = std::int32_t(y);
            const std::uint64_t rowBase =
                randomBase + std::uint64_t(y - range.firstRow) * std::uint64_t(range.columnCount);
            auto visit = [&](std::int64_t x, std::uint64_t n) {
                RandomStream random(rowBase + n);
                row[x] = rgbOfColourWord(transform(colourWordOfRgb(row[x]), fields, random));
            };
            if (wholeColumns) {
                const std::int64_t from = std::max<std::int64_t>(0, firstWhole);
                const std::int64_t to =
                    std::min<std::int64_t>(width, firstWhole + range.columnCount);
                if constexpr (constexpr Tint tint = kTintOf<Call>; tint != Tint::None) {
                    if (wholeCentre && from < to) {
                        const std::uint64_t at = rowBase + std::uint64_t(from - firstWhole);
#if defined(__x86_64__)
                        if constexpr (tint != Tint::Iris) {
                            if (kernelIsa() == KernelIsa::Avx2) {
                                tintRowAvx2<tint>(row, from, to, centreX, centreY - y, circle.rl,
                                                  at, byR);
                                continue;
                            }
                        }
#endif
                        tintRow<tint>(row, from, to, centreX, centreY - y, circle.rl, at, byR);
                        continue;
                    }
                }
                for (std::int64_t x = from; x < to; ++x) {
                    fields.lngCountX = double(x);
                    visit(x, std::uint64_t(x - firstWhole));
                }
                continue;
            }
            for (double n = nFrom; n <= nTo; n += 1.0) {
                fields.lngCountX = range.firstColumn + n;
                const std::int64_t x = roundHalfEven(fields.lngCountX);
                if (x >= 0 && x < width) visit(x, std::uint64_t(n));
            }
        }
    });
}

template <typename Rule>
void litKernel(const Picture& source, Picture& target, const TransformFields& circle, std::uint64_t,
               int threads, int firstRow) {
    litScan<Rule>(source, target, circle, threads, firstRow);
}

template <Transform tint>
void tintKernel(const Picture& source, Picture& target, const TransformFields& circle,
                std::uint64_t randomBase, int threads, int firstRow) {
    squareScan(Fixed<tint>{}, source, target, circle, randomBase, threads, firstRow);
}

// The kernels made for one transform over one region; the effect table's rows pick them by
// their function and region (scanWith), any other pair goes one call a pixel.
struct FastScan {
    Transform transform;
    ScanRegion region;
    void (*scan)(const Picture& source, Picture& target, const TransformFields& circle,
                 std::uint64_t randomBase, int threads, int firstRow);
};
constexpr FastScan kFastScans[] = {
    {LitNormal, ScanRegion::WholeCanvas, litKernel<rules::LitNormal>},
    {LitRed, ScanRegion::WholeCanvas, litKernel<rules::LitRed>},
    {LitBlue, ScanRegion::WholeCanvas, litKernel<rules::LitBlue>},
    {LitGreen, ScanRegion::WholeCanvas, litKernel<rules::LitGreen>},
    {CutCircle, ScanRegion::WholeCanvas, litKernel<rules::CutCircle>},
    {TintRed, ScanRegion::Square, tintKernel<TintRed>},
    {TintBlue, ScanRegion::Square, tintKernel<TintBlue>},
    {TintIris, ScanRegion::Square, tintKernel<TintIris>},
};

}  // namespace

SquareRange squareRange(const TransformFields& circle) {
    SquareRange range;
    const float top = circle.Y1 - circle.rl;
    const float bottom = circle.Y1 + circle.rl - 1.0f;
    range.firstRow = roundHalfEven32(top);
    range.lastRow = roundHalfEven32(bottom);
    const float left = circle.X1 - circle.rl;
    const float right = circle.X1 + circle.rl - 1.0f;
    range.firstColumn = left;
    range.columnCount =
        right >= left ? std::int64_t(std::floor(double(right) - double(left))) + 1 : 0;
    if (range.rowCount() == 0) range.columnCount = 0;
    return range;
}

std::pair<int, int> litInsideColumns(const TransformFields& circle, int y, int width) {
    const double cx = circle.X1;
    const double dy = double(circle.Y1) - y;
    // The inside of a row is one run of columns around the centre, since d only grows with the
    // distance along the row. Estimate its ends, then settle them with the exact test.
    double start = std::floor(cx);
    if (!litInsideAt(circle, start, y)) {
        start += 1.0;
        if (!litInsideAt(circle, start, y)) return {0, -1};
    }
    const double reach = double(circle.rl) + 1.0;
    const double half = std::sqrt(std::max(0.0, reach * reach - dy * dy));
    double right = std::max(start, std::floor(cx + half));
    while (right > start && !litInsideAt(circle, right, y))
        right -= 1.0;
    while (litInsideAt(circle, right + 1.0, y))
        right += 1.0;
    double left = std::min(start, std::ceil(cx - half));
    while (left < start && !litInsideAt(circle, left, y))
        left += 1.0;
    while (litInsideAt(circle, left - 1.0, y))
        left -= 1.0;
    left = std::max(left, 0.0);
    right = std::min(right, double(width) - 1.0);
    if (left > right) return {0, -1};
    return {int(left), int(right)};
}

void scanWith(Transform transform, ScanRegion region, const Picture& source, Picture& target,
              const TransformFields& circle, std::uint64_t randomBase, int threads, int firstRow) {
    for (const FastScan& fast : kFastScans)
        if (fast.transform == transform && fast.region == region)
            return fast.scan(source, target, circle, randomBase, threads, firstRow);
    if (region == ScanRegion::WholeCanvas)
        perPixelScan(transform, source, target, circle, randomBase, threads, firstRow);
    else
        squareScan(Called{transform}, source, target, circle, randomBase, threads, firstRow);
}

}  // namespace lumora
