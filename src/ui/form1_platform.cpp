#include "ui/form1_platform.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include "ui/geometry_rules.h"

namespace lumora {

QSizeF Form1Platform::screenTwips(const QWidget& window) const {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return QSizeF(15360, 11520);
    const Units units = Units::forDpi(screen->logicalDotsPerInchX());
    return QSizeF(units.toTwips(screen->geometry().width()),
                  units.toTwips(screen->geometry().height()));
}

QString Form1Platform::applicationDirectory() const {
    return QCoreApplication::applicationDirPath();
}

QString Form1Platform::startDirectory() const {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
    return QDir::homePath();
}

void Form1Platform::endProgram() {
    QCoreApplication::exit(0);
}

QString dataFilePath(const QString& applicationDirectory, const QString& name) {
    const QString beside = QDir(applicationDirectory).filePath(name);
    if (QFileInfo::exists(beside)) return beside;
    const QString installed =
        QDir(applicationDirectory).filePath(QStringLiteral("../share/lumora/") + name);
    if (QFileInfo::exists(installed)) return QDir::cleanPath(installed);
    return beside;
}

}  // namespace lumora
