// Form1's output and help: save as BMP, the readme, the version box.
#include <sys/stat.h>

#include <QAction>

#include "codecs/bmp_writer.h"
#include "system/native_path.h"
#include "ui/browser_lists.h"
#include "ui/form1.h"
#include "ui/form2.h"

namespace lumora {

std::optional<QString> initialSaveName(const QString& selectedFileName) {
    if (selectedFileName.size() < 4) return std::nullopt;
    return selectedFileName.left(selectedFileName.size() - 4);
}

QString saveTargetPath(const QString& chosen) {
    return chosen + QStringLiteral(".BMP");
}

ReadmeCommand readmeCommand(const QString& applicationDirectory) {
    return {QStringLiteral("xdg-open"),
            {dataFilePath(applicationDirectory, QStringLiteral("readme.txt"))}};
}

void Form1::mnuSaveImage_Click() {
    finishMasterLoad();
    CommonDialog1.CancelError = true;
    CommonDialog1.Filter = QStringLiteral("BMP ﾌｧｲﾙ");
    CommonDialog1.InitDir = dir1_->path();
    if (const std::optional<QString> name = initialSaveName(file1_->fileName()))
        CommonDialog1.FileName = *name;
    CommonDialog1.Flags = DialogFlag::OverwritePrompt | DialogFlag::HideReadOnly;
    const std::optional<QString> chosen = CommonDialog1.ShowSave(*platform_, this);
    if (!chosen) return;
    const QString target = saveTargetPath(*chosen);
    const QString exists = target + QStringLiteral("　は既に存在します");
    // Looked up by the name's bytes, as the file will be written (see system/native_path.h).
    struct stat existing {};
    if (::stat(nativePath(target).constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        platform_->message(this, kApplicationTitle, exists);
        return;
    }
    const WriteOutcome written = saveNewBmp(picture2_.snapshot(), target);
    if (written.status == WriteOutcome::Written) return;
    // A file that appeared at the name while we wrote is the same case as one found before.
    if (written.status == WriteOutcome::Exists) {
        platform_->message(this, kApplicationTitle, exists);
        return;
    }
    // A failed write would lose the user's work without a word: say so.
    platform_->message(
        this, kApplicationTitle,
        target + QStringLiteral("　に保存できませんでした（%1）").arg(written.error));
}

void Form1::mnuReadme_Click() {
    const ReadmeCommand command = readmeCommand(platform_->applicationDirectory());
    platform_->startDetached(command.program, command.arguments);
}

void Form1::mnuHelpMenu_Click() {
    Form2 box(this);
    box.exec();
}

}  // namespace lumora
