#include "codecs/jpeg_scan_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "system/picture_memory.h"
#include "system/worker_pool.h"

namespace lumora {
namespace {

constexpr int kPeek = 12;  // bits looked up at once; longer codes are decoded bit length by length
// Zero bytes after the data: the decode reads ahead freely and is checked once an MCU (an MCU
// holds at most 10 blocks of 64 codes of at most 16 + 15 bits).
constexpr std::size_t kTail = 4096;
// A part smaller than this is not worth a thread of its own (the decode falls into step within
// a few hundred bits, a part must hold many times that).
constexpr std::size_t kMinPartBytes = 64 << 10;
std::atomic<std::size_t> partBytes{kMinPartBytes};
// A part whose decode goes wrong (a bad code) starts again one bit further on, at most so often.
constexpr int kMaxRestarts = 64;

// A Huffman table as libjpeg derives it for decoding, and refuses it.
struct Table {
    struct Fast {
        std::uint8_t length = 0;  // 0: the code is longer than kPeek bits
        std::uint8_t symbol = 0;
    };
    Fast fast[1 << kPeek];
    // For an AC table, what each code does to the decode, its extra bits included: the bits to
    // step over (0: the code is longer than kPeek bits) and the coefficients it moves on by;
    // and where the code after it is within the same kPeek bits, the two of them.
    struct Step {
        std::uint8_t bits = 0;
        std::uint8_t advance = 0;
        std::uint8_t bothBits = 0;  // the two codes' bits, or bits when there is no second
        std::uint8_t nextAdvance = 0;
    };
    Step step[1 << kPeek];
    std::int32_t maxCode[18];
    std::int32_t valueOffset[18];
    std::uint8_t symbols[256];
    // For coding a DC category afresh: its code and length (0: the table has none).
    std::uint16_t code[16];
    std::uint8_t codeLength[16];
};

// An AC code's step: a coefficient of size s after r zeros moves on r + 1, sixteen zeros (ZRL)
// 16, and any other code with no size ends the block, as libjpeg takes them.
Table::Step acStep(int length, std::uint8_t symbol) {
    const int run = symbol >> 4, size = symbol & 15;
    const auto bits = std::uint8_t(length + size);
    return {bits, std::uint8_t(size ? run + 1 : run == 15 ? 16 : 64), bits, 0};
}

bool deriveTable(const HuffmanTableBytes& bytes, bool dc, Table& table) {
    if (bytes.counts[0]) return false;
    std::uint8_t sizes[257];
    std::uint32_t codes[257];
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        if (count + bytes.counts[length] > 256) return false;
        for (int i = 0; i < bytes.counts[length]; ++i)
            sizes[count++] = std::uint8_t(length);
    }
    sizes[count] = 0;
    std::uint32_t code = 0;
    for (int p = 0, size = sizes[0]; sizes[p];) {
        while (sizes[p] == size)
            codes[p++] = code++;
        if (code >= (1u << size)) return false;  // the codes overflow their length
        code <<= 1;
        ++size;
    }
    std::fill(std::begin(table.fast), std::end(table.fast), Table::Fast{});
    std::fill(std::begin(table.step), std::end(table.step), Table::Step{});
    std::memset(table.codeLength, 0, sizeof table.codeLength);
    std::memcpy(table.symbols, bytes.symbols, sizeof table.symbols);
    for (int length = 1, p = 0; length <= 16; ++length) {
        if (bytes.counts[length]) {
            table.valueOffset[length] = p - std::int32_t(codes[p]);
            p += bytes.counts[length];
            table.maxCode[length] = std::int32_t(codes[p - 1]);
        } else {
            table.maxCode[length] = -1;
        }
    }
    table.maxCode[17] = 0xFFFFF;
    for (int p = 0; p < count; ++p) {
        const int length = sizes[p];
        const std::uint8_t symbol = bytes.symbols[p];
        if (dc && symbol > 15) return false;  // libjpeg refuses such a DC table
        if (length <= kPeek) {
            const std::uint32_t first = codes[p] << (kPeek - length);
            for (std::uint32_t i = 0; i < (1u << (kPeek - length)); ++i) {
                table.fast[first + i] = {std::uint8_t(length), symbol};
                table.step[first + i] = acStep(length, symbol);
            }
        }
        if (dc && !table.codeLength[symbol]) {
            table.code[symbol] = std::uint16_t(codes[p]);
            table.codeLength[symbol] = std::uint8_t(length);
        }
    }
    // A code and its extra bits that leave room in the kPeek bits for the whole of the next
    // code and its extra bits: the entry for those bits (the rest zeros) is the next code's.
    if (!dc)
        for (std::uint32_t i = 0; i < (1u << kPeek); ++i) {
            Table::Step& first = table.step[i];
            if (!first.bits || first.bits >= kPeek || first.advance == 64) continue;
            const Table::Step second = table.step[(i << first.bits) & ((1u << kPeek) - 1)];
            if (!second.bits || second.bits > kPeek - first.bits) continue;
            first.bothBits = std::uint8_t(first.bits + second.bits);
            first.nextAdvance = second.advance;
        }
    return true;
}

// The DC table with a code for each of the categories 0 to 11 that it lacks, each at a length
// longer than any of its codes: canonical codes of new lengths come after every code it has,
// so its own codes keep their meaning. Categories that do not fit within 16 bits stay out.
HuffmanTableBytes withEveryCategory(const HuffmanTableBytes& table) {
    HuffmanTableBytes extended = table;
    bool present[16] = {};
    int count = 0, longest = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.counts[length]; ++i, ++count)
            present[table.symbols[count] & 15] = true;
        if (table.counts[length]) longest = length;
    }
    for (int category = 0; category <= 11 && longest < 16; ++category)
        if (!present[category]) {
            extended.counts[++longest] = 1;
            extended.symbols[count++] = std::uint8_t(category);
        }
    return extended;
}

