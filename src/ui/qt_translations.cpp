/*
 * Finds Qt's Japanese catalogue in Qt's own translations directory and installs it on the
 * application.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace lumora {

QString qtJapaneseCatalogue() {
    return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        .filePath(QStringLiteral("qtbase_ja.qm"));
}

QTranslator* installQtJapanese(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(qtJapaneseCatalogue()) ||
        !QCoreApplication::installTranslator(translator)) {
        // The application already owns the translator, so without this a failed one would stay
        // until exit.
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace lumora
