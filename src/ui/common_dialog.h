#pragma once
// CommonDialog1: the Save dialog as a component that keeps its settings and its file name from
// one showing to the next. Showing it asks the platform's dialog; a cancel is reported as a
// failure when CancelError is set.
#include <QString>

#include "ui/form1_platform.h"

namespace lumora {

class CommonDialog {
  public:
    static constexpr int kCancelError = 32755;
    static constexpr int kOverwritePrompt = 2;
    static constexpr int kHideReadOnly = 4;

    bool CancelError = false;
    QString Filter;
    QString InitDir;
    QString FileName;
    int Flags = 0;

    // The Save dialog. Returns 0, or kCancelError when cancelled with CancelError set; the
    // chosen full path is in FileName afterwards.
    int ShowSave(Form1Platform& platform, QWidget* parent);
};

}  // namespace lumora