// The next 57 bits from `bit` on, at the top of the word.
inline std::uint64_t peek(const std::uint8_t* data, std::uint64_t bit) {
    std::uint64_t word;
    std::memcpy(&word, data + (bit >> 3), 8);
    return __builtin_bswap64(word) << (bit & 7);
}

// The symbol whose code starts the window, its length in `length`; -1 for a bad code.
inline int decodeSymbol(const Table& table, std::uint64_t window, int& length) {
    const Table::Fast fast = table.fast[window >> (64 - kPeek)];
    if (fast.length) {
        length = fast.length;
        return fast.symbol;
    }
    const auto bits16 = std::int32_t(window >> 48);
    for (int l = kPeek + 1; l <= 16; ++l) {
        const std::int32_t code = bits16 >> (16 - l);
        if (code <= table.maxCode[l]) {
            length = l;
            return table.symbols[(code + table.valueOffset[l]) & 0xFF];
        }
    }
    return -1;
}

// The value of a DC difference's `size` extra bits, as libjpeg extends it.
inline int extend(std::uint32_t bits, int size) {
    return size == 0 ? 0 : bits < (1u << (size - 1)) ? int(bits) - (1 << size) + 1 : int(bits);
}

// The scan's layout for the decode: each block of an MCU with its component and tables.
struct Layout {
    int blocks = 0;
    std::uint8_t component[10];  // of each block of an MCU
    const Table* dc[10];
    const Table* ac[10];
    int components = 0;
    const Table* dcOf[4];        // the rows' own DC table of each component, for coding afresh
    std::uint8_t firstBlock[4];  // each component's first block in an MCU
};

// Where one block's DC difference is in the data, for coding it afresh.
struct DcAt {
    std::uint64_t bit;  // its code's first bit
    int bits;           // its code and extra bits
    int difference;
};

// Steps over one MCU from `bit`, adding its DC differences to dc (modulo 2^16, as libjpeg keeps
// the coefficients); false on a bad code. Where `at` is given, the first block of each
// component tells where its DC difference is.
bool skipMcu(const Layout& layout, const std::uint8_t* data, std::uint64_t& bit, std::uint16_t* dc,
             DcAt* at = nullptr) {
    // The next bits are kept in a register, its top `left` of them valid, and read again from
    // memory only when fewer are left than a code needs.
    std::uint64_t window = peek(data, bit);
    int left = 57;
    for (int b = 0; b < layout.blocks; ++b) {
        if (left < 31) window = peek(data, bit), left = 57;
        int length;
        const int size = decodeSymbol(*layout.dc[b], window, length);
        if (size < 0) return false;
        const std::uint32_t extra = size ? std::uint32_t(window << length >> (64 - size)) : 0;
        const int difference = extend(extra, size);
        if (at && layout.firstBlock[layout.component[b]] == b)
            at[layout.component[b]] = {bit, length + size, difference};
        dc[layout.component[b]] = std::uint16_t(dc[layout.component[b]] + difference);
        bit += std::uint64_t(length + size);
        window <<= length + size;
        left -= length + size;
        const Table& ac = *layout.ac[b];
        for (int k = 1; k < 64;) {
            if (left < 16) window = peek(data, bit), left = 57;
            Table::Step step = ac.step[window >> (64 - kPeek)];
            if (!step.bits) {
                const int symbol = decodeSymbol(ac, window, length);
                if (symbol < 0) return false;
                step = acStep(length, std::uint8_t(symbol));
            }
            // Two codes at once where the first leaves the block unfinished. A step past the
            // bits left leaves the window to be read again before it is used.
            const bool both = k + step.advance < 64;
            const int bits = both ? step.bothBits : step.bits;
            window <<= bits;
            left -= bits;
            bit += std::uint64_t(bits);
            k += step.advance + (both ? step.nextAdvance : 0);
        }
    }
    return true;
}

