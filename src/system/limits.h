#pragma once
// Every limit on what Lumora reads, writes and is asked to do, with its reason. A limit here
// refuses something (a file, a picture, a value) or bounds what a hostile file can make a decode
// cost; the sizes that only tune the work (buffers, bands, strips) stay with their code. Beyond
// these, a picture's size is bounded only by the memory the process can have (usableMemory).
#include <QtGlobal>
#include <cstdint>

namespace lumora {

// ---- Reading

// The window's cap on a picture, and a decode's unless its caller sized the memory itself
// (DecodeLimit): the window holds a picture several times over (master copy, canvas, scratch
// box, off-screen copy), 400 MB each at this size.
inline constexpr qint64 kMaxPixels = 100'000'000;

// The largest file read at the window's cap: more than any picture within kMaxPixels needs (100
// megapixels of 32-bit BMP, or a PNG of 16-bit channels stored without compression, with room to
// spare). A larger decode limit allows a larger file (fileLimit, codecs/image_loader.h).
inline constexpr qint64 kMaxFileBytes = qint64(1) << 30;

// The most a stream (standard input, a FIFO) is read before it is refused: a stream is read whole
// before anything in it says its picture's size, so it cannot be bounded by that as a file is;
// twice kMaxFileBytes leaves room for any picture the window's cap admits.
inline constexpr qsizetype kMaxStreamBytes = qsizetype(2) << 30;

// A progressive JPEG's cost grows with its scans, not its size: a file of more scans is refused
// as damaged, before any pixel memory is allocated.
inline constexpr int kMaxJpegScans = 500;
// The library's warnings on one file before it is refused as damaged (too much corrupt data).
inline constexpr int kMaxJpegWarnings = 10000;
// The passes a JPEG's scans may make over its blocks together (scanVisitBudget): real files
// pass over their pictures up to about 20 times, most of them 5 or 6.
inline constexpr int kMaxJpegScanPasses = 24;

// A TIFF's EXIF directories and values, made into a block to keep: a larger one is left out (a
// JPEG's holds at most 64 KB). Values that begin within the gap of the file's header stay where
// they are, the bytes before them carried along; others are moved to just after the header.
inline constexpr qint64 kMaxTiffExifBytes = qint64(1) << 20;
inline constexpr qint64 kMaxTiffExifGap = 4096;

// Samples a TIFF pixel: more than any picture of ours has (CMYK, alpha and a few extra
// channels); a file stating more is refused before a row of them is allocated.
inline constexpr int kMaxTiffSamples = 8;

// A JPEG's extended XMP, put together from its segments: larger than any honest one, small enough
// that a file cannot make the reader hold gigabytes.
inline constexpr qsizetype kMaxXmpExtensionBytes = qsizetype(64) << 20;

// The window's progress clip (an AVI shown while an effect runs): a small animation, never a film;
// the bytes are the decoded frames together.
inline constexpr int kMaxClipSide = 1024;
inline constexpr int kMaxClipFrames = 2000;
inline constexpr qint64 kMaxClipBytes = qint64(64) << 20;

// ---- Writing: the formats' own limits

inline constexpr int kMaxJpegSide = 65500;  // the format's (libjpeg's), either way
inline constexpr int kMaxWebpSide = 16383;  // the format's, either way
// What libheif accepts for an AV1 picture before it refuses it as a security limit.
inline constexpr int kMaxAvifSide = 32768;
// A classic TIFF's offsets are 32 bits: the whole file must lie within them.
inline constexpr qint64 kMaxTiffBytes = 0xFFFFFFFFll;
// A JPEG marker segment's payload (its length field is 16 bits and counts itself): what an
// APP1 (EXIF, XMP) or APP13 (IPTC) segment can hold, less its own signature.
inline constexpr qsizetype kMaxJpegSegmentBytes = 65533;

// ---- The command line

// A circle's numbers in pixels, and a percentage's result: far beyond any picture's side, small
// enough that no sum or square of them overflows.
inline constexpr int kMaxCoordinate = 1'000'000;
// -j: more threads than any machine runs at once gain nothing but memory.
inline constexpr int kMaxThreads = 1024;

// The default memory budget (when --memory is not given): a quarter of what the process can
// have, at most 2 GiB (a larger batch gains little from more pictures in flight) and at least
// 256 MiB where half the room allows that, never below 16 MiB (one small picture's work).
inline constexpr std::int64_t kMostDefaultBudget = std::int64_t(2) << 30;
inline constexpr std::int64_t kLeastDefaultBudget = std::int64_t(256) << 20;
inline constexpr std::int64_t kSmallestBudget = std::int64_t(16) << 20;

}  // namespace lumora
