#pragma once
// CommonDialog1: the Save dialog as a component that keeps its settings and its file name from
// one showing to the next. Showing it asks the platform's dialog; a cancel is reported as a
// failure when CancelError is set.
#include <QFlags>
#include <QString>
#include <optional>

#include "ui/form1_platform.h"

namespace lumora {

// The dialog's flags, by the design's numbers.
enum class DialogFlag : int { OverwritePrompt = 2, HideReadOnly = 4 };
using DialogFlags = QFlags<DialogFlag>;
Q_DECLARE_OPERATORS_FOR_FLAGS(DialogFlags)

class CommonDialog {
  public:
    bool CancelError = false;
    QString Filter;
    QString InitDir;
    QString FileName;
    DialogFlags Flags;

    // The Save dialog. Returns the file name afterwards: the chosen full path, or, cancelled,
    // the name it had. Cancelled with CancelError set it returns nothing: the failure the
    // caller asked for (the design's error 32755).
    std::optional<QString> ShowSave(Form1Platform& platform, QWidget* parent);
};

}  // namespace lumora