// One part's decode: the MCU starts it met and the DC predictors there (relative to its own
// start until it has met the true decode), and the state it ended in.
struct Part {
    std::uint64_t begin = 0, limit = 0;  // guessed start; stops at the first MCU at or past limit
    std::vector<std::uint32_t> bits;     // each MCU's first bit
    std::vector<std::uint16_t> dc;       // components() per MCU
    // The MCUs whose decode met a bad code (the part went on one bit after their start).
    std::vector<std::size_t> broken;
    std::uint64_t endBit = 0;
    std::uint16_t endDc[4] = {};
    bool stopped = false;  // too many bad codes, or the data ran out, before limit
    // Filled by the meeting pass: the MCUs past limit up to where the next part's decode joins
    // this one's, and where that is among the next part's MCUs.
    std::vector<std::uint32_t> overBits;
    std::vector<std::uint16_t> overDc;
    std::size_t joinsPart = 0, joinsAt = 0;
    bool joined = false;
};

void decodePart(const Layout& layout, const std::uint8_t* data, std::uint64_t dataBits,
                Part& part) {
    const int n = layout.components;
    std::uint64_t bit = part.begin;
    std::uint16_t dc[4] = {};
    for (;;) {
        if (bit >= part.limit) break;
        if (bit > dataBits) {
            part.stopped = true;
            return;
        }
        const std::uint64_t start = bit;
        part.bits.push_back(std::uint32_t(bit));
        part.dc.insert(part.dc.end(), dc, dc + n);
        if (skipMcu(layout, data, bit, dc)) continue;
        // A guessed start that went wrong tries again one bit on. The true decode must not pass
        // this MCU (the walk in order refuses it), unless it is past the scan's last MCU.
        part.broken.push_back(part.bits.size() - 1);
        if (part.broken.size() > std::size_t(kMaxRestarts)) {
            part.stopped = true;
            return;
        }
        std::fill(dc, dc + n, 0);
        bit = start + 1;
    }
    part.endBit = bit;
    std::copy(dc, dc + n, part.endDc);
}

// Goes on from where part p stopped until its decode reaches an MCU start that a later part's
// decode also met (the next, or one after it where the next was too short to fall into step):
// from there on that part's decode is this one's.
constexpr std::size_t kMostPartsPassed = 8;
void meetNext(const Layout& layout, const std::uint8_t* data, std::uint64_t dataBits,
              std::vector<Part>& parts, std::size_t p) {
    Part& part = parts[p];
    const int n = layout.components;
    std::uint64_t bit = part.endBit;
    std::uint16_t dc[4];
    std::copy(part.endDc, part.endDc + 4, dc);
    std::size_t q = p + 1, j = 0;
    for (;;) {
        while (j < parts[q].bits.size() && parts[q].bits[j] < bit)
            ++j;
        if (j == parts[q].bits.size()) {
            if (q + 1 == parts.size() || q - p == kMostPartsPassed) return;  // never met
            ++q;
            j = 0;
            continue;
        }
        if (bit > dataBits) return;
        if (parts[q].bits[j] == bit) {
            part.joinsPart = q;
            part.joinsAt = j;
            part.joined = true;
            std::copy(dc, dc + n, part.endDc);
            return;
        }
        part.overBits.push_back(std::uint32_t(bit));
        part.overDc.insert(part.overDc.end(), dc, dc + n);
        if (!skipMcu(layout, data, bit, dc)) return;
    }
}

// Where each MCU row starts in the data, and its DC predictors; the last entry is the scan's end.
struct RowStart {
    std::uint64_t bit;
    std::uint16_t dc[4];
};

