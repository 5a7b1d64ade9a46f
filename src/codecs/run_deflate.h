#pragma once
// A deflate encoder for the PNG writer's filtered rows: zlib's run-length strategy (each byte
// a literal, or a run of at least three repeats of the byte before, distance 1, taken greedily
// up to 258) with dynamic Huffman blocks of 65,535 symbols, each block stored instead when that
// is smaller; its bits are written 32 at a time. About as small as zlib's Z_RLE and several
// times faster.
#include <QtGlobal>
#include <cstddef>
#include <vector>

namespace lumora {

// Appends the deflate blocks of data[0, size) to out. The last part of a stream ends with the
// final block, padded to a byte; any other part ends byte-aligned with an empty stored block
// (what zlib's sync flush writes), so that the next part's blocks follow it in the one stream.
// Runs start within the part: no match reaches back into the part before.
void deflateRuns(const uchar* data, size_t size, bool last, std::vector<uchar>& out);

}  // namespace lumora
