/*
 * Answers the main window's questions about the desktop through Qt and carries out its dialogs,
 * launches and exit. The class keeps no fields, so each answer is worked out afresh at the call.
 * The Save dialog and the message box hold the caller until they are closed, while a started
 * program runs on by itself. dataFilePath() stands apart from the class and works from the
 * directory it is handed, as when readmeCommand() builds its argument.
 */
#include "ui/form1_platform.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include "ui/geometry_rules.h"

namespace lumora {

QSizeF Form1Platform::screenTwips(const QWidget& window) const {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // With no screen at all, this stands for 1024 x 768 pixels at 15 twips each.
    if (!screen) return QSizeF(15360, 11520);
    // The ratio stays 1 because geometry() is in logical pixels: at 96 dpi a width of 1920 gives
    // 28800 twips.
    const Units units = Units::forDpi(screen->logicalDotsPerInchX());
    return QSizeF(units.toTwips(screen->geometry().width()),
                  units.toTwips(screen->geometry().height()));
}

bool Form1Platform::placesWindows() const {
    // A prefix test, so that variants such as "wayland-egl" count too.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QString Form1Platform::applicationDirectory() const {
    return QCoreApplication::applicationDirPath();
}

QString Form1Platform::startDirectory() const {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Qt may name a Pictures folder that does not exist, hence the check on disk.
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
    return QDir::homePath();
}

void Form1Platform::endProgram() {
    // This only tells the event loop to stop; control still returns to the caller.
    QCoreApplication::exit(0);
}

std::optional<QString> Form1Platform::saveFileName(QWidget* parent,
                                                   const SaveDialogRequest& request) {
    // The program keeps no settings: the dialog's history and last folder, which it saves when
    // it closes, go to a scratch folder that is removed with it.
    QTemporaryDir scratch;
    if (scratch.isValid()) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());
    }
    // Declared after scratch and so destroyed before it: the folder is still there while the
    // dialog saves its state.
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    // The dialog lists the BMP files under the description, which it shows alone.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(request.filter + QStringLiteral(" (*.bmp *.BMP *.Bmp)"));
    // Set before selectFile(), which takes a bare name as one in the dialog's current directory.
    dialog.setDirectory(request.initialDirectory);
    if (!request.initialFileName.isEmpty()) dialog.selectFile(request.initialFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // No suffix is added here; saveTargetPath() appends it.
    return dialog.selectedFiles().first();
}

void Form1Platform::message(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool Form1Platform::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

QString dataFilePath(const QString& applicationDirectory, const QString& name) {
    const QString beside = QDir(applicationDirectory).filePath(name);
    if (QFileInfo::exists(beside)) return beside;
    const QString installed =
        QDir(applicationDirectory).filePath(QStringLiteral("../share/lumora/") + name);
    // cleanPath() folds the "..", so /opt/bin/../share/lumora/readme.txt becomes
    // /opt/share/lumora/readme.txt.
    if (QFileInfo::exists(installed)) return QDir::cleanPath(installed);
    // Found in neither place: the caller still gets a path, but to a file that does not exist.
    return beside;
}

}  // namespace lumora