// The true decode, part after part: each row's start, or nothing when a part does not join the
// next or the data does not end with the last MCU.
std::optional<std::vector<RowStart>> rowStarts(const Layout& layout, const std::vector<Part>& parts,
                                               std::uint64_t dataBits, int mcusPerRow,
                                               int mcuRows) {
    const int n = layout.components;
    const std::uint64_t total = std::uint64_t(mcusPerRow) * std::uint64_t(mcuRows);
    std::vector<RowStart> rows;
    rows.reserve(std::size_t(mcuRows) + 1);
    std::uint64_t index = 0;       // the true MCU index of the entry being read
    std::uint16_t offset[4] = {};  // true DC minus the part's own
    std::size_t from = 0;
    const auto take = [&](std::uint32_t bit, const std::uint16_t* dc) {
        if (index == std::uint64_t(rows.size()) * std::uint64_t(mcusPerRow)) {
            RowStart row{bit, {}};
            for (int c = 0; c < n; ++c)
                row.dc[c] = std::uint16_t(dc[c] + offset[c]);
            rows.push_back(row);
        }
        ++index;
        return index > total;
    };
    for (std::size_t p = 0;;) {
        const Part& part = parts[p];
        const bool last = p + 1 == parts.size();
        if (part.stopped && !last) return std::nullopt;
        auto broken = std::lower_bound(part.broken.begin(), part.broken.end(), from);
        for (std::size_t i = from; i < part.bits.size(); ++i) {
            if (take(part.bits[i], &part.dc[i * std::size_t(n)])) goto ended;
            if (broken != part.broken.end() && *broken == i) return std::nullopt;  // a bad code
        }
        if (last) break;
        for (std::size_t i = 0; i < part.overBits.size(); ++i)
            if (take(part.overBits[i], &part.overDc[i * std::size_t(n)])) goto ended;
        if (!part.joined) return std::nullopt;
        // The part it joined decodes truly from its MCU joinsAt on.
        const Part& next = parts[part.joinsPart];
        from = part.joinsAt;
        for (int c = 0; c < n; ++c)
            offset[c] =
                std::uint16_t(part.endDc[c] + offset[c] - next.dc[from * std::size_t(n) + c]);
        p = part.joinsPart;
    }
    return std::nullopt;  // the data ran out before the last MCU
ended:
    // The last MCU ends in the data's last byte: no more data follows it, none is missing.
    if (rows.size() != std::size_t(mcuRows) + 1) return std::nullopt;
    const std::uint64_t end = rows.back().bit;
    if (end > dataBits || end + 8 <= dataBits) return std::nullopt;
    return rows;
}

// Bits written with byte stuffing, the last byte padded with ones.
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint32_t value, int count) {  // count <= 32
        if (!count) return;
        acc_ = acc_ << count | (value & (count == 32 ? ~0u : (1u << count) - 1));
        filled_ += count;
        while (filled_ >= 8) {
            filled_ -= 8;
            const auto byte = std::uint8_t(acc_ >> filled_);
            out_.push_back(byte);
            if (byte == 0xFF) out_.push_back(0);
        }
    }
    void copy(const std::uint8_t* data, std::uint64_t from, std::uint64_t to) {
        while (from < to) {
            const int count = int(std::min<std::uint64_t>(32, to - from));
            put(std::uint32_t(peek(data, from) >> (64 - count)), count);
            from += std::uint64_t(count);
        }
    }
    void finish() {
        if (filled_) put(0xFF, 8 - filled_);
    }

  private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    int filled_ = 0;
};

// One MCU row as a restart interval: [row.bit, end) with each component's first DC difference
// coded against zero; false when the table has no code for that value.
bool writeRow(const Layout& layout, const std::uint8_t* data, const RowStart& row,
              std::uint64_t end, std::vector<std::uint8_t>& out) {
    DcAt at[4];
    std::uint64_t bit = row.bit;
    std::uint16_t dc[4] = {};
    if (!skipMcu(layout, data, bit, dc, at)) return false;
    out.reserve(std::size_t((end - row.bit) / 8 + (end - row.bit) / 2000 + 64));
    BitWriter writer(out);
    std::uint64_t from = row.bit;
    // The components' first blocks in the order they come in the MCU.
    for (int b = 0; b < layout.blocks; ++b) {
        const int c = layout.component[b];
        if (layout.firstBlock[c] != b) continue;
        const auto value = std::int16_t(std::uint16_t(row.dc[c] + at[c].difference));
        const int magnitude = value < 0 ? -int(value) : int(value);
        const int size = magnitude ? 32 - __builtin_clz(std::uint32_t(magnitude)) : 0;
        if (size > 15 || !layout.dcOf[c]->codeLength[size]) return false;
        writer.copy(data, from, at[c].bit);
        writer.put(layout.dcOf[c]->code[size], layout.dcOf[c]->codeLength[size]);
        writer.put(std::uint32_t(value < 0 ? value - 1 : value), size);
        from = at[c].bit + std::uint64_t(at[c].bits);
    }
    writer.copy(data, from, end);
    writer.finish();
    return true;
}

