#include "codecs/run_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace lumora {
namespace {

constexpr int kBlockSymbols = 65535;  // as many bytes as one stored block holds
constexpr int kLitLenCodes = 286;     // 0-255 literals, 256 end of block, 257-285 lengths
constexpr int kEndOfBlock = 256;
constexpr int kMaxBits = 15;
constexpr int kMaxCodeLengthBits = 7;

constexpr std::array<int, 29> kLengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which the code length code's lengths are sent.
constexpr std::array<int, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

struct LengthCodes {
    std::array<std::uint8_t, 259> code{};  // a match length's code - 257
    constexpr LengthCodes() {
        for (int c = 0; c < 29; ++c)
            for (int l = kLengthBase[size_t(c)];
                 l < (c + 1 < 29 ? kLengthBase[size_t(c + 1)] : 259); ++l)
                code[size_t(l)] = std::uint8_t(c);
    }
};
constexpr LengthCodes kLengthCodes;

class BitWriter {
  public:
    explicit BitWriter(uchar* at) : at_(at) {}
    // At most 32 bits at a time; the whole bytes go out at once, without a branch (the buffer
    // has 8 bytes to spare past the end).
    void put(std::uint32_t value, int bits) {
        buffer_ |= std::uint64_t(value) << count_;
        count_ += bits;
        std::memcpy(at_, &buffer_, 8);
        const int whole = count_ >> 3;
        at_ += whole;
        buffer_ >>= 8 * whole;
        count_ &= 7;
    }
    void align() {
        while (count_ > 0) {
            *at_++ = uchar(buffer_);
            buffer_ >>= 8;
            count_ -= 8;
        }
        buffer_ = 0;
        count_ = 0;
    }
    void bytes(const uchar* data, size_t size) {  // after align()
        std::memcpy(at_, data, size);
        at_ += size;
    }
    uchar* end() const { return at_; }

  private:
    uchar* at_;
    std::uint64_t buffer_ = 0;
    int count_ = 0;
};

// Code lengths of at most maxBits for the given frequencies (0 for a symbol not used): a
// minimum-redundancy code (Moffat and Katajainen's in-place method over the sorted
// frequencies), its longest codes shortened the way zlib and others do when they pass maxBits.
// A single used symbol gets length 1, as does another beside it.
void codeLengths(const int* frequency, int symbols, int maxBits, std::uint8_t* lengths) {
    std::fill(lengths, lengths + symbols, std::uint8_t(0));
    std::array<int, kLitLenCodes> order{};
    int n = 0;
    for (int s = 0; s < symbols; ++s)
        if (frequency[s] > 0) order[size_t(n++)] = s;
    if (n == 0) return;
    if (n == 1) {  // and an unused one beside it, so that the code is complete
        lengths[order[0]] = 1;
        lengths[order[0] == 0 ? 1 : 0] = 1;
        return;
    }
    std::stable_sort(order.begin(), order.begin() + n,
                     [&](int a, int b) { return frequency[a] < frequency[b]; });
    std::array<int, kLitLenCodes> a{};
    for (int i = 0; i < n; ++i)
        a[size_t(i)] = frequency[order[size_t(i)]];
    // Moffat and Katajainen: a[] becomes each sorted symbol's code length.
    a[0] += a[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[size_t(root)] < a[size_t(leaf)]) {
            a[size_t(next)] = a[size_t(root)];
            a[size_t(root++)] = next;
        } else {
            a[size_t(next)] = a[size_t(leaf++)];
        }
        if (leaf >= n || (root < next && a[size_t(root)] < a[size_t(leaf)])) {
            a[size_t(next)] += a[size_t(root)];
            a[size_t(root++)] = next;
        } else {
            a[size_t(next)] += a[size_t(leaf++)];
        }
    }
    a[size_t(n - 2)] = 0;
    for (int next = n - 3; next >= 0; --next)
        a[size_t(next)] = a[size_t(a[size_t(next)])] + 1;
    int available = 1, used = 0, depth = 0;
    root = n - 2;
    int next = n - 1;
    while (available > 0) {
        while (root >= 0 && a[size_t(root)] == depth) {
            ++used;
            --root;
        }
        while (available > used) {
            a[size_t(next--)] = depth;
            --available;
        }
        available = 2 * used;
        ++depth;
        used = 0;
    }
    // How many codes of each length; those past maxBits brought back within it, keeping the
    // lengths a complete code (Kraft's sum exactly one).
    std::array<int, 64> count{};
    for (int i = 0; i < n; ++i)
        ++count[size_t(std::min(a[size_t(i)], 63))];
    for (int l = maxBits + 1; l < 64; ++l) {
        count[size_t(maxBits)] += count[size_t(l)];
        count[size_t(l)] = 0;
    }
    std::uint64_t total = 0;
    for (int l = 1; l <= maxBits; ++l)
        total += std::uint64_t(count[size_t(l)]) << (maxBits - l);
    while (total > (std::uint64_t(1) << maxBits)) {
        --count[size_t(maxBits)];
        for (int l = maxBits - 1; l > 0; --l)
            if (count[size_t(l)] > 0) {
                --count[size_t(l)];
                count[size_t(l + 1)] += 2;
                break;
            }
        --total;
    }
    // The shortest codes to the most frequent symbols.
    int i = n - 1;
    for (int l = 1; l <= maxBits; ++l)
        for (int k = 0; k < count[size_t(l)]; ++k)
            lengths[order[size_t(i--)]] = std::uint8_t(l);
}

