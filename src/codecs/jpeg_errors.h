#pragma once
// The error manager of the short libjpeg jobs (a strip's decode, the tests' reference encodes
// and decodes): a fatal error jumps back to the step that called the library, which must hold no
// C++ object that the jump would skip; warnings are counted.
// jpeglib.h needs stdio's FILE declared first.
#include <cstdio>

#include <jpeglib.h>
#include <csetjmp>

namespace lumora {

struct JpegErrors {
    jpeg_error_mgr library;
    std::jmp_buf jump;
    int warnings = 0;
};

// The manager for cinfo.err, reporting into errors.
inline jpeg_error_mgr* jpegErrorsFor(JpegErrors& errors) {
    jpeg_error_mgr* manager = jpeg_std_error(&errors.library);
    manager->error_exit = [](j_common_ptr cinfo) {
        std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
    };
    manager->emit_message = [](j_common_ptr cinfo, int level) {
        if (level < 0) ++reinterpret_cast<JpegErrors*>(cinfo->err)->warnings;
    };
    return manager;
}

}  // namespace lumora
