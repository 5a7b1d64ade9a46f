#include "ui/common_dialog.h"

#include <QDir>

namespace lumora {

int CommonDialog::ShowSave(Form1Platform& platform, QWidget* parent) {
    Form1Platform::SaveDialogRequest request;
    request.filter = Filter;
    request.initialDirectory = InitDir;
    request.initialFileName = FileName;
    request.overwritePrompt = (Flags & kOverwritePrompt) != 0;
    const std::optional<QString> chosen = platform.saveFileName(parent, request);
    if (!chosen) return CancelError ? kCancelError : 0;
    FileName = *chosen;
    return 0;
}

}  // namespace lumora
