#pragma once
// The window's three modes as one table: which menu items show and which are enabled, whether
// the splash, the browser frame and the edit frame show, and the drawing unit. The mode
// handlers apply a row (Form1::applyMode); the tests read the same rows.
namespace lumora {

struct WindowMode {
    bool open = false;     // mnuOpen shown
    bool open2 = false;    // mnuOpen2 shown
    bool back = false;     // mnuBack enabled
    bool save = false;     // mnuSaveImage enabled
    bool real = false;     // mnuReal shown
    bool lum = false;      // mnuLum shown
    bool retouch = false;  // mnuRetouch shown
    bool splash = false;   // Image2 shown
    bool browser = false;  // Frame2 shown
    bool edit = false;     // Frame3 shown
    bool twips = false;    // the drawing unit: twips, else pixels
};

inline constexpr WindowMode kSplashMode{.open = true, .splash = true};
inline constexpr WindowMode kBrowseMode{.open = true, .real = true, .browser = true};
inline constexpr WindowMode kEditMode{.open2 = true,
                                      .back = true,
                                      .save = true,
                                      .lum = true,
                                      .retouch = true,
                                      .edit = true,
                                      .twips = true};

}  // namespace lumora
