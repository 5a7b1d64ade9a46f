#pragma once
// A baseline JPEG's one scan without restart markers, cut into its MCU rows on the worker pool,
// each row made a restart interval of its own: its entropy-coded bits byte-aligned and stuffed
// again, and the first DC difference of each component coded afresh against a zero predictor.
// The rows then decode on their own, in any order, to the coefficients of the file decoded in
// one piece (jpeg_parallel_decoder.h decodes them).
//
// Nothing in the data says where a block begins, so the scan's data is split among the
// threads and each decodes its part speculatively from a guessed start (a DC code at the first
// block of an MCU). Huffman codes fall back onto the true codeword boundaries within a few
// hundred bits; once a part's decode meets an MCU start that the decode of the part before it
// also reaches, everything after is the true decode. A pass in order then gives each MCU row
// its true first bit and its DC predictors.
//
// Nothing is guessed: the cut is refused (and the file left to libjpeg's own decode) when a
// part does not meet the next within that part, on a bad Huffman code or a table libjpeg would
// refuse, on data that runs out before the last MCU or goes on past it, when the scan ends in
// anything but EOI (DNL, restart markers, another scan), and when a row's first DC value has no
// code even in the DC table made for the rows (below).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora {

struct HuffmanTableBytes {
    std::uint8_t counts[17] = {};  // codes of each length 1..16 (counts[0] unused)
    std::uint8_t symbols[256] = {};
};

// What the cut needs of the file's headers.
struct BaselineScan {
    struct Component {
        int h = 1, v = 1;  // blocks across and down in one MCU (1 x 1 in a one-component scan)
        int dcTable = 0, acTable = 0;
    };
    std::vector<Component> components;  // in the scan's order, 1 to 4
    HuffmanTableBytes dc[4], ac[4];
    bool hasDc[4] = {}, hasAc[4] = {};
    int mcusPerRow = 0, mcuRows = 0;
    std::size_t entropyAt = 0;  // the scan's first byte in the file
};

// The scan as rows of its own: each MCU row's data as a restart interval, in order, and a DHT
// segment to follow the file's own tables. Its DC tables are the file's with codes added for
// the DC values that had none, at lengths no code of the file's has, so that every code of the
// file's means what it meant; a row's first DC value is coded with them.
struct ScanRows {
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t> dcTables;
};

// The rows, or none when the cut is refused (above).
ScanRows cutScanIntoRows(const std::uint8_t* file, std::size_t size, const BaselineScan& scan,
                         int threads);

// The smallest share of the scan's data a thread is given (64 KB unless set; 0 sets it back),
// for the tests and the fuzzing target, which cut small files into many parts.
void setScanPartBytes(std::size_t bytes);

}  // namespace lumora
