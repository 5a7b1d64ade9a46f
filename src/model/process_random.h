#pragma once
// The process's pseudo-random generator: uniform over [0, 1), the same fixed seed at every start,
// never reseeded. It is counter-based: value n is a pure function of the seed and n, so a scan
// split across threads can draw exactly the values a sequential scan would, each thread reading
// the values of its own positions.
#include <cstdint>

namespace lumora {

class ProcessRandom {
  public:
    static constexpr std::uint64_t kSeed = 0x4C756D6F72613031ull;
    // The Weyl step and the SplitMix64 finaliser's multipliers; the tints' AVX2 row kernel
    // (effects/scan.cpp) mixes four values at once with the same constants.
    static constexpr std::uint64_t kWeylStep = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t kMix1 = 0xBF58476D1CE4E5B9ull;
    static constexpr std::uint64_t kMix2 = 0x94D049BB133111EBull;

    // Value number n of the sequence: bitsAt(n) / 2^53.
    static double valueAt(std::uint64_t n) {
        return static_cast<double>(bitsAt(n)) * 0x1.0p-53;  // 53 bits: [0, 1)
    }
    // Its 53 bits as an integer.
    static std::uint64_t bitsAt(std::uint64_t n) {
        // SplitMix64 finaliser over a Weyl sequence: a well-mixed bijection of the counter.
        std::uint64_t z = kSeed + (n + 1) * kWeylStep;
        z = (z ^ (z >> 30)) * kMix1;
        z = (z ^ (z >> 27)) * kMix2;
        z ^= z >> 31;
        return z >> 11;
    }

    std::uint64_t position() const { return position_; }
    void advance(std::uint64_t count) { position_ += count; }
    double next() { return valueAt(position_++); }

    // The one generator of a running program; tests make their own.
    static ProcessRandom& instance();

  private:
    std::uint64_t position_ = 0;
};

// A cursor into the sequence, for one thread's share of a scan.
class RandomStream {
  public:
    explicit RandomStream(std::uint64_t position) : position_(position) {}
    double next() { return ProcessRandom::valueAt(position_++); }
    std::uint64_t position() const { return position_; }

  private:
    std::uint64_t position_;
};

}  // namespace lumora