// Canonical codes for the lengths, bit-reversed for a writer that sends the lowest bit first.
void canonicalCodes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
    std::array<int, kMaxBits + 2> count{};
    for (int s = 0; s < symbols; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    std::array<int, kMaxBits + 2> next{};
    int code = 0;
    for (int l = 1; l <= kMaxBits; ++l) {
        code = (code + count[size_t(l - 1)]) << 1;
        next[size_t(l)] = code;
    }
    for (int s = 0; s < symbols; ++s) {
        const int l = lengths[s];
        if (l == 0) continue;
        int c = next[size_t(l)]++, reversed = 0;
        for (int b = 0; b < l; ++b, c >>= 1)
            reversed = (reversed << 1) | (c & 1);
        codes[s] = std::uint16_t(reversed);
    }
}

// A symbol of the run-length coding of the code lengths, with its extra bits.
struct LengthToken {
    std::uint8_t symbol;
    std::uint8_t extra;
};

int codeLengthTokens(const std::uint8_t* lengths, int count, LengthToken* tokens) {
    int n = 0;
    for (int i = 0; i < count;) {
        const std::uint8_t v = lengths[i];
        int run = 1;
        while (i + run < count && lengths[i + run] == v)
            ++run;
        i += run;
        if (v == 0) {
            while (run >= 11) {
                const int r = std::min(run, 138);
                tokens[n++] = {18, std::uint8_t(r - 11)};
                run -= r;
            }
            if (run >= 3) {
                tokens[n++] = {17, std::uint8_t(run - 3)};
                run = 0;
            }
        } else {
            tokens[n++] = {v, 0};
            --run;
            while (run >= 3) {
                const int r = std::min(run, 6);
                tokens[n++] = {16, std::uint8_t(r - 3)};
                run -= r;
            }
        }
        for (; run > 0; --run)
            tokens[n++] = {v, 0};
    }
    return n;
}

int extraBitsOf(int codeLengthSymbol) {
    return codeLengthSymbol == 16 ? 2 : codeLengthSymbol == 17 ? 3 : codeLengthSymbol == 18 ? 7 : 0;
}

// Symbols: a literal (0-255) or a match of length 3-258 as 256 + length.
void writeBlock(BitWriter& bits, const std::uint16_t* symbols, int count, const uchar* raw,
                size_t rawSize, bool final) {
    std::array<int, kLitLenCodes> frequency{};
    for (int i = 0; i < count; ++i) {
        const int s = symbols[i];
        ++frequency[size_t(s < 256 ? s : 257 + kLengthCodes.code[size_t(s - 256)])];
    }
    frequency[kEndOfBlock] = 1;
    std::array<std::uint8_t, kLitLenCodes + 2> lengths{};  // and the two distance codes
    codeLengths(frequency.data(), kLitLenCodes, kMaxBits, lengths.data());
    int literalCodes = kLitLenCodes;
    while (literalCodes > 257 && lengths[size_t(literalCodes - 1)] == 0)
        --literalCodes;
    // Distance 1 only: code 0, and code 1 beside it, unused, so the code is complete.
    std::array<std::uint8_t, kLitLenCodes + 2> all{};
    std::copy(lengths.begin(), lengths.begin() + literalCodes, all.begin());
    all[size_t(literalCodes)] = 1;
    all[size_t(literalCodes + 1)] = 1;
    const int lengthCount = literalCodes + 2;
    std::array<LengthToken, kLitLenCodes + 2> tokens{};
    const int tokenCount = codeLengthTokens(all.data(), lengthCount, tokens.data());
    std::array<int, 19> tokenFrequency{};
    for (int i = 0; i < tokenCount; ++i)
        ++tokenFrequency[tokens[size_t(i)].symbol];
    std::array<std::uint8_t, 19> tokenLengths{};
    codeLengths(tokenFrequency.data(), 19, kMaxCodeLengthBits, tokenLengths.data());
    int sentLengths = 19;
    while (sentLengths > 4 && tokenLengths[size_t(kCodeLengthOrder[size_t(sentLengths - 1)])] == 0)
        --sentLengths;

    std::uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(sentLengths);
    for (int i = 0; i < tokenCount; ++i)
        dynamicBits +=
            tokenLengths[tokens[size_t(i)].symbol] + extraBitsOf(tokens[size_t(i)].symbol);
    for (int s = 0; s < kLitLenCodes; ++s) {
        dynamicBits += std::uint64_t(frequency[size_t(s)]) * lengths[size_t(s)];
        if (s > 256)
            dynamicBits +=
                std::uint64_t(frequency[size_t(s)]) * (kLengthExtra[size_t(s - 257)] + 1);
    }
    const std::uint64_t storedBits = 8 * (rawSize + 5 * ((rawSize + 65534) / 65535)) + 7;
    if (storedBits < dynamicBits) {
        for (size_t at = 0; at < rawSize || (at == 0 && rawSize == 0);) {
            const size_t part = std::min<size_t>(rawSize - at, 65535);
            const bool lastPart = at + part >= rawSize;
            bits.put(final && lastPart ? 1 : 0, 1);
            bits.put(0, 2);
            bits.align();
            const uchar head[4] = {uchar(part), uchar(part >> 8), uchar(~part), uchar(~part >> 8)};
            bits.bytes(head, 4);
            bits.bytes(raw + at, part);
            at += part;
            if (rawSize == 0) break;
        }
        return;
    }

    std::array<std::uint16_t, kLitLenCodes> codes{};
    canonicalCodes(all.data(), literalCodes, codes.data());
    std::array<std::uint16_t, 19> tokenCodes{};
    canonicalCodes(tokenLengths.data(), 19, tokenCodes.data());
    bits.put(final ? 1 : 0, 1);
    bits.put(2, 2);  // dynamic Huffman codes
    bits.put(std::uint32_t(literalCodes - 257), 5);
    bits.put(1, 5);  // two distance codes
    bits.put(std::uint32_t(sentLengths - 4), 4);
    for (int i = 0; i < sentLengths; ++i)
        bits.put(tokenLengths[size_t(kCodeLengthOrder[size_t(i)])], 3);
    for (int i = 0; i < tokenCount; ++i) {
        const LengthToken t = tokens[size_t(i)];
        bits.put(tokenCodes[t.symbol], tokenLengths[t.symbol]);
        if (const int extra = extraBitsOf(t.symbol)) bits.put(t.extra, extra);
    }
    const std::uint16_t distanceCode = 0;  // code 0 of the two of length 1
    const int distanceBits = 1;
    for (int i = 0; i < count; ++i) {
        const int s = symbols[i];
        if (s < 256) {
            bits.put(codes[size_t(s)], all[size_t(s)]);
            continue;
        }
        const int length = s - 256, c = kLengthCodes.code[size_t(length)];
        bits.put(codes[size_t(257 + c)], all[size_t(257 + c)]);
        if (kLengthExtra[size_t(c)])
            bits.put(std::uint32_t(length - kLengthBase[size_t(c)]), kLengthExtra[size_t(c)]);
        bits.put(distanceCode, distanceBits);
    }
    bits.put(codes[kEndOfBlock], all[kEndOfBlock]);
}

}  // namespace

