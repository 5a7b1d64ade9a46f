#pragma once
// HEIC and AVIF decoded in a child process, the decoder program lumora-heif-decode
// (src/heif_decode, system/child_program.h): under a lack of memory libheif's codecs may hang
// or end the process on threads of their own (libde265 has done both), which no error handler
// can answer; a child's end is only the end of that file.
//
// The file's bytes go to it in a memory file, whose pixels it writes from the next page on: this
// process sizes that room for the most pixels a decode here may have (DecodeLimit: its pages
// cost nothing until written) and seals it at that size, so that its mapping here can never
// lose its pages; the refusal or the picture's size and metadata come through a pipe
// (heif_report.h). One file and a pipe: a lane's descriptors are few (lumora-fx under a low
// open-file limit). The child
// holds to this thread's DecodeLimit, and its words are decodeHeif's (heif_decoder.h): the
// same pictures, metadata and refusals as a decode in this process.
//
// A child that cannot say its result is named by its end: killed by SIGKILL (a memory control
// group's OOM killer), ended for want of memory (its exit status kOutOfMemoryExit: an allocation
// that threw where no one caught it), or whose libraries could not be loaded (exit 127: they are
// this process's own, so what lacked was memory) is "out of memory"; any other signal, a hang
// or a decode beyond all reason (child_program.h) is "damaged" with what happened.
#include "codecs/decoded_picture.h"
#include "system/child_program.h"

namespace lumora {

inline constexpr int kOutOfMemoryExit = 3;
inline constexpr const char* kHeifDecoderProgram = "lumora-heif-decode";

LoadedImage decodeHeifApart(const uchar* data, qint64 size, bool keepAlpha);

// What a run of the decoder that did not end with its report (exit 0) says about the file.
QString heifDecoderFailure(const ChildRun& run);

}  // namespace lumora
