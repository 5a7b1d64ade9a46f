/*
 * Fills a save request from the component's public settings, passes it to the platform and writes
 * the chosen path back into FileName, which the next showing then proposes as its initial name.
 */
#include "ui/common_dialog.h"

#include <QDir>

namespace lumora {

std::optional<QString> CommonDialog::ShowSave(Form1Platform& platform, QWidget* parent) {
    Form1Platform::SaveDialogRequest request;
    request.filter = Filter;
    request.initialDirectory = InitDir;
    request.initialFileName = FileName;
    request.overwritePrompt = Flags.testFlag(DialogFlag::OverwritePrompt);
    const std::optional<QString> chosen = platform.saveFileName(parent, request);
    if (!chosen) {
        if (CancelError) return std::nullopt;
        return FileName;
    }
    FileName = *chosen;
    return FileName;
}

}  // namespace lumora