void deflateRuns(const uchar* data, size_t size, bool last, std::vector<uchar>& out) {
    const size_t start = out.size();
    // Each block is dynamic only when no larger than stored; a block's header and the end
    // take well under 400 bytes.
    const size_t blocks = size / kBlockSymbols + 2;  // a symbol takes a byte at least
    out.resize(start + size + 5 * (size / 65535 + 1) + 400 * blocks + 16);
    BitWriter bits(out.data() + start);
    std::vector<std::uint16_t> symbols(kBlockSymbols + 8);
    size_t i = 0;
    while (i < size || (i == 0 && size == 0)) {
        const size_t blockStart = i;
        int count = 0;
        while (i < size && count < kBlockSymbols) {
            // Eight bytes at a time against the bytes before them: where three in a row equal
            // the byte before, a run starts; the bytes before it are literals.
            if (i > 0 && i + 9 <= size && count + 8 <= kBlockSymbols) {
                std::uint64_t here, before;
                std::memcpy(&here, data + i, 8);
                std::memcpy(&before, data + i - 1, 8);
                const std::uint64_t x = here ^ before, low = 0x7F7F7F7F7F7F7F7Full;
                const std::uint64_t zero = ~(((x & low) + low) | x | low);  // 0x80 where equal
                const std::uint64_t three = zero & (zero >> 8) & (zero >> 16);
                const int literals = three ? std::countr_zero(three) / 8 : 6;
                for (int k = 0; k < literals; ++k)
                    symbols[size_t(count + k)] = data[i + size_t(k)];
                count += literals;
                i += size_t(literals);
                if (literals == 6) continue;
            }
            const uchar previous = i > 0 ? data[i - 1] : 0;
            if (i > 0 && i + 2 < size && data[i] == previous && data[i + 1] == previous &&
                data[i + 2] == previous) {
                size_t length = 3;
                const size_t most = std::min<size_t>(258, size - i);
                while (length < most && data[i + length] == previous)
                    ++length;
                symbols[size_t(count++)] = std::uint16_t(256 + length);
                i += length;
            } else if (i < size) {
                symbols[size_t(count++)] = data[i++];
            }
        }
        writeBlock(bits, symbols.data(), count, data + blockStart, i - blockStart,
                   last && i >= size);
        if (size == 0) break;
    }
    if (!last) {  // an empty stored block: byte-aligned, not final
        bits.put(0, 3);
        bits.align();
        const uchar head[4] = {0, 0, 0xFF, 0xFF};
        bits.bytes(head, 4);
    } else {
        bits.align();
    }
    out.resize(size_t(bits.end() - out.data()));
}

}  // namespace lumora