// The scan's data from `at` on, its stuffed zeros taken out, into `out` (with kTail zeros
// after); the data's size, or nothing when it does not end in EOI or the memory cannot be had.
// Parts of the data are scanned on the pool, then copied into place.
std::optional<std::size_t> unstuff(const std::uint8_t* file, std::size_t size, std::size_t at,
                                   int threads, ByteBuffer& out) {
    const std::size_t length = size - at;
    const int pieces =
        int(std::clamp<std::size_t>(length / kMinPartBytes, 1, std::size_t(threads) * 4));
    struct Piece {
        std::size_t begin, end;  // [begin, end) of the file
        std::size_t bytes = 0;   // data bytes it holds, up to the marker
        std::size_t marker = 0;  // the first marker's 0xFF in it, 0 for none
    };
    std::vector<Piece> part(static_cast<std::size_t>(pieces));
    for (int p = 0; p < pieces; ++p)
        part[std::size_t(p)] = {at + length * std::size_t(p) / std::size_t(pieces),
                                at + length * std::size_t(p + 1) / std::size_t(pieces)};
    // A byte after 0xFF belongs to the piece of its 0xFF.
    const auto firstOf = [&](const Piece& piece) {
        return piece.begin + (piece.begin > at && file[piece.begin - 1] == 0xFF);
    };
    parallelTasks(pieces, threads, [&](int p) {
        Piece& piece = part[std::size_t(p)];
        std::size_t i = firstOf(piece), bytes = 0;
        while (i < piece.end) {
            const void* ff = std::memchr(file + i, 0xFF, piece.end - i);
            if (!ff) {
                bytes += piece.end - i;
                break;
            }
            const auto x = std::size_t(static_cast<const std::uint8_t*>(ff) - file);
            bytes += x - i + 1;
            if (x + 1 >= size || file[x + 1] != 0) {
                piece.marker = x;
                --bytes;
                break;
            }
            i = x + 2;
        }
        piece.bytes = bytes;
    });
    std::size_t total = 0, marker = 0;
    int used = 0;
    for (const Piece& piece : part) {
        total += piece.bytes;
        ++used;
        if (piece.marker) {
            marker = piece.marker;
            break;
        }
    }
    // The scan ends in EOI, fill bytes allowed before it.
    if (!marker) return std::nullopt;
    std::size_t code = marker + 1;
    while (code < size && file[code] == 0xFF)
        ++code;
    if (code >= size || file[code] != 0xD9) return std::nullopt;
    // Uninitialised: its pages are first touched by the threads that copy into them.
    out = ByteBuffer::allocate(qsizetype(total + kTail));
    if (out.isNull()) return std::nullopt;
    std::vector<std::size_t> into(std::size_t(used) + 1, 0);
    for (int p = 0; p < used; ++p)
        into[std::size_t(p) + 1] = into[std::size_t(p)] + part[std::size_t(p)].bytes;
    parallelTasks(used, threads, [&](int p) {
        const Piece& piece = part[std::size_t(p)];
        std::uint8_t* to = out.data() + into[std::size_t(p)];
        const std::size_t end = piece.marker ? piece.marker : piece.end;
        for (std::size_t i = firstOf(piece); i < end;) {
            const void* ff = std::memchr(file + i, 0xFF, end - i);
            const std::size_t x =
                ff ? std::size_t(static_cast<const std::uint8_t*>(ff) - file) : end;
            const std::size_t run = std::min(end, x + 1) - i;
            std::memcpy(to, file + i, run);
            to += run;
            i = x + 2;
        }
    });
    std::memset(out.data() + total, 0, kTail);
    return total;
}

}  // namespace

void setScanPartBytes(std::size_t bytes) {
    partBytes = bytes ? bytes : kMinPartBytes;
}

ScanRows cutScanIntoRows(const std::uint8_t* file, std::size_t size, const BaselineScan& scan,
                         int threads) {
    const int n = int(scan.components.size());
    if (!file || scan.entropyAt >= size || n < 1 || n > 4 || scan.mcusPerRow < 1 ||
        scan.mcuRows < 1)
        return {};
    // The tables, as libjpeg would refuse them; the DC tables also as the rows have them.
    std::vector<Table> tables(12);
    bool extended[4] = {};
    ScanRows out;
    std::vector<std::uint8_t>& dht = out.dcTables;
    Layout layout;
    layout.components = n;
    for (int c = 0; c < n; ++c) {
        const BaselineScan::Component& component = scan.components[std::size_t(c)];
        const int d = component.dcTable, a = component.acTable;
        if (d < 0 || d > 3 || a < 0 || a > 3 || !scan.hasDc[d] || !scan.hasAc[a]) return {};
        if (!deriveTable(scan.dc[d], true, tables[std::size_t(d)]) ||
            !deriveTable(scan.ac[a], false, tables[std::size_t(4 + a)]))
            return {};
        if (!extended[d]) {
            const HuffmanTableBytes rows = withEveryCategory(scan.dc[d]);
            if (!deriveTable(rows, true, tables[std::size_t(8 + d)])) return {};
            extended[d] = true;
            if (dht.empty()) dht = {0xFF, 0xC4, 0, 2};
            dht.push_back(std::uint8_t(d));
            int symbols = 0;
            for (int length = 1; length <= 16; ++length) {
                dht.push_back(rows.counts[length]);
                symbols += rows.counts[length];
            }
            dht.insert(dht.end(), rows.symbols, rows.symbols + symbols);
        }
        layout.dcOf[c] = &tables[std::size_t(8 + d)];
        layout.firstBlock[c] = std::uint8_t(layout.blocks);
        const int blocks = n == 1 ? 1 : component.h * component.v;
        if (blocks < 1 || layout.blocks + blocks > 10) return {};
        for (int b = 0; b < blocks; ++b, ++layout.blocks) {
            layout.component[layout.blocks] = std::uint8_t(c);
            layout.dc[layout.blocks] = &tables[std::size_t(d)];
            layout.ac[layout.blocks] = &tables[std::size_t(4 + a)];
        }
    }
    dht[2] = std::uint8_t((dht.size() - 2) >> 8);
    dht[3] = std::uint8_t((dht.size() - 2) & 0xFF);
    threads = std::clamp(threads, 1, 256);
    ByteBuffer data;
    const std::optional<std::size_t> bytes = unstuff(file, size, scan.entropyAt, threads, data);
    if (!bytes || *bytes == 0 || *bytes >= (std::size_t(1) << 29)) return {};  // bits fit 32
    const std::uint64_t dataBits = std::uint64_t(*bytes) * 8;

    // Each part decodes its share from a guessed start, then goes on until it meets the next.
    // Four parts a thread, taken in turn: a thread that the machine gives less time holds up
    // the rest less.
    const int count = int(std::clamp<std::size_t>(*bytes / partBytes, 1, std::size_t(threads) * 4));
    std::vector<Part> parts(static_cast<std::size_t>(count));
    for (int p = 0; p < count; ++p) {
        parts[std::size_t(p)].begin = dataBits / 8 * std::uint64_t(p) / std::uint64_t(count) * 8;
        parts[std::size_t(p)].limit =
            p + 1 == count ? dataBits + 1
                           : dataBits / 8 * std::uint64_t(p + 1) / std::uint64_t(count) * 8;
    }
    parallelTasks(count, threads,
                  [&](int p) { decodePart(layout, data.data(), dataBits, parts[std::size_t(p)]); });
    parallelTasks(count - 1, threads, [&](int p) {
        if (!parts[std::size_t(p)].stopped)
            meetNext(layout, data.data(), dataBits, parts, std::size_t(p));
    });
    const std::optional<std::vector<RowStart>> starts =
        rowStarts(layout, parts, dataBits, scan.mcusPerRow, scan.mcuRows);
    parts.clear();
    if (!starts) return {};

    std::vector<std::vector<std::uint8_t>>& rows = out.rows;
    rows.resize(std::size_t(scan.mcuRows));
    std::atomic<bool> failed{false};
    parallelRows(scan.mcuRows, threads, [&](int first, int last) {
        for (int r = first; r < last && !failed; ++r)
            if (!writeRow(layout, data.data(), (*starts)[std::size_t(r)],
                          (*starts)[std::size_t(r) + 1].bit, rows[std::size_t(r)]))
                failed = true;
    });
    if (failed) return {};
    return out;
}

}  // namespace lumora
